import { describe, expect, it } from "vitest";
import { computeGraphLayout, graphRenderConfig, graphViewConfig } from "./layout";
import { graphOf } from "./testGraph";

describe("computeGraphLayout", () => {
  const graph = graphOf([
    { oid: "c", parents: ["b", "x"], lane: 0 },
    { oid: "x", parents: ["b"], lane: 2 },
    { oid: "b", parents: ["gone"], lane: 0 },
  ]);

  it.each([
    ["view, clean tree", graphViewConfig(false), [22, 18], [70, 54], 3 * 24 + 10 + 300 + 10, 3 * 36],
    ["view, pending changes", graphViewConfig(true), [46, 18], [94, 54], 34 + 3 * 24 + 300 + 10, 3 * 36],
    ["base configuration", graphRenderConfig, [35, 45], [95, 95], 20 + 3 * 30 + 300 + 20, 20 + 3 * 50 + 20],
  ])("%s", (_name, config, first, second, width, height) => {
    const layout = computeGraphLayout(graph, config);
    expect([layout.nodes[0].renderX, layout.nodes[0].renderY]).toEqual(first);
    expect([layout.nodes[1].renderX, layout.nodes[1].renderY]).toEqual(second);
    expect(layout.laneCount).toBe(3);
    expect(layout.width).toBe(width);
    expect(layout.height).toBe(height);
  });

  it("colours nodes by lane and places edge ends on their nodes", () => {
    const g = graphOf([
      { oid: "a", parents: ["b"], lane: 9 },
      { oid: "b", parents: [], lane: 10 },
    ]);
    const layout = computeGraphLayout(g, graphViewConfig(false));
    expect(layout.nodes[0].color).toBe(graphRenderConfig.colors.lanes[9]);
    expect(layout.nodes[1].color).toBe(graphRenderConfig.colors.lanes[0]);
    expect(graphRenderConfig.colors.lanes[8]).toBe("#B4F9F8");
    const e = layout.edges[0];
    expect([e.startX, e.startY, e.endX, e.endY]).toEqual([10 + 9 * 24 + 12, 18, 10 + 10 * 24 + 12, 54]);
  });

  // the graph's record names a colour of another palette: the lines take their start lane's
  // colour of the page's palette, so each node has its own line's colour
  it("gives every line the colour of the node it leaves", () => {
    const g = graphOf([
      { oid: "m", parents: ["a", "f"], lane: 0 },
      { oid: "f", parents: ["a"], lane: 1 },
      { oid: "s", parents: ["a"], lane: 4 },
      { oid: "a", parents: [], lane: 0 },
    ]);
    const layout = computeGraphLayout(g, graphViewConfig(false));
    const nodeColor = new Map(layout.nodes.map((n) => [n.oid, n.color]));
    expect(layout.edges.length).toBe(4);
    for (const e of layout.edges) expect(e.color).toBe(nodeColor.get(e.from_oid));
  });

  it("collapses an edge with an end outside the loaded nodes to the origin", () => {
    const g = graphOf([{ oid: "a", lane: 1 }]);
    g.edges.push({ from_oid: "a", to_oid: "missing", from_lane: 1, to_lane: 0, color: "c" });
    const [e] = computeGraphLayout(g, graphViewConfig(false)).edges;
    expect([e.startX, e.startY, e.endX, e.endY]).toEqual([0, 0, 0, 0]);
  });

  it("counts one lane for an empty graph", () => {
    const layout = computeGraphLayout(graphOf([]), graphViewConfig(false));
    expect(layout.laneCount).toBe(1);
    expect(layout.height).toBe(0);
  });
});
