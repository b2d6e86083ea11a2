import { describe, expect, it } from "vitest";
import { clampHeight, explainGitCommand, formatDuration, mergeEntry, type CommandLogEntry } from "./explain";

describe("explainGitCommand", () => {
  it.each<[string, string[], string | null]>([
    ["git fetch", ["--all"], "Download new commits from remote without changing your files"],
    ["git", ["fetch", "origin"], "Download new commits from remote without changing your files"],
    ["git", ["push", "--force-with-lease", "origin", "main"], "Force push but abort if someone else has pushed new commits"],
    ["git", ["push", "origin", "--delete", "old"], "Delete the branch 'old' from the remote"],
    ["git", ["push", "--tags"], "Push all local tags to the remote repository"],
    ["git", ["push", "origin", "main"], "Upload your commits on 'main' to 'origin'"],
    ["git", ["branch", "-D", "gone"], "Delete the branch 'gone'"],
    ["git", ["branch", "-m", "a", "b"], "Rename the branch 'a' to 'b'"],
    ["git", ["checkout", "-b", "topic"], "Create the branch 'topic' and switch to it"],
    ["git", ["switch", "--create", "topic"], "Create the branch 'topic' and switch to it"],
    ["git", ["commit", "-m", "x"], "Create a snapshot of your staged changes"],
    ["git", ["add", "-A"], "Stage all changes for the next commit"],
    ["git", ["add", "a.txt"], "Stage 'a.txt' for the next commit"],
    ["git", ["add", "a", "b", "c"], "Stage 3 files for the next commit"],
    ["git", ["reset", "--", "a.txt"], "Unstage files (keep changes in working directory)"],
    ["git", ["stash", "pop"], "Restore the most recent stash and remove it from the stash list"],
    ["git", ["merge", "--continue"], "Continue the merge after resolving conflicts"],
    ["git", ["rebase", "--abort"], "Cancel the rebase and return to the original state"],
    ["git", ["cherry-pick", "abc123"], "Apply the changes from a specific commit onto your current branch"],
    ["git", ["tag", "-a"], "Create an annotated tag"],
    ["git", ["tag", "-a", "v1", "-m", "m"], "Create the annotated tag 'v1'"],
    ["git", ["diff", "--staged"], "Show changes that are staged for the next commit"],
    ["git", ["bisect", "reset"], "End the bisect session and return to the original branch"],
    ["git", ["bisect", "run", "x"], "Binary search through commits to find which one introduced a bug"],
    ["git", ["lfs", "untrack", "*.bin"], "Stop tracking a file pattern with LFS"],
    ["git", ["lfs", "prune"], "Remove old LFS files from local cache to free space"],
    ["git", ["flow", "feature", "start", "login"], "Start feature 'login' using the git-flow workflow"],
    ["git", ["flow", "release", "finish"], "Finish release using the git-flow workflow"],
    ["git", ["submodule", "add", "u"], "Add a new submodule to this repository"],
    ["git", ["submodule", "sync"], "Sync submodule remote URLs from .gitmodules"],
    ["git", ["worktree", "add", "../w"], "Create a new working tree linked to this repository"],
    ["git", ["clean", "-fd"], "Remove untracked files from the working directory"],
    ["git", ["frobnicate"], null],
    ["ls", ["-l"], null],
  ])("%s %j", (command, args, text) => expect(explainGitCommand(command, args)).toBe(text));
});

describe("formatDuration", () => {
  it.each([
    [0, "0ms"],
    [999, "999ms"],
    [1000, "1.00s"],
    [1234, "1.23s"],
    [61500, "61.50s"],
  ])("%d ms reads %s", (ms, text) => expect(formatDuration(ms)).toBe(text));
});

describe("mergeEntry", () => {
  const entry = (id: number, status: CommandLogEntry["status"]): CommandLogEntry => ({
    id,
    timestamp: 0,
    command: "git fetch",
    args: [],
    duration_ms: null,
    error: null,
    status,
  });
  it("updates a listed entry in place and appends a new one", () => {
    const list = [entry(1, "running"), entry(2, "running")];
    expect(mergeEntry(list, entry(1, "success")).map((e) => `${e.id}:${e.status}`)).toEqual(["1:success", "2:running"]);
    expect(mergeEntry(list, entry(3, "running")).map((e) => e.id)).toEqual([1, 2, 3]);
  });
});

describe("clampHeight", () => {
  it.each([
    [10, 80],
    [80, 80],
    [300, 300],
    [600, 600],
    [5000, 600],
  ])("%d gives %d", (h, c) => expect(clampHeight(h)).toBe(c));
});
