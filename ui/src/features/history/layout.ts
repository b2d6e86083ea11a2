// Pixel positions of the commit graph: every node gets its lane's column and its row's centre,
// every edge the positions of its two ends.
import type { CommitGraph, GraphLayout, LayoutEdge, LayoutNode } from "./types";

export interface Insets {
  top: number;
  left: number;
  right: number;
  bottom: number;
}

export interface GraphRenderConfig {
  nodeRadius: number;
  laneWidth: number;
  rowHeight: number;
  padding: Insets;
  colors: {
    background: string;
    textMuted: string;
    text: string;
    nodeStroke: string;
    mergeNode: string;
    lanes: string[];
  };
  fonts: { message: string; meta: string; branch: string };
}

export const LANE_COLORS: readonly string[] = [
  "#7AA2F7",
  "#BB9AF7",
  "#9ECE6A",
  "#E0AF68",
  "#F7768E",
  "#7DCFFF",
  "#FF9E64",
  "#73DACA",
  "#B4F9F8",
  "#C0CAF5",
];

export const graphRenderConfig: GraphRenderConfig = {
  nodeRadius: 6,
  laneWidth: 30,
  rowHeight: 50,
  padding: { top: 20, left: 20, right: 20, bottom: 20 },
  colors: {
    background: "#1a1b26",
    textMuted: "#565f89",
    text: "#c0caf5",
    nodeStroke: "#1a1b26",
    mergeNode: "#a9b1d6",
    lanes: [...LANE_COLORS],
  },
  fonts: {
    message: "13px Inter, sans-serif",
    meta: "11px Inter, sans-serif",
    branch: "11px Inter, sans-serif",
  },
};

// Sizes of the graph list.
export const ROW_HEIGHT = 36;
export const LANE_WIDTH = 24;
export const MAX_BEND_RADIUS = 6;
export const STASH_SPACING = 24;
export const BRANCH_COL = { initial: 140, min: 80, max: 300 } as const;
export const GRAPH_COL = { initial: 200, min: 100, max: 400 } as const;
export const DETAIL_PANEL = { initial: 350, min: 280, max: 600 } as const;

// The list lays out with the list's own row and lane sizes; with uncommitted changes the lanes
// move one column right so that the working-tree node has the first column to itself.
export function graphViewConfig(hasPendingChanges: boolean): GraphRenderConfig {
  return {
    ...graphRenderConfig,
    rowHeight: ROW_HEIGHT,
    laneWidth: LANE_WIDTH,
    padding: { top: 0, right: 10, bottom: 0, left: hasPendingChanges ? 10 + LANE_WIDTH : 10 },
  };
}

export function computeGraphLayout(graph: CommitGraph, config: GraphRenderConfig): GraphLayout {
  const { laneWidth, rowHeight, padding } = config;
  const palette = config.colors.lanes;
  const byOid = new Map<string, LayoutNode>();
  let highestLane = -1;
  // Object.assign rather than object spread: on records straight from JSON.parse, V8 copies with
  // spread several times slower, and a history of 100,000 commits spent over a second here.
  // A lane has one colour, for its nodes and for the lines that leave them: the lines' colour is
  // the lane they start from, in the page's palette (the colour the graph's record carries comes
  // from another palette, so a node and its own line could differ).
  const laneColor = (lane: number) => palette[((lane % palette.length) + palette.length) % palette.length];
  const nodes: LayoutNode[] = graph.nodes.map((node, row) => {
    const laid: LayoutNode = Object.assign({}, node, {
      renderX: padding.left + node.lane * laneWidth + laneWidth / 2,
      renderY: padding.top + row * rowHeight + rowHeight / 2,
      color: laneColor(node.lane),
    });
    if (!byOid.has(node.oid)) byOid.set(node.oid, laid);
    if (node.lane > highestLane) highestLane = node.lane;
    return laid;
  });
  const edges: LayoutEdge[] = graph.edges.map((edge) => {
    const from = byOid.get(edge.from_oid);
    const to = byOid.get(edge.to_oid);
    const color = laneColor(edge.from_lane);
    if (!from || !to) return Object.assign({}, edge, { color, startX: 0, startY: 0, endX: 0, endY: 0 });
    return Object.assign({}, edge, { color, startX: from.renderX, startY: from.renderY, endX: to.renderX, endY: to.renderY });
  });
  const laneCount = Math.max(1, highestLane + 1);
  return {
    nodes,
    edges,
    laneCount,
    width: padding.left + laneCount * laneWidth + 300 + padding.right,
    height: padding.top + nodes.length * rowHeight + padding.bottom,
  };
}
