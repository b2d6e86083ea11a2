import { describe, expect, it } from "vitest";
import {
  DEFAULT_GRAPH_THEME,
  EdgeIndex,
  MAX_CANVAS_SIDE,
  backingScale,
  canvasWindow,
  edgePath,
  paintGraph,
  paintOverlay,
  placeEdge,
  placeStash,
  rowsInWindow,
  stashLinkPath,
  verticalPieces,
  worktreeLinkPath,
  type CanvasWindow,
  type Ctx2D,
  type PaintInput,
} from "./draw";
import { computeGraphLayout, graphViewConfig } from "./layout";
import { buildDisplayRows, headNodeIndexOf, hiddenByCollapsedMerges, rowMaps } from "./rows";
import { graphOf, mergeGraph, stash } from "./testGraph";
import type { CommitGraph } from "./types";

describe("edgePath", () => {
  it.each([
    ["same lane: straight", [22, 18, 22, 162], [["move", 22, 18], ["line", 22, 162]]],
    [
      "one row down and right: bend halfway, radius 6",
      [22, 18, 46, 54],
      [["move", 22, 18], ["arcTo", 22, 36, 46, 36, 6], ["arcTo", 46, 36, 46, 54, 6], ["line", 46, 54]],
    ],
    [
      "long edge bends 0.7 rows before its end",
      [46, 18, 22, 198],
      [["move", 46, 18], ["arcTo", 46, 172.8, 22, 172.8, 6], ["arcTo", 22, 172.8, 22, 198, 6], ["line", 22, 198]],
    ],
    [
      "upwards edge bends below its end",
      [22, 198, 46, 18],
      [["move", 22, 198], ["arcTo", 22, 43.2, 46, 43.2, 6], ["arcTo", 46, 43.2, 46, 18, 6], ["line", 46, 18]],
    ],
    [
      "narrow step: radius is half the horizontal distance",
      [22, 18, 26, 54],
      [["move", 22, 18], ["arcTo", 22, 36, 26, 36, 2], ["arcTo", 26, 36, 26, 54, 2], ["line", 26, 54]],
    ],
  ])("%s", (_name, [sx, sy, ex, ey], expected) => {
    const steps = edgePath(sx, sy, ex, ey).map((s) =>
      s.op === "arcTo" ? [s.op, s.x1, s.y1, s.x2, s.y2, s.r].map((v) => (typeof v === "number" ? +v.toFixed(3) : v)) : [s.op, s.x, s.y],
    );
    expect(steps).toEqual(expected);
  });

  it.each([
    ["straight", [22, 18, 22, 162], [{ x: 22, low: 18, high: 162 }]],
    ["long bend", [46, 18, 22, 198], [{ x: 46, low: 18, high: 166.8 }, { x: 22, low: 178.8, high: 198 }]],
  ])("vertical pieces: %s", (_name, [sx, sy, ex, ey], expected) => {
    const pieces = verticalPieces(sx, sy, ex, ey).map((p) => ({ x: p.x, low: +p.low.toFixed(3), high: +p.high.toFixed(3) }));
    expect(pieces).toEqual(expected);
  });

  it("links a stash to its parent and the working tree to the head", () => {
    expect(stashLinkPath(46, 18, 5, 22, 90)).toEqual([
      { op: "move", x: 46, y: 23 },
      { op: "arcTo", x1: 46, y1: 90, x2: 28, y2: 90, r: 6 },
      { op: "line", x: 28, y: 90 },
    ]);
    expect(worktreeLinkPath(46, 54)).toEqual([
      { op: "move", x: 22, y: 24 },
      { op: "arcTo", x1: 22, y1: 54, x2: 40, y2: 54, r: 6 },
      { op: "line", x: 40, y: 54 },
    ]);
  });
});

describe("placeStash", () => {
  it.each([
    ["free lane", [], [], 46],
    ["second stash of the parent", [], [46], 70],
    ["a lane runs through the row", [{ x: 46, low: 0, high: 400 }], [], 70],
    ["a lane passes 3 pixels off", [{ x: 49, low: 0, high: 400 }], [], 70],
    ["a lane that ends well above", [{ x: 46, low: 0, high: 40 }], [], 46],
    ["lane and sibling", [{ x: 70, low: 0, high: 400 }], [46], 94],
  ])("%s", (_name, pieces, taken, x) => {
    expect(placeStash(22, 90, pieces, taken)).toBe(x);
  });
});

describe("the drawn window", () => {
  it.each([
    // scrollTop, viewHeight, rows, offset, scrollX, col, canvas -> window
    ["top of a long history", [0, 720, 100_000, 0, 0, 200, 200], { left: 0, top: 0, width: 200, height: 720 + 288 }],
    ["middle", [360_000, 720, 100_000, 0, 0, 200, 200], { left: 0, top: 360_000 - 288, width: 200, height: 720 + 576 }],
    ["end", [3_600_000 - 720, 720, 100_000, 0, 0, 200, 200], { left: 0, top: 3_600_000 - 1008, width: 200, height: 1008 }],
    ["short history", [0, 720, 3, 1, 0, 200, 200], { left: 0, top: 0, width: 200, height: 144 }],
    ["wide graph scrolled sideways", [0, 36, 1, 0, 500, 200, 600], { left: 400, top: 0, width: 200, height: 36 }],
  ])("%s", (_name, [scrollTop, viewHeight, totalRows, rowOffset, scrollX, graphColWidth, graphCanvasWidth], expected) => {
    expect(canvasWindow({ scrollTop, viewHeight, totalRows, rowOffset, scrollX, graphColWidth, graphCanvasWidth })).toEqual(expected);
  });

  it.each([
    [{ width: 200, height: 1000 }, 1, 1],
    [{ width: 200, height: 1000 }, 2, 2],
    [{ width: 200, height: 1000 }, 0, 1],
    [{ width: 200, height: 6000 }, 2, MAX_CANVAS_SIDE / 6000],
  ])("backing scale of %o at ratio %i", (win, dpr, scale) => {
    expect(backingScale(win, dpr)).toBe(scale);
  });

  it.each([
    [{ left: 0, top: 0, width: 200, height: 360 }, 0, 1000, 0, 11],
    [{ left: 0, top: 3600, width: 200, height: 360 }, 1, 1000, 98, 110],
    [{ left: 0, top: 35_900, width: 200, height: 360 }, 0, 1000, 996, 1000],
  ])("rows in window %o (offset %i)", (win, offset, count, start, end) => {
    expect(rowsInWindow(win, offset, count)).toEqual({ start, end });
  });
});

// A linear history on lane 0 with a side lane every few commits that joins back, so edges of
// every length exist.
function longHistory(count: number): CommitGraph {
  const specs = [];
  for (let i = 0; i < count; i++) {
    const parents = i + 1 < count ? [`n${i + 1}`] : [];
    if (i % 50 === 0 && i + 40 < count) parents.push(`n${i + 40}`);
    specs.push({ oid: `n${i}`, parents, lane: i % 50 === 45 ? 1 : 0, branches: i === 0 ? [{ name: "main", is_head: true }] : [] });
  }
  return graphOf(specs);
}

describe("EdgeIndex", () => {
  it("finds exactly the edges meeting a band, each once", () => {
    const g = longHistory(2000);
    const layout = computeGraphLayout(g, graphViewConfig(false));
    const maps = rowMaps(buildDisplayRows(g));
    const index = new EdgeIndex(layout.edges, maps, 0);
    const all = layout.edges.map((e) => placeEdge(e, maps, 0)!);
    for (const [top, bottom] of [
      [0, 500],
      [2290, 2310],
      [36 * 64 - 1, 36 * 64 + 1],
      [10_000, 40_000],
      [71_000, 80_000],
    ]) {
      const got = index.query(top, bottom);
      const want = all.filter((e) => e.high >= top && e.low <= bottom);
      expect(new Set(got).size).toBe(got.length);
      expect(new Set(got)).toEqual(new Set(want));
    }
  });

  it("drops edges whose end a collapsed merge hides", () => {
    const g = mergeGraph();
    const layout = computeGraphLayout(g, graphViewConfig(false));
    const maps = rowMaps(buildDisplayRows(g, hiddenByCollapsedMerges(g, new Set(["m"]))));
    const index = new EdgeIndex(layout.edges, maps, 0);
    const kept = index.query(0, 1000).map((e) => [e.sy, e.ey]);
    // m -> a and a -> b remain, now on rows 0, 1, 2
    expect(kept).toEqual([
      [18, 54],
      [54, 90],
    ]);
  });
});

interface Call {
  name: string;
  args: unknown[];
}

function recorder(): Ctx2D & { calls: Call[] } {
  const calls: Call[] = [];
  const state: Record<string, unknown> = {};
  const fn = (name: string) => (...args: unknown[]) => {
    calls.push({ name, args });
  };
  const ctx = {
    calls,
    save: fn("save"),
    restore: fn("restore"),
    setTransform: fn("setTransform"),
    clearRect: fn("clearRect"),
    beginPath: fn("beginPath"),
    moveTo: fn("moveTo"),
    lineTo: fn("lineTo"),
    arcTo: fn("arcTo"),
    arc: fn("arc"),
    rect: fn("rect"),
    stroke: fn("stroke"),
    fill: fn("fill"),
    setLineDash: fn("setLineDash"),
  };
  for (const key of ["strokeStyle", "fillStyle", "lineWidth", "lineCap", "lineJoin", "globalAlpha"]) {
    Object.defineProperty(ctx, key, {
      get: () => state[key],
      set: (v) => {
        state[key] = v;
        calls.push({ name: `set ${key}`, args: [v] });
      },
    });
  }
  return ctx as unknown as Ctx2D & { calls: Call[] };
}

function paintInput(g: CommitGraph, over: Partial<PaintInput> = {}, pending = false): PaintInput {
  const layout = computeGraphLayout(g, graphViewConfig(pending));
  const rows = buildDisplayRows(g);
  const maps = rowMaps(rows);
  const rowOffset = pending ? 1 : 0;
  return {
    layout,
    rows,
    maps,
    edges: new EdgeIndex(layout.edges, maps, rowOffset),
    stashes: g.stashes,
    rowOffset,
    selectedNode: null,
    selectedStash: null,
    hasPendingChanges: pending,
    headNodeIndex: headNodeIndexOf(g),
    theme: DEFAULT_GRAPH_THEME,
    ...over,
  };
}

const arcs = (calls: Call[]) => calls.filter((c) => c.name === "arc").map((c) => c.args.slice(0, 3));
const rects = (calls: Call[]) => calls.filter((c) => c.name === "rect").map((c) => c.args);

describe("paintGraph", () => {
  it("draws only the rows of the window on a history of 100,000 commits", () => {
    const g = longHistory(100_000);
    const input = paintInput(g);
    const win: CanvasWindow = { left: 0, top: 36 * 99_980, width: 200, height: 36 * 20 };
    const ctx = recorder();
    paintGraph(ctx, win, input);
    const circles = arcs(ctx.calls);
    // 20 rows plus one on each side
    expect(circles.length).toBeLessThanOrEqual(22);
    expect(circles.length).toBeGreaterThanOrEqual(20);
    const ys = circles.map((c) => c[1] as number);
    expect(Math.min(...ys)).toBeGreaterThanOrEqual(36 * 99_979);
    expect(Math.max(...ys)).toBeLessThanOrEqual(36 * 100_000);
    const strokes = ctx.calls.filter((c) => c.name === "moveTo").length;
    expect(strokes).toBeLessThan(40);
  });

  it("sizes nodes and rings by merge, head and selection", () => {
    const g = mergeGraph();
    const ctx = recorder();
    paintGraph(ctx, { left: 0, top: 0, width: 200, height: 400 }, paintInput(g, { selectedNode: 1 }));
    expect(arcs(ctx.calls)).toEqual([
      [22, 18, 5], // merge m
      [22, 18, 9], // head ring
      [46, 54, 7], // selected f2
      [46, 54, 9], // selection ring
      [22, 90, 5],
      [46, 126, 5],
      [22, 162, 5],
    ]);
    const fills = ctx.calls.filter((c) => c.name === "set fillStyle").map((c) => c.args[0]);
    expect(fills[0]).toBe(DEFAULT_GRAPH_THEME.mergeNode);
  });

  it("sets two stashes of one commit 24 apart and steps past a passing lane", () => {
    // head a on lane 0 with two stashes on b; lane 1 runs from x past b's row
    const g = graphOf(
      [
        { oid: "a", parents: ["b"], lane: 0, branches: [{ name: "main", is_head: true }] },
        { oid: "x", parents: ["c"], lane: 1 },
        { oid: "b", parents: ["c"], lane: 0 },
        { oid: "c", lane: 0 },
      ],
      [stash(0, 2, "b"), stash(1, 2, "b")],
    );
    // rows: a, x, stash1, stash0, b, c; lane 1 (x = 46) runs from x (row 1) down to c's row
    const ctx = recorder();
    paintGraph(ctx, { left: 0, top: 0, width: 200, height: 400 }, paintInput(g, { selectedStash: 0 }));
    const squares = rects(ctx.calls);
    expect(squares).toEqual([
      [70 - 5, 90 - 5, 10, 10],
      [94 - 7, 126 - 7, 14, 14],
      [94 - 10, 126 - 10, 20, 20],
    ]);
  });

  it("keeps a stash's place when its sibling lies above the window", () => {
    const g = graphOf([{ oid: "a", parents: ["b"] }, { oid: "b" }], [stash(0, 1), stash(1, 1), stash(2, 1)]);
    // rows: a, stash2, stash1, stash0, b
    const full = recorder();
    paintGraph(full, { left: 0, top: 0, width: 200, height: 400 }, paintInput(g));
    const part = recorder();
    paintGraph(part, { left: 0, top: 36 * 3, width: 200, height: 72 }, paintInput(g));
    const lastOf = (calls: Call[]) => rects(calls).find((r) => r[1] === 3 * 36 + 18 - 5);
    expect(lastOf(part.calls)).toEqual(lastOf(full.calls));
    expect(rects(full.calls).map((r) => r[0] as number + 5)).toEqual([46, 70, 94]);
  });

  it("with pending changes shifts lanes right and draws the working-tree node above the head", () => {
    const g = mergeGraph();
    const ctx = recorder();
    paintGraph(ctx, { left: 0, top: 0, width: 200, height: 400 }, paintInput(g, {}, true));
    const circles = arcs(ctx.calls);
    expect(circles[0]).toEqual([46, 54, 5]); // m on row 1, lane 0 now at x 46
    expect(circles.at(-1)).toEqual([22, 18, 6]); // the working tree
    expect(ctx.calls.some((c) => c.name === "moveTo" && c.args[0] === 22 && c.args[1] === 24)).toBe(true);
  });

  it("without pending changes there is no working-tree node", () => {
    const ctx = recorder();
    paintGraph(ctx, { left: 0, top: 0, width: 200, height: 400 }, paintInput(mergeGraph()));
    expect(arcs(ctx.calls).some((c) => c[2] === 6)).toBe(false);
  });
});

describe("paintOverlay", () => {
  it.each([
    ["hovered head", 0, null, [[22, 18, 7], [22, 18, 11], [22, 18, 9]], "c0"],
    ["hovered and selected", 1, 1, [[46, 54, 7], [46, 54, 9]], DEFAULT_GRAPH_THEME.selection],
    ["nothing hovered", null, null, [], undefined],
  ])("%s", (_name, hovered, selected, circles, ringColour) => {
    const g = mergeGraph();
    g.edges.forEach((e) => (e.color = "c0"));
    const input = paintInput(g);
    const ctx = recorder();
    paintOverlay(ctx, { ...input, hoveredNode: hovered, selectedNode: selected });
    expect(arcs(ctx.calls)).toEqual(circles);
    const strokes = ctx.calls.filter((c) => c.name === "set strokeStyle").map((c) => c.args[0]);
    if (ringColour === "c0") expect(strokes.at(-1)).toBe(input.layout.nodes[0].color);
    else expect(strokes.at(-1)).toBe(ringColour);
  });
});
