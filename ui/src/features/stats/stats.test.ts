import { describe, expect, it } from "vitest";
import { shareText, spanText, visibleFiles, weekHeights, type FileOwnership } from "./stats";

describe("spanText", () => {
  it.each([
    [null, null, ""],
    [0, 0, "1970-01-01"],
    [0, 604800, "1970-01-01 – 1970-01-08"],
  ])("%s..%s", (a, b, text) => expect(spanText(a, b)).toBe(text));
});

describe("weekHeights", () => {
  it.each([
    [[], []],
    [[2, 4, 1], [0.5, 1, 0.25]],
    [[0], [0]],
  ])("%j", (counts, heights) => {
    expect(weekHeights(counts.map((c, i) => ({ week_start: i * 604800, commit_count: c })))).toEqual(heights);
  });
});

describe("shareText", () => {
  it.each([
    [80, "80%"],
    [33.333336, "33.3%"],
    [66.66667, "66.7%"],
    [99.96, "100%"],
  ])("%f", (p, text) => expect(shareText(p)).toBe(text));
});

describe("visibleFiles", () => {
  const file = (path: string, risk: boolean): FileOwnership => ({
    path,
    name: path.split("/").pop()!,
    total_commits: 3,
    contributors: [],
    bus_factor: 1,
    is_bus_risk: risk,
  });
  const files = [file("src/Main.ts", true), file("docs/readme.md", false), file("src/util.ts", false)];
  it.each([
    ["all", "", ["src/Main.ts", "docs/readme.md", "src/util.ts"]],
    ["risk", "", ["src/Main.ts"]],
    ["all", "SRC/", ["src/Main.ts", "src/util.ts"]],
    ["risk", "util", []],
  ] as const)("%s %j", (filter, query, paths) => {
    expect(visibleFiles(files, filter, query).map((f) => f.path)).toEqual(paths);
  });
});
