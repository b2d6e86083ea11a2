// Drawing of the commit graph. Only the window of rows that the scroll area shows (with a margin)
// is drawn, on canvases no larger than that window: a history of any length never asks the
// browser for a canvas beyond its size limits, and a frame costs the same at row 10 as at row
// 100,000. Geometry is kept in pure functions so it can be checked without a canvas.
import { MAX_BEND_RADIUS, ROW_HEIGHT, STASH_SPACING } from "./layout";
import type { RowMaps } from "./rows";
import type { DisplayRow, GraphLayout, LayoutEdge, LayoutNode, StashNode } from "./types";

export const WORKTREE_X = 22;
const HALF_ROW = ROW_HEIGHT / 2;

// ---- geometry ---------------------------------------------------------------------------

export type PathStep =
  | { op: "move"; x: number; y: number }
  | { op: "line"; x: number; y: number }
  | { op: "arcTo"; x1: number; y1: number; x2: number; y2: number; r: number };

export function rowCentre(displayRow: number, rowOffset: number): number {
  return (displayRow + rowOffset) * ROW_HEIGHT + HALF_ROW;
}

// A layout y (top inset 0) back to its node index.
export function nodeIndexOfY(y: number): number {
  return Math.round((y - HALF_ROW) / ROW_HEIGHT) + 0;
}

// Canvas y of a node: its display row's centre. Null for a commit that a collapsed merge hides.
export function nodeCentreY(index: number, maps: RowMaps, rowOffset: number): number | null {
  const row = maps.nodeRow.get(index);
  return row === undefined ? null : rowCentre(row, rowOffset);
}

// An edge runs straight down its start lane, bends into the horizontal at `yt` and bends again
// into the end lane. The bend sits just before the end row on long edges so that a branch keeps
// its own lane until it meets its parent.
export function edgePath(sx: number, sy: number, ex: number, ey: number): PathStep[] {
  if (sx === ex) return [{ op: "move", x: sx, y: sy }, { op: "line", x: ex, y: ey }];
  const dx = ex - sx;
  const dy = ey - sy;
  const r = Math.min(MAX_BEND_RADIUS, Math.abs(dx) / 2, Math.abs(dy) / 2);
  const yt = Math.abs(dy) > 1.5 * ROW_HEIGHT ? ey - Math.sign(dy) * 0.7 * ROW_HEIGHT : sy + dy / 2;
  return [
    { op: "move", x: sx, y: sy },
    { op: "arcTo", x1: sx, y1: yt, x2: ex, y2: yt, r },
    { op: "arcTo", x1: ex, y1: yt, x2: ex, y2: ey, r },
    { op: "line", x: ex, y: ey },
  ];
}

export interface VerticalPiece {
  x: number;
  low: number;
  high: number;
}

// The vertical runs of an edge, which stash nodes keep clear of.
export function verticalPieces(sx: number, sy: number, ex: number, ey: number): VerticalPiece[] {
  const span = (x: number, a: number, b: number): VerticalPiece => ({ x, low: Math.min(a, b), high: Math.max(a, b) });
  if (sx === ex) return [span(sx, sy, ey)];
  const dy = ey - sy;
  const r = Math.min(MAX_BEND_RADIUS, Math.abs(ex - sx) / 2, Math.abs(dy) / 2);
  const yt = Math.abs(dy) > 1.5 * ROW_HEIGHT ? ey - Math.sign(dy) * 0.7 * ROW_HEIGHT : sy + dy / 2;
  const s = Math.sign(dy);
  return [span(sx, sy, yt - s * r), span(ex, yt + s * r, ey)];
}

const NEAR = 4;

// x of a stash node: one lane right of its parent, moved further right past any lane that runs
// through the stash's row and past the stashes of the same parent already placed.
export function placeStash(parentX: number, y: number, pieces: readonly VerticalPiece[], taken: readonly number[]): number {
  let x = parentX + STASH_SPACING;
  const blocked = (at: number) =>
    taken.some((t) => Math.abs(t - at) < NEAR) ||
    pieces.some((p) => Math.abs(p.x - at) <= NEAR && y >= p.low - NEAR && y <= p.high + NEAR);
  while (blocked(x)) x += STASH_SPACING;
  return x;
}

export function stashLinkPath(stashX: number, stashY: number, half: number, parentX: number, parentY: number): PathStep[] {
  return [
    { op: "move", x: stashX, y: stashY + half },
    { op: "arcTo", x1: stashX, y1: parentY, x2: parentX + 6, y2: parentY, r: 6 },
    { op: "line", x: parentX + 6, y: parentY },
  ];
}

export function worktreeLinkPath(headX: number, headY: number): PathStep[] {
  return [
    { op: "move", x: WORKTREE_X, y: 24 },
    { op: "arcTo", x1: WORKTREE_X, y1: headY, x2: headX - 6, y2: headY, r: 6 },
    { op: "line", x: headX - 6, y: headY },
  ];
}

// ---- the drawn window -------------------------------------------------------------------

export interface CanvasWindow {
  // content coordinates (CSS pixels) of the canvas's top-left corner and its size
  left: number;
  top: number;
  width: number;
  height: number;
}

export const CANVAS_OVERSCAN_ROWS = 8;
// Largest backing size per side that every supported browser accepts.
export const MAX_CANVAS_SIDE = 8192;

export function canvasWindow(args: {
  scrollTop: number;
  viewHeight: number;
  totalRows: number;
  rowOffset: number;
  scrollX: number;
  graphColWidth: number;
  graphCanvasWidth: number;
  overscanRows?: number;
}): CanvasWindow {
  const overscan = (args.overscanRows ?? CANVAS_OVERSCAN_ROWS) * ROW_HEIGHT;
  const contentHeight = (args.totalRows + args.rowOffset) * ROW_HEIGHT;
  const top = Math.max(0, Math.min(args.scrollTop - overscan, contentHeight));
  const bottom = Math.max(top, Math.min(contentHeight, args.scrollTop + args.viewHeight + overscan));
  const width = Math.max(0, Math.min(args.graphColWidth, args.graphCanvasWidth));
  const left = Math.max(0, Math.min(args.scrollX, args.graphCanvasWidth - width));
  return { left, top, width, height: bottom - top };
}

// Backing pixels per CSS pixel: the device pixel ratio, lowered if the canvas would otherwise
// pass the browser's limit.
export function backingScale(win: Pick<CanvasWindow, "width" | "height">, dpr: number): number {
  const ratio = dpr > 0 ? dpr : 1;
  const side = Math.max(win.width, win.height);
  return side * ratio > MAX_CANVAS_SIDE ? MAX_CANVAS_SIDE / side : ratio;
}

// Display rows whose band meets the window.
export function rowsInWindow(win: CanvasWindow, rowOffset: number, rowCount: number): { start: number; end: number } {
  const start = Math.max(0, Math.floor(win.top / ROW_HEIGHT) - rowOffset - 1);
  const end = Math.min(rowCount, Math.ceil((win.top + win.height) / ROW_HEIGHT) - rowOffset + 1);
  return { start, end: Math.max(start, end) };
}

// ---- edges by row band ------------------------------------------------------------------

export interface PlacedEdge {
  color: string;
  sx: number;
  sy: number;
  ex: number;
  ey: number;
  low: number;
  high: number;
}

const BUCKET_PX = 64 * ROW_HEIGHT;

// Edges in canvas coordinates, filed under every band of 64 rows they cross, so the edges of a
// window are found without visiting the whole history.
export class EdgeIndex {
  readonly buckets: PlacedEdge[][] = [];

  constructor(edges: readonly LayoutEdge[], maps: RowMaps, rowOffset: number) {
    for (const edge of edges) {
      const placed = placeEdge(edge, maps, rowOffset);
      if (!placed) continue;
      const first = Math.floor(placed.low / BUCKET_PX);
      const last = Math.floor(placed.high / BUCKET_PX);
      for (let b = first; b <= last; b++) (this.buckets[b] ??= []).push(placed);
    }
  }

  // Every edge meeting [top, bottom], each once.
  query(top: number, bottom: number): PlacedEdge[] {
    const out: PlacedEdge[] = [];
    const first = Math.max(0, Math.floor(top / BUCKET_PX));
    const last = Math.floor(bottom / BUCKET_PX);
    for (let b = first; b <= last; b++) {
      for (const e of this.buckets[b] ?? []) {
        if (e.high < top || e.low > bottom) continue;
        // an edge filed in several bands is taken from the first band of the query it is in
        if (Math.max(first, Math.floor(e.low / BUCKET_PX)) !== b) continue;
        out.push(e);
      }
    }
    return out;
  }
}

export function placeEdge(edge: LayoutEdge, maps: RowMaps, rowOffset: number): PlacedEdge | null {
  const sy = nodeCentreY(nodeIndexOfY(edge.startY), maps, rowOffset);
  const ey = nodeCentreY(nodeIndexOfY(edge.endY), maps, rowOffset);
  // one end hidden by a collapsed merge: the edge goes with it
  if (sy === null || ey === null) return null;
  return {
    color: edge.color,
    sx: edge.startX,
    sy,
    ex: edge.endX,
    ey,
    low: Math.min(sy, ey),
    high: Math.max(sy, ey),
  };
}

// ---- painting ---------------------------------------------------------------------------

// The subset of the 2D context that the painter uses, so tests can record calls.
export type Ctx2D = Pick<
  CanvasRenderingContext2D,
  | "save"
  | "restore"
  | "setTransform"
  | "clearRect"
  | "beginPath"
  | "moveTo"
  | "lineTo"
  | "arcTo"
  | "arc"
  | "rect"
  | "stroke"
  | "fill"
  | "setLineDash"
  | "strokeStyle"
  | "fillStyle"
  | "lineWidth"
  | "lineCap"
  | "lineJoin"
  | "globalAlpha"
>;

export interface GraphTheme {
  text: string;
  nodeStroke: string;
  mergeNode: string;
  selection: string;
  stashStroke: string;
  stashFill: string;
  worktreeStroke: string;
  worktreeFill: string;
}

export const DEFAULT_GRAPH_THEME: GraphTheme = {
  text: "#c0caf5",
  nodeStroke: "#1a1b26",
  mergeNode: "#a9b1d6",
  selection: "#7aa2f7",
  stashStroke: "#e0af68",
  stashFill: "#3b3426",
  worktreeStroke: "#9ece6a",
  worktreeFill: "#1f2a1a",
};

export function tracePath(ctx: Ctx2D, steps: readonly PathStep[]): void {
  ctx.beginPath();
  for (const s of steps) {
    if (s.op === "move") ctx.moveTo(s.x, s.y);
    else if (s.op === "line") ctx.lineTo(s.x, s.y);
    else ctx.arcTo(s.x1, s.y1, s.x2, s.y2, s.r);
  }
}

export interface PaintInput {
  layout: GraphLayout;
  rows: readonly DisplayRow[];
  maps: RowMaps;
  edges: EdgeIndex;
  stashes: readonly StashNode[];
  rowOffset: number;
  selectedNode: number | null;
  selectedStash: number | null;
  hasPendingChanges: boolean;
  headNodeIndex: number | null;
  theme: GraphTheme;
}

function circle(ctx: Ctx2D, x: number, y: number, r: number): void {
  ctx.beginPath();
  ctx.arc(x, y, r, 0, Math.PI * 2);
}

function isHead(node: LayoutNode): boolean {
  return node.branches.some((b) => b.is_head);
}

// Prepares a context for drawing the window: clears it and maps content coordinates to it.
export function beginWindow(ctx: Ctx2D, win: CanvasWindow, scale: number, backingWidth: number, backingHeight: number): void {
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, backingWidth, backingHeight);
  ctx.setTransform(scale, 0, 0, scale, -win.left * scale, -win.top * scale);
}

export function paintGraph(ctx: Ctx2D, win: CanvasWindow, p: PaintInput): void {
  const top = win.top;
  const bottom = win.top + win.height;
  const { start, end } = rowsInWindow(win, p.rowOffset, p.rows.length);

  // edges
  ctx.save();
  ctx.lineWidth = 2;
  ctx.lineCap = "round";
  ctx.lineJoin = "round";
  ctx.setLineDash([]);
  const inWindow = p.edges.query(top - ROW_HEIGHT, bottom + ROW_HEIGHT);
  for (const e of inWindow) {
    ctx.strokeStyle = e.color;
    tracePath(ctx, edgePath(e.sx, e.sy, e.ex, e.ey));
    ctx.stroke();
  }
  ctx.restore();

  // commit nodes
  for (let r = start; r < end; r++) {
    const row = p.rows[r];
    if (row.type !== "commit") continue;
    const node = p.layout.nodes[row.index];
    if (!node) continue;
    const y = rowCentre(r, p.rowOffset);
    const selected = p.selectedNode === row.index;
    const radius = selected ? 7 : 5;
    ctx.fillStyle = node.is_merge ? p.theme.mergeNode : node.color;
    circle(ctx, node.renderX, y, radius);
    ctx.fill();
    if (isHead(node)) {
      ctx.strokeStyle = p.theme.text;
      ctx.lineWidth = 2;
      circle(ctx, node.renderX, y, radius + 4);
      ctx.stroke();
    }
    if (selected) {
      ctx.save();
      ctx.globalAlpha = 0.6;
      ctx.strokeStyle = p.theme.selection;
      ctx.lineWidth = 2;
      circle(ctx, node.renderX, y, radius + 2);
      ctx.stroke();
      ctx.restore();
    }
  }

  // stash nodes, placed per parent in row order so that siblings step right in turn
  const takenByParent = new Map<number, number[]>();
  for (let r = start; r < end; r++) {
    const row = p.rows[r];
    if (row.type !== "stash") continue;
    const stash = row.stash;
    const parentIndex = stash.parent_index;
    if (parentIndex === null || parentIndex === undefined) continue;
    const parent = p.layout.nodes[parentIndex];
    const py = nodeCentreY(parentIndex, p.maps, p.rowOffset);
    if (!parent || py === null) continue;
    const y = rowCentre(r, p.rowOffset);
    let taken = takenByParent.get(parentIndex);
    if (!taken) {
      taken = siblingsAbove(p, r, parentIndex, parent.renderX);
      takenByParent.set(parentIndex, taken);
    }
    const x = placeStash(parent.renderX, y, piecesAt(p.edges, y), taken);
    taken.push(x);
    const selected = p.selectedStash === stash.index;
    const half = selected ? 7 : 5;
    ctx.save();
    ctx.lineWidth = 2;
    ctx.strokeStyle = p.theme.stashStroke;
    ctx.setLineDash([4, 4]);
    tracePath(ctx, stashLinkPath(x, y, half, parent.renderX, py));
    ctx.stroke();
    ctx.fillStyle = p.theme.stashFill;
    ctx.beginPath();
    ctx.rect(x - half, y - half, half * 2, half * 2);
    ctx.fill();
    ctx.setLineDash([3, 3]);
    ctx.stroke();
    if (selected) {
      ctx.globalAlpha = 0.6;
      ctx.setLineDash([]);
      ctx.strokeStyle = p.theme.selection;
      ctx.beginPath();
      ctx.rect(x - half - 3, y - half - 3, (half + 3) * 2, (half + 3) * 2);
      ctx.stroke();
    }
    ctx.restore();
  }

  // working-tree node above the head
  if (p.hasPendingChanges && p.headNodeIndex !== null) {
    const head = p.layout.nodes[p.headNodeIndex];
    const hy = nodeCentreY(p.headNodeIndex, p.maps, p.rowOffset);
    if (head && hy !== null) {
      ctx.save();
      ctx.lineWidth = 2;
      ctx.strokeStyle = p.theme.worktreeStroke;
      ctx.setLineDash([4, 4]);
      tracePath(ctx, worktreeLinkPath(head.renderX, hy));
      ctx.stroke();
      ctx.fillStyle = p.theme.worktreeFill;
      circle(ctx, WORKTREE_X, HALF_ROW, 6);
      ctx.fill();
      ctx.setLineDash([3, 3]);
      ctx.stroke();
      ctx.restore();
    }
  }
}

// Vertical lane runs that pass a row.
function piecesAt(edges: EdgeIndex, y: number): VerticalPiece[] {
  const out: VerticalPiece[] = [];
  for (const e of edges.query(y - NEAR, y + NEAR)) out.push(...verticalPieces(e.sx, e.sy, e.ex, e.ey));
  return out;
}

// x of every stash of one parent in display order, so that a stash keeps its place whether or
// not its siblings above are inside the drawn window.
export function stashColumns(
  firstRow: number,
  count: number,
  parentX: number,
  rowOffset: number,
  edges: EdgeIndex,
): number[] {
  const taken: number[] = [];
  for (let k = firstRow; k < firstRow + count; k++) {
    const y = rowCentre(k, rowOffset);
    taken.push(placeStash(parentX, y, piecesAt(edges, y), taken));
  }
  return taken;
}

function siblingsAbove(p: PaintInput, r: number, parentIndex: number, parentX: number): number[] {
  let first = r;
  while (first > 0) {
    const prev = p.rows[first - 1];
    if (prev.type !== "stash" || prev.stash.parent_index !== parentIndex) break;
    first -= 1;
  }
  return stashColumns(first, r - first, parentX, p.rowOffset, p.edges);
}

export interface OverlayInput {
  layout: GraphLayout;
  maps: RowMaps;
  rowOffset: number;
  hoveredNode: number | null;
  selectedNode: number | null;
  theme: GraphTheme;
}

export function paintOverlay(ctx: Ctx2D, p: OverlayInput): void {
  if (p.hoveredNode === null) return;
  const node = p.layout.nodes[p.hoveredNode];
  const y = nodeCentreY(p.hoveredNode, p.maps, p.rowOffset);
  if (!node || y === null) return;
  ctx.fillStyle = node.is_merge ? p.theme.mergeNode : node.color;
  circle(ctx, node.renderX, y, 7);
  ctx.fill();
  if (isHead(node)) {
    ctx.strokeStyle = p.theme.text;
    ctx.lineWidth = 2;
    circle(ctx, node.renderX, y, 11);
    ctx.stroke();
  }
  ctx.save();
  ctx.globalAlpha = 0.6;
  ctx.lineWidth = 2;
  ctx.strokeStyle = p.selectedNode === p.hoveredNode ? p.theme.selection : node.color;
  circle(ctx, node.renderX, y, 9);
  ctx.stroke();
  ctx.restore();
}

