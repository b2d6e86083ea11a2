// The commit graph view's controller. It is composed of one hook for each concern (rows, scroll,
// columns, selection, search, diffs, file history, and the actions on refs, commits and remotes),
// and returns them as one object, so that the view and its panels read a single controller.
//
// The page's stores and command hooks reach this controller as parameters, so the view can be
// wired to them (or to test doubles) without the controller knowing either.
//
// The hooks are called in this order because their effects run in it: a new repository raises
// its generation (with the remotes) before the file filter reads it, a new graph clears the
// selection before a branch chosen in the side bar selects its commit and before the diff of the
// selection is asked for, and an action asked for by the tool rail runs last.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { BANNER_MS, all, bannerText } from "./actions";
import { nearListEnd, visibleRange, visibleRowsOf } from "./rows";
import type { VisibleRow } from "./types";
import type { GraphViewParams } from "./graphViewTypes";
import { useCommitActions } from "./useCommitActions";
import { useCommitDiff } from "./useCommitDiff";
import { useFileHistory } from "./useFileHistory";
import { useGraphColumns } from "./useGraphColumns";
import { keepView, keptView } from "./keptViews";
import { useGraphRows } from "./useGraphRows";
import { useGraphScroll } from "./useGraphScroll";
import { useGraphSearch } from "./useGraphSearch";
import { useGraphSelection } from "./useGraphSelection";
import { useRefActions } from "./useRefActions";
import { useRemoteActions } from "./useRemoteActions";

export type {
  BranchListLike,
  CommitMenuState,
  FileViewMode,
  GraphViewParams,
  MenuAt,
  MergePreviewState,
  PendingGitAction,
  TagOps,
  ToolName,
} from "./graphViewTypes";
export { IGNORE_WHITESPACE_KEY } from "./useCommitDiff";
export { HISTORY_LIMIT } from "./useFileHistory";

export function useGraphView(p: GraphViewParams) {
  const { graph, ops, reload } = p;
  // Effects read the operations through a ref: a caller that builds a new operations object on
  // every render must not make them reload.
  const opsRef = useRef(ops);
  opsRef.current = ops;
  // raised on every change of repository, with the remotes' reload; the file filter drops an
  // answer given under an older value
  const repoGen = useRef(0);
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const overlayRef = useRef<HTMLCanvasElement | null>(null);
  const currentBranchName = p.branches?.current ?? null;
  const dpr = p.devicePixelRatio ?? (typeof window !== "undefined" ? window.devicePixelRatio || 1 : 1);

  // ---- banner ----
  const [errorMessage, setErrorMessage] = useState<string | null>(null);
  const showBanner = useCallback((text: string | null | undefined) => {
    const shown = bannerText(text);
    if (shown) setErrorMessage(shown);
  }, []);
  useEffect(() => {
    showBanner(p.opsError);
  }, [p.opsError, showBanner]);
  useEffect(() => {
    if (!errorMessage) return;
    const timer = setTimeout(() => setErrorMessage(null), BANNER_MS);
    return () => clearTimeout(timer);
  }, [errorMessage]);

  const reloadBranchesGraph = useCallback(() => all(reload.branches(), reload.graph()), [reload]);
  const reloadAll = useCallback(() => all(reload.branches(), reload.graph(), reload.status()), [reload]);

  const rows = useGraphRows(graph, p.status);
  const { setRemotes, runGitAction, ...remote } = useRemoteActions(p, {
    opsRef,
    repoGen,
    currentBranchName,
    showBanner,
    setErrorMessage,
    reloadAll,
    reloadBranchesGraph,
  });
  const { scrollToRow, ...scroll } = useGraphScroll(rows.rowOffset);
  // the next step of a long history, asked for as the view nears the end of the loaded rows; and
  // again when a step arrives whose rows do not reach past the view (collapsed merges hide them)
  const { scrollPosition, viewHeight } = scroll;
  const { totalHeight } = rows;
  const hasMore = Boolean(graph?.has_more);
  const loadMore = p.loadMore;
  useEffect(() => {
    if (!hasMore || !loadMore) return;
    const check = () => {
      if (nearListEnd(scrollPosition.get(), viewHeight, totalHeight)) loadMore();
    };
    check();
    return scrollPosition.subscribe(check);
  }, [hasMore, loadMore, scrollPosition, viewHeight, totalHeight]);
  const columns = useGraphColumns(rows.layout, rows.pendingChanges !== null, scroll.scrollRef);
  const { selectCommit, selectionGen, setSelectedFileDiff, setSelectedFilePath, ...selection } = useGraphSelection(p, {
    layout: rows.layout,
    displayRows: rows.displayRows,
    maps: rows.rowMaps,
    headNodeIndex: rows.headNodeIndex,
    rowOffset: rows.rowOffset,
    scrollRef: scroll.scrollRef,
    viewHeight: scroll.viewHeight,
    scrollToRow,
  });
  const search = useGraphSearch(p, { opsRef, repoGen, displayRows: rows.displayRows, scrollToRow, selectCommit });

  // The view of this repository as its tab left it: kept when the view goes (the tab is left),
  // given back once when the first graph of the repository is there again.
  const leaving = useRef<{ oid: string | null }>({ oid: null });
  leaving.current.oid = selection.selectedNode !== null ? (graph?.nodes[selection.selectedNode]?.oid ?? null) : null;
  const repoId = p.repoId;
  const scrollStore = scroll.scrollPosition;
  useEffect(() => {
    if (!repoId) return;
    const state = leaving.current;
    return () => keepView(repoId, { scrollTop: scrollStore.get(), selectedOid: state.oid });
  }, [repoId, scrollStore]);
  const givenBack = useRef(false);
  useEffect(() => {
    if (givenBack.current || !graph || !repoId) return;
    givenBack.current = true;
    const view = keptView(repoId);
    if (!view) return;
    const index = view.selectedOid ? graph.nodes.findIndex((n) => n.oid === view.selectedOid) : -1;
    if (index >= 0) selectCommit(index);
    // after the rows are laid out at their full height
    requestAnimationFrame(() => {
      const el = scroll.scrollRef.current;
      if (el) el.scrollTop = view.scrollTop;
    });
  }, [graph]); // eslint-disable-line react-hooks/exhaustive-deps
  const diff = useCommitDiff(p, {
    opsRef,
    selectedNode: selection.selectedNode,
    compareNode: selection.compareNode,
    selectedStash: selection.selectedStash,
    selectedFilePath: selection.selectedFilePath,
    setSelectedFileDiff,
    setSelectedFilePath,
    selectionGen,
  });
  const files = useFileHistory(p);
  const refs = useRefActions(p, {
    currentBranchName,
    remotes: remote.remotes,
    setRemotes,
    setSelectedStash: selection.setSelectedStash,
    setSelectedFileDiff,
    reloadAll,
    reloadBranchesGraph,
  });
  const commits = useCommitActions(p, {
    showBanner,
    headNodeIndex: rows.headNodeIndex,
    headAncestors: rows.headAncestors,
    selectedNode: selection.selectedNode,
    selectedCommit: diff.selectedCommit,
    selectCommit,
    setCompareNode: selection.setCompareNode,
    setSelectedFileDiff,
    reloadBranchesGraph,
  });

  // an action asked for by the tool rail or a shortcut
  useEffect(() => {
    const action = p.pendingGitAction;
    if (!action) return;
    p.clearPendingGitAction?.();
    runGitAction(action);
  }, [p.pendingGitAction]); // eslint-disable-line react-hooks/exhaustive-deps

  return {
    ...scroll,
    // the search and the author box look at the loaded rows only: the toolbar says so and offers
    // the next step while there is more
    hasMore,
    loadMore,
    loadedCommitCount: graph?.nodes.length ?? 0,
    canvasRef,
    overlayRef,
    errorMessage,
    setErrorMessage,
    currentBranchName,
    dpr,
    ...rows,
    ...columns,
    ...selection,
    ...search,
    ...diff,
    ...files,
    ...refs,
    ...commits,
    ...remote,
  };
}

export type GraphViewController = ReturnType<typeof useGraphView>;

// The scroll position and the rows of the virtual window around it; a component that calls this
// is rendered again on every scroll frame, alone.
export function useVisibleWindow(v: Pick<GraphViewController, "scrollPosition" | "viewHeight" | "totalRowCount" | "rowOffset" | "displayRows">): {
  scrollTop: number;
  visibleRows: VisibleRow[];
} {
  const { scrollPosition: store, viewHeight, totalRowCount, rowOffset, displayRows } = v;
  const scrollTop = useSyncExternalStore(store.subscribe, store.get, store.get);
  const range = useMemo(
    () => visibleRange(scrollTop, viewHeight, totalRowCount, rowOffset),
    [scrollTop, viewHeight, totalRowCount, rowOffset],
  );
  const visibleRows = useMemo(() => visibleRowsOf(displayRows, range), [displayRows, range]);
  return { scrollTop, visibleRows };
}
