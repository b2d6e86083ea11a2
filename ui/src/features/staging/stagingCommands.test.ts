import { describe, expect, it } from "vitest";
import { stagingCommands, type Invoke } from "./stagingCommands";

function recorder() {
  const calls: [string, Record<string, unknown>][] = [];
  const invoke = (async (name: string, args: Record<string, unknown>) => {
    calls.push([name, args]);
    return null;
  }) as Invoke;
  return { calls, cmds: stagingCommands(invoke) };
}

describe("staging commands", () => {
  it("line picks go out side-tagged, under lineNumbers", async () => {
    const { calls, cmds } = recorder();
    await cmds.stageLines("r", "a.ts", [{ side: "old", line: 3 }, { side: "new", line: 4 }], false);
    await cmds.discardLines("r", "a.ts", [{ side: "new", line: 9 }]);
    expect(JSON.parse(JSON.stringify(calls))).toEqual([
      ["stage_lines", { repoId: "r", filePath: "a.ts", lineNumbers: [{ side: "old", line: 3 }, { side: "new", line: 4 }], staged: false }],
      ["discard_lines", { repoId: "r", filePath: "a.ts", lineNumbers: [{ side: "new", line: 9 }] }],
    ]);
  });

  it("an inline edit names the text it replaces", async () => {
    const { calls, cmds } = recorder();
    await cmds.editWorkingFileLine("r", "a.ts", 7, "new text", "old text");
    expect(calls[0]).toEqual(["edit_working_file_line", { repoId: "r", filePath: "a.ts", lineNumber: 7, newContent: "new text", expectedContent: "old text" }]);
  });

  it.each([
    ["a[1].log", "/a\\[1\\].log"],
    ["dir/*.txt", "/dir/\\*.txt"],
  ])("adding %j to .gitignore sends the escaped pattern %j", async (path, pattern) => {
    const { calls, cmds } = recorder();
    await cmds.addToGitignore("r", path);
    expect(calls).toEqual([["add_gitignore_pattern", { repoId: "r", pattern }]]);
  });

  it("a path that cannot be a pattern is refused without a call", async () => {
    const { calls, cmds } = recorder();
    await expect(cmds.addToGitignore("r", "bad\nname")).rejects.toMatch(/Cannot add/);
    expect(calls).toEqual([]);
  });
});
