// Paints the commit graph on the two canvases that the view places over the graph column: the
// main canvas (lanes, edges, nodes, stashes, working tree) and the hover overlay. Both canvases
// cover only the rows around the scroll position; they move with it and are repainted, so their
// size stays that of the view whatever the length of the history.
import { useLayoutEffect, useMemo, type RefObject } from "react";
import {
  DEFAULT_GRAPH_THEME,
  EdgeIndex,
  backingScale,
  beginWindow,
  canvasWindow,
  paintGraph,
  paintOverlay,
  type CanvasWindow,
  type GraphTheme,
} from "./draw";
import { rowMaps, type RowMaps } from "./rows";
import type { CommitGraph, DisplayRow, GraphLayout, PendingChanges } from "./types";

export interface GraphCanvasProps {
  canvasRef: RefObject<HTMLCanvasElement | null>;
  overlayRef: RefObject<HTMLCanvasElement | null>;
  layout: GraphLayout | null;
  graph: CommitGraph | null;
  hoveredNode: number | null;
  selectedNode: number | null;
  selectedStash: number | null;
  graphColWidth: number;
  graphCanvasWidth: number;
  showGraph: boolean;
  pendingChanges: PendingChanges | null;
  rowOffset: number;
  totalRowCount: number;
  displayRows: readonly DisplayRow[];
  // the view's maps of `displayRows`, when it has them: a second pass over every row is not free
  rowMaps?: RowMaps;
  dpr: number;
  // the scroll area's vertical position and height, and the graph's sideways scroll
  scrollTop: number;
  viewHeight: number;
  graphScrollX: number;
  theme?: GraphTheme;
}

const EMPTY: CanvasWindow = { left: 0, top: 0, width: 0, height: 0 };

// Sets the element's place and size; the backing store is reallocated only when its pixel size
// changes, which would otherwise clear it and cost an allocation on every scroll frame.
function fit(canvas: HTMLCanvasElement, win: CanvasWindow, dpr: number): { scale: number; w: number; h: number } {
  const scale = backingScale(win, dpr);
  const w = Math.round(win.width * scale);
  const h = Math.round(win.height * scale);
  if (canvas.width !== w) canvas.width = w;
  if (canvas.height !== h) canvas.height = h;
  const style = canvas.style;
  const top = `${win.top}px`;
  if (style.top !== top) style.top = top;
  const width = `${win.width}px`;
  if (style.width !== width) style.width = width;
  const height = `${win.height}px`;
  if (style.height !== height) style.height = height;
  return { scale, w, h };
}

export function GraphCanvas(props: GraphCanvasProps): null {
  const {
    canvasRef,
    overlayRef,
    layout,
    graph,
    hoveredNode,
    selectedNode,
    selectedStash,
    graphColWidth,
    graphCanvasWidth,
    showGraph,
    pendingChanges,
    rowOffset,
    totalRowCount,
    displayRows,
    rowMaps: givenMaps,
    dpr,
    scrollTop,
    viewHeight,
    graphScrollX,
    theme = DEFAULT_GRAPH_THEME,
  } = props;

  const maps = useMemo(() => givenMaps ?? rowMaps(displayRows), [givenMaps, displayRows]);
  const edges = useMemo(
    () => (layout ? new EdgeIndex(layout.edges, maps, rowOffset) : null),
    [layout, maps, rowOffset],
  );
  const drawable = Boolean(layout && showGraph && layout.nodes.length > 0 && graph);
  const win = useMemo(
    () =>
      drawable
        ? canvasWindow({
            scrollTop,
            viewHeight,
            totalRows: totalRowCount,
            rowOffset,
            scrollX: graphScrollX,
            graphColWidth,
            graphCanvasWidth,
          })
        : EMPTY,
    [drawable, scrollTop, viewHeight, totalRowCount, rowOffset, graphScrollX, graphColWidth, graphCanvasWidth],
  );
  const headNodeIndex = useMemo(() => {
    if (!layout) return null;
    const i = layout.nodes.findIndex((n) => n.branches.some((b) => b.is_head));
    return i < 0 ? null : i;
  }, [layout]);

  // main canvas: everything but the hover
  useLayoutEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    const { scale, w, h } = fit(canvas, win, dpr);
    const ctx = canvas.getContext("2d");
    if (!ctx || !layout || !edges || win.width === 0 || win.height === 0) return;
    beginWindow(ctx, win, scale, w, h);
    paintGraph(ctx, win, {
      layout,
      rows: displayRows,
      maps,
      edges,
      stashes: graph?.stashes ?? [],
      rowOffset,
      selectedNode,
      selectedStash,
      hasPendingChanges: pendingChanges !== null,
      headNodeIndex,
      theme,
    });
  }, [canvasRef, win, dpr, layout, edges, displayRows, maps, graph, rowOffset, selectedNode, selectedStash, pendingChanges, headNodeIndex, theme]);

  // overlay: repainted alone when the pointer moves between rows
  useLayoutEffect(() => {
    const canvas = overlayRef.current;
    if (!canvas) return;
    const { scale, w, h } = fit(canvas, win, dpr);
    const ctx = canvas.getContext("2d");
    if (!ctx) return;
    beginWindow(ctx, win, scale, w, h);
    if (!layout || win.width === 0 || win.height === 0) return;
    paintOverlay(ctx, { layout, maps, rowOffset, hoveredNode, selectedNode, theme });
  }, [overlayRef, win, dpr, layout, maps, rowOffset, hoveredNode, selectedNode, theme]);

  return null;
}
