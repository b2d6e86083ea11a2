import { describe, expect, it } from "vitest";
import {
  BAD_PASSPHRASE_TEXT,
  PASSPHRASE_CACHE_FAILED,
  WRONG_PASSPHRASE_TEXT,
  buildCommitRequest,
  commitAreaMode,
  passphraseErrorText,
  runCommit,
  runCommitAfterPassphrase,
  stagedFooter,
} from "./commitFlow";
import { NOTHING_STAGED } from "./commitMessages";

const op = (over: Partial<Record<string, unknown>> = {}) => ({
  is_merging: false,
  is_rebasing: false,
  is_cherry_picking: false,
  is_reverting: false,
  conflicted_files: [] as string[],
  ...over,
});

describe("commit area mode", () => {
  it.each([
    { name: "changes, no operation", state: null, staged: 0, changed: 2, mode: "form" },
    { name: "clean tree", state: op(), staged: 0, changed: 0, mode: "none" },
    { name: "merge with staged files", state: op({ is_merging: true }), staged: 1, changed: 1, mode: "merge" },
    { name: "merge still conflicted", state: op({ is_merging: true, conflicted_files: ["a"] }), staged: 1, changed: 2, mode: "none" },
    { name: "merge with nothing staged", state: op({ is_merging: true }), staged: 0, changed: 1, mode: "none" },
    { name: "rebase wins over merge flags", state: op({ is_merging: true, is_rebasing: true }), staged: 1, changed: 1, mode: "rebase" },
    { name: "cherry-pick", state: op({ is_cherry_picking: true }), staged: 2, changed: 2, mode: "cherry-pick" },
    { name: "revert", state: op({ is_reverting: true }), staged: 2, changed: 2, mode: "revert" },
    // stopped before its change reached the index: the area offers to redo or skip it
    { name: "cherry-pick with nothing staged", state: op({ is_cherry_picking: true }), staged: 0, changed: 5, mode: "cherry-pick" },
    { name: "revert with nothing staged", state: op({ is_reverting: true }), staged: 0, changed: 0, mode: "revert" },
    { name: "cherry-pick still conflicted", state: op({ is_cherry_picking: true, conflicted_files: ["a"] }), staged: 0, changed: 1, mode: "none" },
    { name: "rebase with nothing staged", state: op({ is_rebasing: true, is_cherry_picking: true }), staged: 0, changed: 1, mode: "none" },
  ])("$name -> $mode", ({ state, staged, changed, mode }) => {
    expect(commitAreaMode(state, staged, changed)).toBe(mode);
  });
});

describe("commit request", () => {
  it.each([
    { message: "  Fix it  ", description: "", co: [], out: { repoId: "r", message: "Fix it", description: null } },
    { message: "   ", description: "body", co: [], out: null },
    {
      message: "Fix it",
      description: " Body text \n",
      co: [{ name: "Ana", email: "a@x.io" }, { name: "Bo", email: "b@x.io" }],
      out: { repoId: "r", message: "Fix it", description: "Body text\n\nCo-authored-by: Ana <a@x.io>\nCo-authored-by: Bo <b@x.io>" },
    },
    { message: "Fix", description: "", co: [{ name: "Ana", email: "a@x.io" }], out: { repoId: "r", message: "Fix", description: "Co-authored-by: Ana <a@x.io>" } },
  ])("$message / $description / $co.length co-authors", ({ message, description, co, out }) => {
    expect(buildCommitRequest("r", message, description, co)).toEqual(out);
  });
});

describe("commit outcome", () => {
  const fails = (text: unknown) => () => Promise.reject(text);
  it.each([
    { name: "success", commit: () => Promise.resolve("oid"), out: { kind: "done" } },
    { name: "signing needs a passphrase", commit: fails("Error creating commit: PASSPHRASE_REQUIRED"), out: { kind: "passphrase" } },
    { name: "a known failure in short", commit: fails("Error creating commit: no changes added to commit"), out: { kind: "error", text: NOTHING_STAGED } },
    { name: "an Error object", commit: fails(new Error("hook rejected")), out: { kind: "error", text: "hook rejected" } },
  ])("first try: $name", async ({ commit, out }) => {
    expect(await runCommit(commit)).toEqual(out);
  });

  it.each([
    { name: "success", commit: () => Promise.resolve("oid"), out: { kind: "done" } },
    { name: "wrong passphrase", commit: fails("Error creating commit: WRONG_PASSPHRASE"), out: { kind: "passphrase", error: WRONG_PASSPHRASE_TEXT } },
    { name: "still required", commit: fails("PASSPHRASE_REQUIRED"), out: { kind: "passphrase", error: WRONG_PASSPHRASE_TEXT } },
    { name: "other failure", commit: fails("x".repeat(300)), out: { kind: "error", text: "x".repeat(240) + "…" } },
  ])("after the passphrase: $name", async ({ commit, out }) => {
    expect(await runCommitAfterPassphrase(commit)).toEqual(out);
  });

  it.each([
    [null, PASSPHRASE_CACHE_FAILED],
    ["  ", PASSPHRASE_CACHE_FAILED],
    ["gpg: Bad passphrase", BAD_PASSPHRASE_TEXT],
    ["gpg-agent is not running", "gpg-agent is not running"],
  ])("passphrase step error %j -> %j", (error, text) => expect(passphraseErrorText(error)).toBe(text));

  it.each([[0, "0 files staged"], [1, "1 file staged"], [3, "3 files staged"]])("footer %d", (n, t) =>
    expect(stagedFooter(n)).toBe(t),
  );
});
