import { describe, expect, it } from "vitest";
import {
  ageText,
  bulkFailureText,
  bulkTargets,
  filterAndSort,
  shortMessage,
  statusKind,
  summaryCounts,
  summaryLine,
  type RepoStatusSummary,
} from "./overview";

function card(over: Partial<RepoStatusSummary> = {}): RepoStatusSummary {
  return {
    repo_id: "r",
    repo_name: "r",
    repo_path: "/r",
    current_branch: "main",
    has_changes: false,
    staged_count: 0,
    unstaged_count: 0,
    untracked_count: 0,
    ahead: 0,
    behind: 0,
    has_conflicts: false,
    conflict_count: 0,
    is_merging: false,
    is_rebasing: false,
    last_commit_message: "m",
    last_commit_timestamp: 0,
    status_type: "clean",
    accessible: true,
    ...over,
  };
}

describe("statusKind", () => {
  it.each([
    [undefined, "unknown"],
    [card({ accessible: false, has_conflicts: true }), "inaccessible"],
    [card({ has_conflicts: true, untracked_count: 3, ahead: 1, behind: 1 }), "conflict"],
    [card({ untracked_count: 1, ahead: 1, behind: 1 }), "uncommitted"],
    [card({ ahead: 2, behind: 3 }), "diverged"],
    [card({ ahead: 2 }), "unpushed"],
    [card({ behind: 3 }), "behind"],
    [card(), "clean"],
  ])("%j is %s", (s, kind) => expect(statusKind(s as RepoStatusSummary | undefined)).toBe(kind));
});

describe("filterAndSort", () => {
  const repos = [
    { id: "a", name: "beta", path: "/w/beta" },
    { id: "b", name: "alpha", path: "/w/alpha" },
    { id: "c", name: "gamma", path: "/w/gamma" },
    { id: "d", name: "delta", path: "/w/delta" },
  ];
  const statuses = {
    a: card({ accessible: false }),
    b: card({ last_commit_timestamp: 5 }),
    c: card({ has_conflicts: true, last_commit_timestamp: 9, current_branch: "Feature/X" }),
  };
  it.each([
    ["", "name", ["b", "a", "d", "c"]],
    ["", "modified", ["c", "b", "a", "d"]],
    ["", "status", ["c", "b", "d", "a"]], // conflicts first, no status 6, inaccessible last
    ["  feature/x ", "name", ["c"]],
    ["W/DEL", "name", ["d"]],
  ] as const)("search %j sorted by %s", (q, sort, ids) =>
    expect(filterAndSort(repos, statuses, q, sort).map((r) => r.id)).toEqual(ids));
});

describe("summary", () => {
  it("counts every listed repository with a status once per class", () => {
    const repos = ["a", "b", "c", "d", "e", "f"].map((id) => ({ id, name: id, path: id }));
    const statuses = {
      a: card(),
      b: card({ unstaged_count: 1, ahead: 1 }),
      c: card({ has_conflicts: true, untracked_count: 1 }),
      d: card({ has_conflicts: true }),
      e: card({ ahead: 1, behind: 2 }),
    };
    const c = summaryCounts(repos, statuses);
    expect(c).toEqual({ clean: 2, dirty: 1, conflict: 2, ahead: 1, behind: 0, diverged: 1 });
    expect(summaryLine(c)).toBe("2 clean · 1 with changes · 2 conflicts · 1 ahead · 1 diverged");
    expect(summaryLine({ clean: 0, dirty: 0, conflict: 1, ahead: 0, behind: 3, diverged: 0 })).toBe("0 clean · 1 conflict · 3 behind");
  });
});

describe("texts", () => {
  it.each([
    ["x".repeat(60), "x".repeat(60)],
    ["x".repeat(61), "x".repeat(57) + "..."],
    ["first\nsecond", "first"],
  ])("shortMessage(%j)", (m, want) => expect(shortMessage(m)).toBe(want));
  it.each([
    [59, "now"],
    [60, "1m ago"],
    [3600, "1h ago"],
    [86400 * 2, "2d ago"],
    [86400 * 14, "2w ago"],
    [86400 * 65, "2mo ago"],
  ])("ageText %i s", (d, want) => expect(ageText(1000000 - d, 1000000)).toBe(want));
});

describe("bulk", () => {
  const listed = ["a", "b", "c", "d"].map((id) => ({ id, name: id, path: id }));
  const statuses = { a: card(), b: card({ current_branch: null }), c: card({ current_branch: "HEAD" }), d: card() };
  it.each([
    ["fetch", [], ["a", "b", "c", "d"]],
    ["fetch", ["b", "d"], ["b", "d"]],
    ["pull", [], ["a", "d"]],
    ["pull", ["a", "b", "c"], ["a"]],
  ] as const)("%s with selection %j", (kind, sel, ids) =>
    expect(bulkTargets(listed, new Set(sel), kind, statuses).map((r) => r.id)).toEqual(ids));
  it("names the repositories that failed", () => {
    expect(bulkFailureText("fetch", [])).toBeNull();
    expect(bulkFailureText("pull", ["alpha", "beta"])).toBe("Pull failed for alpha, beta");
  });
});
