import { describe, expect, it } from "vitest";
import { ageInMonths, recentWeeklyCounts, sparklinePoints, statsWithoutHistory, topAuthors, WEEK_SECONDS } from "./cardStats";
import type { RepoStatusSummary } from "./overview";

const W = WEEK_SECONDS;
const weeks = (...pairs: [number, number][]) => pairs.map(([week, commit_count]) => ({ week_start: week * W, commit_count }));

describe("recentWeeklyCounts", () => {
  it.each([
    ["no commits", weeks(), []],
    ["one week", weeks([100, 4]), [4]],
    ["quiet weeks between count 0", weeks([100, 2], [103, 5]), [2, 0, 0, 5]],
    ["only the last 12 weeks", weeks([80, 9], [100, 1], [111, 3]), [1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3]],
    ["a week just outside the 12 is left out", weeks([99, 7], [100, 1], [111, 3]), [1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3]],
    ["unordered input", weeks([103, 5], [100, 2]), [2, 0, 0, 5]],
  ])("%s", (_, timeline, counts) => expect(recentWeeklyCounts(timeline)).toEqual(counts));
});

describe("sparklinePoints", () => {
  it.each([
    ["fewer than two points draw nothing", [5], 100, 20, []],
    ["highest 2 px below the top, 0 2 px above the bottom", [0, 4, 2], 100, 20, [
      { x: 0, y: 18 },
      { x: 50, y: 2 },
      { x: 100, y: 10 },
    ]],
    ["all zero stays on the bottom line", [0, 0], 60, 24, [
      { x: 0, y: 22 },
      { x: 60, y: 22 },
    ]],
  ])("%s", (_, counts, w, h, points) => expect(sparklinePoints(counts, w, h)).toEqual(points));
});

describe("ageInMonths", () => {
  const now = 1_700_000_000;
  const day = 86400;
  it.each([
    [null, "-"],
    [now, "0mo"],
    [now - 29 * day, "0mo"],
    [now - 30 * day, "1mo"],
    [now - 400 * day, "13mo"],
    [now + 5 * day, "0mo"],
  ])("first commit %s", (first, text) => expect(ageInMonths(first, now)).toBe(text));
});

describe("topAuthors", () => {
  const author = (name: string, commit_count: number) => ({
    name,
    email: `${name}@example.com`,
    commit_count,
    insertions: 0,
    deletions: 0,
    first_commit: 0,
    last_commit: 0,
  });
  it("keeps the first three with rounded shares of all commits", () => {
    const stats = { total_commits: 6, authors: [author("a", 3), author("b", 2), author("c", 1), author("d", 0)] };
    expect(topAuthors(stats).map((a) => [a.name, a.commits, a.percent])).toEqual([
      ["a", 3, 50],
      ["b", 2, 33],
      ["c", 1, 17],
    ]);
  });
  it("gives 0 % without commits", () => {
    expect(topAuthors({ total_commits: 0, authors: [author("a", 0)] })[0].percent).toBe(0);
  });
});

describe("statsWithoutHistory", () => {
  const status = (over: Partial<RepoStatusSummary>) => ({ accessible: true, last_commit_timestamp: null, ...over }) as RepoStatusSummary;
  it.each([
    ["no status", undefined, false],
    ["a repository without commits", status({}), true],
    ["a repository with commits", status({ last_commit_timestamp: 1 }), false],
    ["an inaccessible folder", status({ accessible: false }), false],
  ])("%s", (_, s, empty) => {
    const out = statsWithoutHistory(s);
    expect(out === null ? null : [out.total_commits, out.authors.length, out.first_commit_time]).toEqual(empty ? [0, 0, null] : null);
  });
});
