import { describe, expect, it } from "vitest";
import {
  ancestorsOfHead,
  buildDisplayRows,
  centredScrollTop,
  continuesGraph,
  graphCanvasWidthOf,
  headNodeIndexOf,
  hiddenByCollapsedMerges,
  matchRows,
  nearListEnd,
  pendingChangesOf,
  recentCommitMessages,
  rowMaps,
  scrollToReveal,
  stepMatch,
  stepSelection,
  uniqueAuthors,
  visibleRange,
  widenedGraphColumn,
} from "./rows";
import { graphOf, mergeGraph, node, stash } from "./testGraph";
import { EMPTY_FILTERS, type CommitFilters } from "./types";

const rowKey = (r: ReturnType<typeof buildDisplayRows>[number]) =>
  r.type === "commit" ? r.node.oid : `stash${r.index}`;

describe("display rows", () => {
  it("puts a commit's stashes above it, newest list entry last", () => {
    const g = graphOf([{ oid: "a", parents: ["b"] }, { oid: "b" }], [stash(0, 1), stash(1, 1), stash(2, 0), stash(3, null)]);
    const rows = buildDisplayRows(g);
    expect(rows.map(rowKey)).toEqual(["stash2", "a", "stash1", "stash0", "b"]);
    const maps = rowMaps(rows);
    expect(maps.nodeRow.get(1)).toBe(4);
    expect(maps.stashRow.get(0)).toBe(3);
    expect(maps.stashRow.has(3)).toBe(false);
  });

  it.each([
    ["collapsing the merge hides the side branch only", ["m"], ["f2", "f1"]],
    ["nothing collapsed", [], []],
    ["a commit that is not a merge hides nothing", ["a"], []],
    ["an unknown oid hides nothing", ["zz"], []],
  ])("%s", (_name, collapsed, hidden) => {
    expect([...hiddenByCollapsedMerges(mergeGraph(), new Set(collapsed))].sort()).toEqual([...hidden].sort());
  });

  it("collapsing a merge whose side is also on the main line hides nothing", () => {
    // m merges b, which is a's own parent: b is reachable from the first parent as well
    const g = graphOf([
      { oid: "m", parents: ["a", "b"] },
      { oid: "a", parents: ["b"] },
      { oid: "b" },
    ]);
    expect(hiddenByCollapsedMerges(g, new Set(["m"])).size).toBe(0);
  });

  it("hidden commits leave the rows, their stashes stay", () => {
    const g = mergeGraph();
    g.stashes = [stash(0, 3)];
    const rows = buildDisplayRows(g, hiddenByCollapsedMerges(g, new Set(["m"])));
    expect(rows.map(rowKey)).toEqual(["m", "a", "stash0", "b"]);
  });
});

describe("visibleRange", () => {
  it.each([
    // scrollTop, viewHeight, rows, offset -> start, end
    [0, 800, 1000, 0, 0, 28],
    [0, 800, 10, 0, 0, 10],
    [3600, 720, 1000, 0, 95, 125],
    [3600, 720, 1000, 1, 94, 124],
    [35990, 800, 1000, 0, 994, 1000],
    [0, 800, 0, 1, 0, 0],
  ])("scrolled %i in %i over %i rows (offset %i)", (top, height, count, offset, start, end) => {
    expect(visibleRange(top, height, count, offset)).toEqual({ start, end });
  });
});

describe("head and its ancestors", () => {
  it("finds the first node with a head ref", () => {
    expect(headNodeIndexOf(mergeGraph())).toBe(0);
    expect(headNodeIndexOf(graphOf([{ oid: "a" }]))).toBeNull();
  });

  it("ancestors follow parent links, not rows", () => {
    // head on the feature branch: main's commits below it are not its ancestors
    const g = graphOf([
      { oid: "m2", parents: ["m1"], lane: 0, branches: [{ name: "main" }] },
      { oid: "f1", parents: ["b"], lane: 1, branches: [{ name: "feature", is_head: true }] },
      { oid: "m1", parents: ["b"], lane: 0 },
      { oid: "b" },
    ]);
    expect([...ancestorsOfHead(g)].sort()).toEqual(["b", "f1"]);
    expect(ancestorsOfHead(graphOf([{ oid: "a" }])).size).toBe(0);
  });
});

describe("widths", () => {
  it.each([
    [1, 200, 200],
    [10, 200, 284],
  ])("%i lanes in a column of %i: canvas %i", (lanes, col, width) => {
    expect(graphCanvasWidthOf(lanes, col)).toBe(width);
  });

  it.each([
    [3, false, 100, 116],
    [3, true, 100, 140],
    [20, false, 200, 400],
    [3, false, 200, 200],
    [20, false, 400, 400],
  ])("%i lanes (pending %s) widen a column of %i to %i", (lanes, pending, col, width) => {
    expect(widenedGraphColumn(lanes, pending, col)).toBe(width);
  });
});

describe("authors and recent messages", () => {
  it("lists authors once in locale order", () => {
    const nodes = ["bob", "Ann", "bob", "carl"].map((author, i) => node({ oid: `o${i}`, author }));
    expect(uniqueAuthors(nodes)).toEqual(["Ann", "bob", "carl"]);
  });

  it("keeps distinct messages that are not merges or fixups", () => {
    const nodes = [
      "  Fix login  ",
      "Merge branch 'x' into main",
      "Merge pull request #4 from a/b",
      "fixup! Fix login",
      "",
      "Fix login",
      "Add search",
    ].map((message, i) => node({ oid: `oid${i}`, message }));
    expect(recentCommitMessages(nodes)).toEqual([
      { message: "Fix login", short_oid: "oid0" },
      { message: "Add search", short_oid: "oid6" },
    ]);
    const many = Array.from({ length: 30 }, (_, i) => node({ oid: `n${i}`, message: `m${i}` }));
    expect(recentCommitMessages(many)).toHaveLength(20);
  });
});

describe("filters", () => {
  const day = (y: number, m: number, d: number, h = 12) => new Date(y, m - 1, d, h).getTime() / 1000;
  const g = graphOf(
    [
      { oid: "aaaa1111", message: "Add parser", author: "Ada Lovelace", timestamp: day(2024, 1, 10) },
      { oid: "bbbb2222", message: "Fix parser bug", author: "Bob", timestamp: day(2024, 1, 11, 23), branches: [{ name: "release/1.0" }] },
      { oid: "cccc3333", message: "Docs", author: "ada", timestamp: day(2024, 1, 12, 0) },
    ],
    [stash(0, 0)],
  );
  const rows = buildDisplayRows(g); // stash0, a, b, c
  const f = (over: Partial<CommitFilters>): CommitFilters => ({ ...EMPTY_FILTERS, ...over });

  it.each([
    ["no filter", f({}), null, []],
    ["query in message, any case", f({ query: "PARSER" }), null, [1, 2]],
    ["query on a branch name", f({ query: "release" }), null, [2]],
    ["query on the short id", f({ query: "cccc333" }), null, [3]],
    ["regular expression", f({ query: "^(add|docs)", useRegex: true }), null, [1, 3]],
    ["invalid regular expression", f({ query: "(", useRegex: true }), null, []],
    ["author substring", f({ author: "ADA" }), null, [1, 3]],
    ["from a day on", f({ dateFrom: "2024-01-11" }), null, [2, 3]],
    ["up to the end of a day", f({ dateTo: "2024-01-11" }), null, [1, 2]],
    ["both bounds", f({ dateFrom: "2024-01-11", dateTo: "2024-01-11" }), null, [2]],
    ["file path while its commits load", f({ filePath: "src/p.ts" }), null, []],
    ["file path", f({ filePath: "src/p.ts" }), new Set(["aaaa1111", "cccc3333"]), [1, 3]],
    ["all at once", f({ query: "parser", author: "ada", filePath: "x" }), new Set(["aaaa1111", "bbbb2222"]), [1]],
  ])("%s", (_name, filters, fileOids, expected) => {
    expect(matchRows(rows, filters, fileOids)).toEqual(expected);
  });

  it.each([
    [0, 3, "next", 1],
    [2, 3, "next", 0],
    [0, 3, "prev", 2],
    [0, 0, "next", 0],
  ] as const)("match %i of %i, %s: %i", (at, count, dir, expected) => {
    expect(stepMatch(at, count, dir)).toBe(expected);
  });
});

describe("scrolling and keys", () => {
  it.each([
    [0, 800, 0, 0],
    [100, 800, 0, 3218],
    [100, 800, 1, 3254],
  ])("centring row %i in %i (offset %i) scrolls to %i", (row, height, offset, top) => {
    expect(centredScrollTop(row, height, offset)).toBe(top);
  });

  it.each([
    [10, 0, 360, 0, 36],
    [3, 360, 360, 0, 108],
    [5, 0, 360, 0, null],
    [0, 36, 360, 1, null],
  ])("revealing row %i from %i in %i (offset %i)", (row, top, height, offset, expected) => {
    expect(scrollToReveal(row, top, height, offset)).toBe(expected);
  });

  it.each([
    [null, 5, "down", 0],
    [null, 5, "up", 0],
    [4, 5, "down", 4],
    [0, 5, "up", 0],
    [2, 5, "up", 1],
    [null, 0, "down", null],
  ] as const)("from %s of %i, %s: %s", (at, count, dir, expected) => {
    expect(stepSelection(at, count, dir)).toBe(expected);
  });
});

describe("pending changes", () => {
  it("counts files by kind, a file on both sides once", () => {
    expect(pendingChangesOf(null)).toBeNull();
    expect(
      pendingChangesOf({ staged_count: 0, unstaged_count: 0, untracked_count: 0, staged_files: [], unstaged_files: [] }),
    ).toBeNull();
    expect(
      pendingChangesOf({
        staged_count: 2,
        unstaged_count: 2,
        untracked_count: 1,
        staged_files: [
          { path: "a", status: "added" },
          { path: "b", status: "modified" },
        ],
        unstaged_files: [
          { path: "b", status: "deleted" },
          { path: "c", status: "untracked" },
        ],
      }),
    ).toEqual({ total: 3, added: 2, modified: 0, deleted: 1 });
  });
});

describe("steps of a long history", () => {
  const line = (n: number, top = 0) =>
    Array.from({ length: n }, (_, i) => ({ oid: `c${top + i}`, parents: [`c${top + i + 1}`] }));
  it.each([
    ["more rows after the same ones", graphOf(line(2)), graphOf(line(4)), true],
    ["the same rows again", graphOf(line(2)), graphOf(line(2)), false],
    ["fewer rows", graphOf(line(4)), graphOf(line(2)), false],
    ["a new commit on top", graphOf(line(2, 1)), graphOf(line(4)), false],
    ["a stash made meanwhile", graphOf(line(2)), graphOf(line(4), [stash(0, 1)]), false],
    ["the stashes as they were", graphOf(line(2), [stash(0, null)]), graphOf(line(4), [stash(0, 3)]), true],
    ["no graph before", null, graphOf(line(4)), false],
  ] as const)("%s: %s", (_, prev, next, expected) => {
    expect(continuesGraph(prev, next)).toBe(expected);
  });

  it.each([
    [0, 600, 18_000, false],
    [16_800, 600, 18_000, true],
    [16_799, 600, 18_000, false],
    [17_400, 600, 18_000, true],
    [0, 600, 900, true],
  ])("at %i of a %i px view over %i px: %s", (top, view, total, expected) => {
    expect(nearListEnd(top, view, total)).toBe(expected);
  });
});
