import { describe, expect, it } from "vitest";
import type { GitHook } from "../../core/hooks/useGitHooks";
import { KNOWN_HOOK_NAMES, lastSegment, offeredHookNames, previewLine } from "./hookList";

const hook = (name: string): GitHook => ({ name, enabled: true, content: "", file_path: "", is_framework_managed: false });

describe("hook list", () => {
  it.each([
    ["only a shebang", "#!/bin/sh\n", ""],
    ["blank lines before the first command", "#!/bin/sh\n\n  \n  npm test  \n", "npm test"],
    ["a comment counts", "#!/bin/sh\n# lint\nx\n", "# lint"],
    ["empty", "", ""],
  ])("preview: %s", (_what, content, expected) => {
    expect(previewLine(content)).toBe(expected);
  });

  it("offers the names no hook has, and none when all exist", () => {
    expect(offeredHookNames([hook("commit-msg"), hook("lint.sh")])).not.toContain("commit-msg");
    expect(offeredHookNames([hook("commit-msg")])[0]).toBe("applypatch-msg");
    expect(offeredHookNames(KNOWN_HOOK_NAMES.map(hook))).toEqual([]);
    expect(KNOWN_HOOK_NAMES).toHaveLength(19);
  });

  it("names a framework's config by its last segment", () => {
    expect(lastSegment("/r/.husky")).toBe(".husky");
    expect(lastSegment("/r/.husky/")).toBe(".husky");
  });
});
