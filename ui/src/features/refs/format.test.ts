import { describe, expect, it } from "vitest";
import { sameStash, stashTitle, worktreeBranchName, worktreeFolderName } from "./format";

describe("stashTitle", () => {
  it.each([
    ["On main: my note", "my note"],
    ["WIP on feature/x: 1a2b3c4 fix", "1a2b3c4 fix"],
    ["plain text without colon", "plain text without colon"],
    ["On main:", "On main:"],
  ])("%s", (message, title) => expect(stashTitle(message)).toBe(title));
});

describe("sameStash", () => {
  const shown = { index: 1, message: "On main: b", branch_name: "main", timestamp: 20 };
  it.each([
    ["the same entry", [{ ...shown }], true],
    ["shifted by a new stash", [{ ...shown, message: "On main: a", timestamp: 10 }], false],
    ["gone", [], false],
    ["same message, other time", [{ ...shown, timestamp: 21 }], false],
  ])("%s", (_name, fresh, expected) => expect(sameStash(shown, fresh)).toBe(expected));
});

describe("worktreeFolderName", () => {
  it.each([
    ["my work", "my-work"],
    ["  Feature X/2 ", "feature-x-2"],
    ["fix_1.2", "fix_1.2"],
  ])("%s", (text, name) => expect(worktreeFolderName(text)).toBe(name));
});

describe("worktreeBranchName", () => {
  it.each([
    ["hotfix/wt", "hotfix/wt"],
    ["  my   work ", "my-work"],
    ["Feature/Big.Change", "Feature/Big.Change"],
  ])("%s", (text, name) => expect(worktreeBranchName(text)).toBe(name));
});
