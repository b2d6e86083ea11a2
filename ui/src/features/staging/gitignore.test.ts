import { describe, expect, it } from "vitest";
import { execFileSync } from "node:child_process";
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { gitignorePatternForPath } from "./gitignore";

describe("gitignorePatternForPath", () => {
  it.each([
    ["build.log", "/build.log"],
    ["src/app.ts", "/src/app.ts"],
    ["*.log", "/\\*.log"],
    ["a[1].txt", "/a\\[1\\].txt"],
    ["what?.md", "/what\\?.md"],
    ["back\\slash", "/back\\\\slash"],
    ["!important", "/!important"],
    ["#notes", "/#notes"],
    ["trailing  ", "/trailing\\ \\ "],
    ["/already/rooted", "/already/rooted"],
    ["line\nbreak", null],
    ["", null],
  ])("%j -> %j", (path, pattern) => expect(gitignorePatternForPath(path)).toBe(pattern));

  // git itself judges the patterns: each must ignore its own file and none of the look-alikes.
  it("ignores exactly the named file, as git sees it", () => {
    const dir = mkdtempSync(join(tmpdir(), "sarovel-ignore-"));
    try {
      execFileSync("git", ["init", "-q", dir]);
      const files = ["*.log", "x.log", "a[1].txt", "a1.txt", "what?.md", "whatX.md", "!important", "#notes", "trailing  ", "trailing", "build.log", "sub/build.log"];
      for (const f of files) {
        mkdirSync(dirname(join(dir, f)), { recursive: true });
        writeFileSync(join(dir, f), "x");
      }
      const targets = ["*.log", "a[1].txt", "what?.md", "!important", "#notes", "trailing  ", "build.log"];
      writeFileSync(join(dir, ".gitignore"), targets.map((t) => gitignorePatternForPath(t)).join("\n") + "\n");
      const out = execFileSync("git", ["-C", dir, "ls-files", "--others", "--ignored", "--exclude-standard", "-z"], {
        env: { ...process.env, LC_ALL: "C" },
      }).toString("utf8");
      const ignored = out.split("\0").filter(Boolean).sort();
      expect(ignored).toEqual([...targets].sort());
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});
