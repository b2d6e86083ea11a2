import { describe, expect, it } from "vitest";
import { lockedIndexPath } from "./indexLock";
import { INDEX_LOCKED, simplifyCommitError } from "./commitMessages";

const refusal = (path: string) =>
  `Error staging files: Another git process seems to be running in this repository: the lock file '${path}' exists ` +
  "(it was left 12 minutes ago). If no git is running, a git process may have crashed here earlier: remove the lock file to continue.";

describe("lockedIndexPath", () => {
  it.each([
    [refusal("/home/me/app/.git/index.lock"), "/home/me/app/.git/index.lock"],
    [refusal("/home/me/it's here/.git/worktrees/side/index.lock"), "/home/me/it's here/.git/worktrees/side/index.lock"],
    ["Error creating commit: failed to lock file '/r/.git/index.lock' for writing", null],
    [refusal("/r/.git/HEAD.lock"), null],
    ["", null],
    [null, null],
  ])("%j", (text, path) => expect(lockedIndexPath(text)).toBe(path));
});

describe("a commit refused by a lock left behind", () => {
  it("is shown as the back end says it, path and age included, however long", () => {
    const text = refusal("/home/me/" + "deep/".repeat(60) + ".git/index.lock");
    expect(simplifyCommitError(text)).toBe(text);
  });
  it("is still the short sentence when the text names no lock file", () => {
    expect(simplifyCommitError("the index is locked; this might be due to a concurrent process (index.lock)")).toBe(
      INDEX_LOCKED,
    );
  });
});
