import { describe, expect, it } from "vitest";
import { changedFileCount, chipDetail } from "./appChoice";
import { changeSummary, countOf } from "./counts";
import type { RepoStatus } from "./types";

const entry = (path: string, status: string) => ({ path, status });

function status(staged: [string, string][], unstaged: [string, string][]): RepoStatus {
  const untracked = unstaged.filter(([, s]) => s === "untracked").length;
  return {
    has_changes: staged.length + unstaged.length > 0,
    staged_count: staged.length,
    unstaged_count: unstaged.length - untracked,
    untracked_count: untracked,
    staged_files: staged.map(([p, s]) => entry(p, s)),
    unstaged_files: unstaged.map(([p, s]) => entry(p, s)),
  };
}

describe("changed files", () => {
  it.each([
    ["nothing", status([], []), { total: 0, added: 0, modified: 0, deleted: 0 }],
    ["a partly staged file is one file", status([["a", "modified"]], [["a", "modified"]]), { total: 1, added: 0, modified: 1, deleted: 0 }],
    ["a new file edited after staging stays new", status([["a", "added"]], [["a", "modified"]]), { total: 1, added: 1, modified: 0, deleted: 0 }],
    ["a rename and a mode change are modifications", status([["r", "renamed"]], [["m", "chmod"]]), { total: 2, added: 0, modified: 2, deleted: 0 }],
    ["a staged edit deleted since is deleted", status([["b", "modified"]], [["b", "deleted"]]), { total: 1, added: 0, modified: 0, deleted: 1 }],
    [
      "distinct files on both sides",
      status([["a", "added"], ["b", "modified"]], [["b", "modified"], ["c", "untracked"], ["d", "conflicted"]]),
      { total: 4, added: 2, modified: 1, deleted: 0 },
    ],
  ])("%s", (_name, s, expected) => {
    expect(changeSummary(s)).toEqual(expected);
    expect(changedFileCount(s)).toBe(expected.total);
  });
  it("no status counts nothing", () => expect(changedFileCount(null)).toBe(0));
});

describe("counts agree with their number", () => {
  it.each([
    [0, "file", undefined, "0 files"],
    [1, "file", undefined, "1 file"],
    [2, "changed file", undefined, "2 changed files"],
    [1, "match", "matches", "1 match"],
    [3, "match", "matches", "3 matches"],
  ])("%i %s", (n, singular, plural, text) => expect(countOf(n, singular, plural)).toBe(text));

  it("the status bar's chip names one conflict in the singular", () => {
    const one = { ...status([], [["x", "conflicted"]]), merge_state: { is_merging: true, is_rebasing: false, is_cherry_picking: false, is_reverting: false, conflicted_files: ["x"] } };
    const two = { ...one, merge_state: { ...one.merge_state, conflicted_files: ["x", "y"] } };
    expect(chipDetail(one, null)).toBe("1 conflict");
    expect(chipDetail(two, null)).toBe("2 conflicts");
  });
});
