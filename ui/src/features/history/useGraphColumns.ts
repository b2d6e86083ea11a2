// The widths of the branch and graph columns and of the details panel, the graph's sideways
// scroll, and which columns the table shows. A drag follows the pointer on the window, so that it
// goes on when the pointer leaves the handle. The widths handed out are the ones that fit the
// room the view reports (`setRoom`); the ones asked for stay as they were for when room comes back.
import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent, type RefObject, type WheelEvent } from "react";
import { useLayer } from "../../core/layers";
import { fitColumns } from "./columnFit";
import { BRANCH_COL, DETAIL_PANEL, GRAPH_COL } from "./layout";
import { graphCanvasWidthOf, widenedGraphColumn } from "./rows";
import { DEFAULT_COLUMNS, type ColumnSettings, type GraphLayout } from "./types";

export function useGraphColumns(layout: GraphLayout | null, hasPendingChanges: boolean, scrollRef: RefObject<HTMLDivElement>) {
  const containerRef = useRef<HTMLDivElement | null>(null);
  const [wantedDetail, setDetailWidth] = useState<number>(DETAIL_PANEL.initial);
  const [wantedBranch, setBranchColWidth] = useState<number>(BRANCH_COL.initial);
  const [wantedGraph, setGraphColWidth] = useState<number>(GRAPH_COL.initial);
  const [graphScrollX, setGraphScrollX] = useState(0);
  const [columnSettings, setColumnSettings] = useState<ColumnSettings>(DEFAULT_COLUMNS);
  const [showColumnMenu, setShowColumnMenu] = useState(false);
  const [room, setRoomState] = useState<{ width: number | null; details: boolean }>({ width: null, details: false });
  const setRoom = useCallback(
    (width: number | null, details: boolean) => setRoomState((r) => (r.width === width && r.details === details ? r : { width, details })),
    [],
  );
  const fit = useMemo(
    () =>
      fitColumns({
        room: room.width,
        branch: wantedBranch,
        graph: wantedGraph,
        detail: wantedDetail,
        showBranches: columnSettings.showBranches,
        showGraph: columnSettings.showGraph,
        showDetails: room.details,
      }),
    [room, wantedBranch, wantedGraph, wantedDetail, columnSettings.showBranches, columnSettings.showGraph],
  );
  const branchColWidth = fit.branch;
  const graphColWidth = fit.graph;
  const detailWidth = fit.detail;

  // a new graph may widen the graph column
  useEffect(() => {
    if (!layout) return;
    setGraphColWidth((w) => widenedGraphColumn(layout.laneCount, hasPendingChanges, w, GRAPH_COL.max));
  }, [layout]); // eslint-disable-line react-hooks/exhaustive-deps

  const graphCanvasWidth = graphCanvasWidthOf(layout?.laneCount ?? 1, graphColWidth);
  const graphNeedsScroll = graphCanvasWidth > graphColWidth;

  const handleGraphWheel = useCallback(
    (e: WheelEvent | { deltaX: number; deltaY: number; shiftKey: boolean; preventDefault(): void }) => {
      if (!graphNeedsScroll) return;
      const horizontal = Math.abs(e.deltaX) > Math.abs(e.deltaY);
      if (!horizontal && !e.shiftKey) return;
      e.preventDefault();
      const delta = horizontal ? e.deltaX : e.deltaY;
      setGraphScrollX((x) => Math.max(0, Math.min(graphCanvasWidth - graphColWidth, x + delta)));
    },
    [graphNeedsScroll, graphCanvasWidth, graphColWidth],
  );
  useEffect(() => {
    setGraphScrollX((x) => Math.max(0, Math.min(graphCanvasWidth - graphColWidth, x)));
  }, [graphCanvasWidth, graphColWidth]);

  const handleColumnResizeStart = useCallback(
    (column: "branch" | "graph", e: MouseEvent | { preventDefault(): void }) => {
      e.preventDefault();
      const left = scrollRef.current?.getBoundingClientRect().left ?? 0;
      const startBranch = branchColWidth;
      const move = (ev: globalThis.MouseEvent) => {
        if (column === "branch") {
          setBranchColWidth(Math.max(BRANCH_COL.min, Math.min(BRANCH_COL.max, ev.clientX - left)));
        } else {
          setGraphColWidth(Math.max(GRAPH_COL.min, Math.min(GRAPH_COL.max, ev.clientX - left - startBranch)));
        }
      };
      const up = () => {
        window.removeEventListener("mousemove", move);
        window.removeEventListener("mouseup", up);
      };
      window.addEventListener("mousemove", move);
      window.addEventListener("mouseup", up);
    },
    [branchColWidth],
  );

  const handleDetailMouseDown = useCallback((e: MouseEvent | { preventDefault(): void }) => {
    e.preventDefault();
    const box = containerRef.current?.getBoundingClientRect();
    if (!box) return;
    const max = Math.min(DETAIL_PANEL.max, Math.max(DETAIL_PANEL.min, box.width - 400));
    const move = (ev: globalThis.MouseEvent) =>
      setDetailWidth(Math.max(DETAIL_PANEL.min, Math.min(max, box.right - ev.clientX)));
    const up = () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
  }, []);

  const toggleColumnSetting = useCallback((key: keyof ColumnSettings) => {
    setColumnSettings((c) => ({ ...c, [key]: !c[key] }));
  }, []);
  // the open menu is a layer: Escape closes it before anything behind it
  const closeColumnMenu = useCallback(() => setShowColumnMenu(false), []);
  const columnMenuRef = useLayer(showColumnMenu, closeColumnMenu, "menu");
  useEffect(() => {
    if (!showColumnMenu) return;
    const close = () => setShowColumnMenu(false);
    const timer = setTimeout(() => window.addEventListener("mousedown", close), 0);
    return () => {
      clearTimeout(timer);
      window.removeEventListener("mousedown", close);
    };
  }, [showColumnMenu]);

  return {
    containerRef,
    detailWidth,
    setDetailWidth,
    branchColWidth,
    setBranchColWidth,
    graphColWidth,
    setGraphColWidth,
    graphScrollX,
    setGraphScrollX,
    columnSettings,
    setColumnSettings,
    showColumnMenu,
    setShowColumnMenu,
    columnMenuRef,
    graphCanvasWidth,
    graphNeedsScroll,
    handleGraphWheel,
    handleColumnResizeStart,
    handleDetailMouseDown,
    toggleColumnSetting,
    setRoom,
  };
}
