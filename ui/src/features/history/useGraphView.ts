// State and behaviour of the commit graph view: rows and their virtual window, selection and
// comparison, collapsed merges, search and filters, column layout, diffs, blame and history, and
// the Git actions behind the toolbar, badges, menus and dialogs.
//
// The page's stores and command hooks reach this controller as parameters, so the view can be
// wired to them (or to test doubles) without the controller knowing either.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type KeyboardEvent, type MouseEvent, type WheelEvent } from "react";
import { flushSync } from "react-dom";
import { scrollPosition } from "./scrollPosition";
import {
  BANNER_MS,
  EMPTY_BLAME_NAV,
  FETCH_FAILED,
  MISSING_UPSTREAM,
  bannerText,
  blameNavMove,
  blameNavPush,
  defaultRemoteOf,
  isNonFastForward,
  oidsOf,
  pullFailedText,
  runCheckout,
  storylineBaseBranch,
  succeeded,
  type BlameNav,
  type GraphOps,
  type Invoke,
  type RemoteInfo,
  type ResetMode,
} from "./actions";
import { BRANCH_COL, DETAIL_PANEL, GRAPH_COL, ROW_HEIGHT, computeGraphLayout, graphViewConfig } from "./layout";
import { detectRemoteService, type RemoteService } from "./names";
import {
  DEFAULT_VIEW_HEIGHT,
  ancestorsOfHead,
  buildDisplayRows,
  centredScrollTop,
  graphCanvasWidthOf,
  hasActiveFilters as filtersActive,
  headNodeIndexOf,
  hiddenByCollapsedMerges,
  matchRows,
  pendingChangesOf,
  recentCommitMessages,
  rowMaps,
  scrollToReveal,
  stepMatch,
  uniqueAuthors,
  visibleRange,
  visibleRowsOf,
  widenedGraphColumn,
} from "./rows";
import {
  DEFAULT_COLUMNS,
  EMPTY_FILTERS,
  type ColumnSettings,
  type CommitFilters,
  type CommitGraph,
  type DisplayRow,
  type GraphLayout,
  type GraphNode,
  type SignatureInfo,
  type StashNode,
  type StatusSummary,
  type VisibleRow,
} from "./types";

export const IGNORE_WHITESPACE_KEY = "sarovel_diff_ignore_whitespace";
export const HISTORY_LIMIT = 100;
const FILE_FILTER_DEBOUNCE_MS = 400;

export type PendingGitAction = "fetch" | "pull" | "push";
export type FileViewMode = "list" | "tree";
export type ToolName = "conflicts" | "pull-requests" | "settings";

export interface BranchListLike {
  local: { name: string }[];
  remote: { name: string }[];
  current?: string | null;
}

export interface TagOps {
  createTag?(repoId: string, tagName: string, commitOid: string, message: string | null): Promise<unknown>;
  pushTag?(repoId: string, tagName: string, remoteName: string): Promise<boolean>;
  deleteTag?(repoId: string, tagName: string): Promise<boolean>;
  deleteRemoteTag?(repoId: string, tagName: string, remoteName: string): Promise<boolean>;
}

export interface GraphViewParams {
  repoId: string | null;
  graph: CommitGraph | null;
  status: StatusSummary | null;
  branches: BranchListLike | null;
  gitConfig: { auto_stash_on_checkout: boolean; auto_pull_on_checkout: boolean } | null;
  profileId: string | null;
  ops: GraphOps;
  // the repository hook's latest failure text, shown in the banner
  opsError?: string | null;
  tagOps?: TagOps;
  invoke: Invoke;
  reload: {
    graph(): Promise<void> | void;
    status(): Promise<void> | void;
    branches(): Promise<void> | void;
    tags?(): Promise<void> | void;
    remoteTagNames?(): Promise<void> | void;
  };
  notifyError(title: string, message: string): void;
  copyText(text: string): Promise<boolean> | void;
  openTool?(tool: ToolName, page?: string): void;
  setOperation?(message: string | null): void;
  setPrFilterBranch?(branch: string): void;
  selectedBranchName?: string | null;
  clearSelectedBranch?(): void;
  pendingGitAction?: PendingGitAction | null;
  clearPendingGitAction?(): void;
  storage?: { read(key: string): string | null; write(key: string, value: string): void };
  devicePixelRatio?: number;
}

export interface MenuAt<T> {
  item: T;
  x: number;
  y: number;
}

export interface CommitMenuState {
  commit: GraphNode;
  row: number;
  x: number;
  y: number;
  isAncestor: boolean;
  isHead: boolean;
}

export interface MergePreviewState {
  branch: string;
  loading: boolean;
  prediction: unknown | null;
}

function pointOf(e: { clientX: number; clientY: number }): { x: number; y: number } {
  return { x: e.clientX, y: e.clientY };
}

async function all(...loads: (Promise<void> | void | undefined)[]): Promise<void> {
  await Promise.all(loads);
}

export function useGraphView(p: GraphViewParams) {
  const { repoId, graph, ops, invoke, reload } = p;
  // Effects read the operations through a ref: a caller that builds a new operations object on
  // every render must not make them reload.
  const opsRef = useRef(ops);
  opsRef.current = ops;

  // ---- selection and layout state ----
  const [selectedNode, setSelectedNode] = useState<number | null>(null);
  const [compareNode, setCompareNode] = useState<number | null>(null);
  const [selectedStash, setSelectedStash] = useState<number | null>(null);
  const [hoveredNode, setHoveredNode] = useState<number | null>(null);
  // the loaded diff carries the selection it belongs to, so a render between a selection change and
  // its load never shows the previous commit's files under the new commit
  const [loadedDiff, setLoadedDiff] = useState<{ key: string; diff: unknown } | null>(null);
  const [selectedFileDiff, setSelectedFileDiff] = useState<unknown | null>(null);
  const [selectedFilePath, setSelectedFilePath] = useState<string | null>(null);
  const [ignoreWhitespace, setIgnoreWhitespaceState] = useState<boolean>(
    () => p.storage?.read(IGNORE_WHITESPACE_KEY) === "true",
  );
  const [fileViewMode, setFileViewMode] = useState<FileViewMode>("list");
  const [detailWidth, setDetailWidth] = useState<number>(DETAIL_PANEL.initial);
  const [branchColWidth, setBranchColWidth] = useState<number>(BRANCH_COL.initial);
  const [graphColWidth, setGraphColWidth] = useState<number>(GRAPH_COL.initial);
  const [graphScrollX, setGraphScrollX] = useState(0);
  const [columnSettings, setColumnSettings] = useState<ColumnSettings>(DEFAULT_COLUMNS);
  const [showColumnMenu, setShowColumnMenu] = useState(false);
  const [collapsedMerges, setCollapsedMerges] = useState<Set<string>>(() => new Set());
  const [commitFilters, setCommitFilters] = useState<CommitFilters>(EMPTY_FILTERS);
  const [currentMatchIndex, setCurrentMatchIndex] = useState(0);
  const [fileFilterOids, setFileFilterOids] = useState<Set<string> | null>(null);
  const [errorMessage, setErrorMessage] = useState<string | null>(null);
  const [signature, setSignature] = useState<{ oid: string; info: SignatureInfo } | null>(null);
  const [scrollStore] = useState(() => scrollPosition(0));
  const [viewHeight, setViewHeight] = useState(DEFAULT_VIEW_HEIGHT);

  // ---- menus and dialogs ----
  const [branchContext, setBranchContext] = useState<MenuAt<{ branches: GraphNode["branches"]; commit: GraphNode }> | null>(null);
  const [commitContext, setCommitContext] = useState<CommitMenuState | null>(null);
  const [stashContext, setStashContext] = useState<MenuAt<StashNode> | null>(null);
  const [tagContext, setTagContext] = useState<MenuAt<{ name: string; is_annotated: boolean }> | null>(null);
  const [fileContext, setFileContext] = useState<MenuAt<{ path: string }> | null>(null);
  const [stashFilePicker, setStashFilePicker] = useState<number | null>(null);
  const [editCommitDialogState, setEditCommitDialogState] = useState<{ shortOid: string; message: string } | null>(null);
  const [editCommitSaving, setEditCommitSaving] = useState(false);
  const [createTagCommitOid, setCreateTagCommitOid] = useState<string | null>(null);
  const [createBranchFromCommitOid, setCreateBranchFromCommitOid] = useState<string | null>(null);
  const [deleteCommitConfirm, setDeleteCommitConfirm] = useState(false);
  const [showPushDialog, setShowPushDialog] = useState(false);
  const [showPullDialog, setShowPullDialog] = useState(false);
  const [showForceConfirm, setShowForceConfirm] = useState(false);
  const [pendingPushRemote, setPendingPushRemote] = useState<string | null>(null);
  const [showSmartSquash, setShowSmartSquash] = useState(false);
  const [mergePreview, setMergePreview] = useState<MergePreviewState | null>(null);
  const [branchStoryline, setBranchStoryline] = useState<{ branchName: string; baseBranch: string; text: string } | null>(null);
  const [storylineError, setStorylineError] = useState<string | null>(null);
  const [commitExplanation, setCommitExplanation] = useState<string | null>(null);
  const [browseTreeOid, setBrowseTreeOid] = useState<string | null>(null);

  // ---- push and pull ----
  const [remotes, setRemotes] = useState<RemoteInfo[]>([]);
  const [defaultRemote, setDefaultRemote] = useState<string | null>(null);
  const [outgoingCommits, setOutgoingCommits] = useState<unknown[]>([]);
  const [outgoingLoading, setOutgoingLoading] = useState(false);
  const [pushLoading, setPushLoading] = useState(false);
  const [pushError, setPushError] = useState<string | null>(null);
  const [pullLoading, setPullLoading] = useState(false);
  const [pullError, setPullError] = useState<string | null>(null);

  // ---- blame and history ----
  const [fileBlame, setFileBlame] = useState<unknown | null>(null);
  const [blameLoading, setBlameLoading] = useState(false);
  const [fileHistory, setFileHistory] = useState<unknown | null>(null);
  const [historyLoading, setHistoryLoading] = useState(false);
  const [rangeHistory, setRangeHistory] = useState<{ startLine: number; endLine: number; entries: unknown } | null>(null);
  const [rangeHistoryLoading, setRangeHistoryLoading] = useState(false);
  const [blameFilePath, setBlameFilePath] = useState<string | null>(null);
  const [blameCommit, setBlameCommit] = useState<string | null>(null);
  const [blameNav, setBlameNav] = useState<BlameNav>(EMPTY_BLAME_NAV);

  const scrollRef = useRef<HTMLDivElement | null>(null);
  const containerRef = useRef<HTMLDivElement | null>(null);
  const canvasRef = useRef<HTMLCanvasElement | null>(null);
  const overlayRef = useRef<HTMLCanvasElement | null>(null);
  // raised by every change of what the diff panel shows; a load that finishes under an older
  // value is dropped
  const selectionGen = useRef(0);
  const repoGen = useRef(0);
  const fileDiffGen = useRef(0);

  // ---- derived values ----
  const pendingChanges = useMemo(() => pendingChangesOf(p.status), [p.status]);
  const rowOffset = pendingChanges ? 1 : 0;
  const layout: GraphLayout | null = useMemo(
    () => (graph ? computeGraphLayout(graph, graphViewConfig(pendingChanges !== null)) : null),
    [graph, pendingChanges !== null],
  );
  const hidden = useMemo(
    () => (graph ? hiddenByCollapsedMerges(graph, collapsedMerges) : new Set<string>()),
    [graph, collapsedMerges],
  );
  const displayRows: DisplayRow[] = useMemo(() => (graph ? buildDisplayRows(graph, hidden) : []), [graph, hidden]);
  const maps = useMemo(() => rowMaps(displayRows), [displayRows]);
  const totalRowCount = displayRows.length;
  const totalHeight = (totalRowCount + rowOffset) * ROW_HEIGHT;
  const headNodeIndex = useMemo(() => headNodeIndexOf(graph), [graph]);
  const headAncestors = useMemo(() => ancestorsOfHead(graph), [graph]);
  const graphCanvasWidth = graphCanvasWidthOf(layout?.laneCount ?? 1, graphColWidth);
  const graphNeedsScroll = graphCanvasWidth > graphColWidth;
  const authors = useMemo(() => uniqueAuthors(graph?.nodes ?? []), [graph]);
  const recentMessages = useMemo(() => recentCommitMessages(graph?.nodes ?? []), [graph]);
  const hasActiveFilters = filtersActive(commitFilters);
  const matchedRowIndices = useMemo(
    () => matchRows(displayRows, commitFilters, fileFilterOids),
    [displayRows, commitFilters, fileFilterOids],
  );
  const matchedRowSet = useMemo(() => new Set(matchedRowIndices), [matchedRowIndices]);
  const baseSelected = selectedNode !== null ? (graph?.nodes[selectedNode] ?? null) : null;
  const selectedCommit: GraphNode | null =
    baseSelected && signature && signature.oid === baseSelected.oid ? { ...baseSelected, signature: signature.info } : baseSelected;
  const compareCommit = compareNode !== null ? (graph?.nodes[compareNode] ?? null) : null;
  const isCompareMode = selectedCommit !== null && compareCommit !== null;
  const selectedStashData = selectedStash !== null ? (graph?.stashes.find((s) => s.index === selectedStash) ?? null) : null;
  const currentBranchName = p.branches?.current ?? null;
  const remoteServiceMap = useMemo(
    () => new Map<string, RemoteService>(remotes.map((r) => [r.name, detectRemoteService(r.url)])),
    [remotes],
  );
  const dpr = p.devicePixelRatio ?? (typeof window !== "undefined" ? window.devicePixelRatio || 1 : 1);

  // ---- banner ----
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

  // ---- repository changes: remotes ----
  useEffect(() => {
    repoGen.current += 1;
    const gen = repoGen.current;
    setRemotes([]);
    const getRemotes = opsRef.current.getRemotes;
    if (!repoId || !getRemotes) return;
    void getRemotes(repoId).then((list) => {
      if (repoGen.current === gen) setRemotes(list ?? []);
    });
  }, [repoId]);

  // ---- a new graph clears the selection and may widen the graph column ----
  useEffect(() => {
    selectionGen.current += 1;
    setSelectedNode(null);
    setCompareNode(null);
    setSelectedStash(null);
    setHoveredNode(null);
    setSelectedFileDiff(null);
    setSelectedFilePath(null);
  }, [graph]);
  useEffect(() => {
    if (!layout) return;
    setGraphColWidth((w) => widenedGraphColumn(layout.laneCount, pendingChanges !== null, w, GRAPH_COL.max));
  }, [layout]); // eslint-disable-line react-hooks/exhaustive-deps

  // ---- scrolling ----
  const pendingScroll = useRef<number | null>(null);
  const scrollFrame = useRef<number | null>(null);
  const handleScroll = useCallback(() => {
    const el = scrollRef.current;
    if (!el) return;
    pendingScroll.current = el.scrollTop;
    if (scrollFrame.current !== null) return;
    // Committed inside the frame that paints the new position: left to React's scheduler, the
    // rows and the canvas came a frame after the scroll, and a fast scroll showed empty bands.
    scrollFrame.current = requestAnimationFrame(() => {
      scrollFrame.current = null;
      const top = pendingScroll.current;
      if (top !== null) flushSync(() => scrollStore.set(top));
    });
  }, [scrollStore]);
  useEffect(
    () => () => {
      if (scrollFrame.current !== null) cancelAnimationFrame(scrollFrame.current);
    },
    [],
  );
  // The scroll area comes and goes with the file views that replace the table; each new one is
  // measured and its position taken over.
  const resizeObserver = useRef<ResizeObserver | null>(null);
  const setScrollElement = useCallback((el: HTMLDivElement | null) => {
    scrollRef.current = el;
    resizeObserver.current?.disconnect();
    resizeObserver.current = null;
    if (!el) return;
    scrollStore.set(el.scrollTop);
    setViewHeight(el.clientHeight || DEFAULT_VIEW_HEIGHT);
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setViewHeight(el.clientHeight || DEFAULT_VIEW_HEIGHT));
    observer.observe(el);
    resizeObserver.current = observer;
  }, [scrollStore]);
  useEffect(() => () => resizeObserver.current?.disconnect(), []);

  const scrollToRow = useCallback(
    (displayRow: number, smooth = false) => {
      const el = scrollRef.current;
      if (!el) return;
      const top = centredScrollTop(displayRow, el.clientHeight || viewHeight, rowOffset);
      if (smooth && typeof el.scrollTo === "function") el.scrollTo({ top, behavior: "smooth" });
      else el.scrollTop = top;
    },
    [rowOffset, viewHeight],
  );

  // the selected row stays in view
  useEffect(() => {
    if (selectedNode === null) return;
    const row = maps.nodeRow.get(selectedNode);
    const el = scrollRef.current;
    if (row === undefined || !el) return;
    const top = scrollToReveal(row, el.scrollTop, el.clientHeight || viewHeight, rowOffset);
    if (top !== null) el.scrollTop = top;
  }, [selectedNode]); // eslint-disable-line react-hooks/exhaustive-deps

  const selectCommit = useCallback((index: number | null) => {
    setSelectedNode(index);
    setCompareNode(null);
    setSelectedStash(null);
  }, []);

  const goToHead = useCallback(() => {
    if (headNodeIndex === null) return;
    const row = maps.nodeRow.get(headNodeIndex);
    if (row !== undefined) scrollToRow(row, true);
    selectCommit(headNodeIndex);
  }, [headNodeIndex, maps, scrollToRow, selectCommit]);

  const handleNavigateToCommit = useCallback(
    (oid: string) => {
      if (!graph) return;
      const index = graph.nodes.findIndex((n) => n.oid === oid);
      if (index < 0) return;
      const row = maps.nodeRow.get(index);
      if (row !== undefined) scrollToRow(row);
      selectCommit(index);
    },
    [graph, maps, scrollToRow, selectCommit],
  );

  // a branch chosen in the side bar
  useEffect(() => {
    const name = p.selectedBranchName;
    if (!name || !graph) return;
    const index = graph.nodes.findIndex((n) => n.branches.some((b) => b.name === name));
    if (index >= 0) {
      const row = maps.nodeRow.get(index);
      if (row !== undefined) scrollToRow(row);
      selectCommit(index);
    }
    p.clearSelectedBranch?.();
  }, [p.selectedBranchName, graph]); // eslint-disable-line react-hooks/exhaustive-deps

  const handleRowClick = useCallback(
    (row: DisplayRow, event?: { ctrlKey?: boolean; metaKey?: boolean }) => {
      if (!repoId) return;
      if (row.type === "commit") {
        if ((event?.ctrlKey || event?.metaKey) && selectedNode !== null && selectedNode !== row.index) {
          setCompareNode(row.index);
          return;
        }
        selectCommit(row.index);
      } else {
        setSelectedStash(row.index);
        setSelectedNode(null);
        setCompareNode(null);
      }
    },
    [repoId, selectedNode, selectCommit],
  );

  // the commit row next to the selection, skipping stash rows and hidden commits
  const stepCommit = useCallback(
    (direction: 1 | -1): number | null => {
      const commitRows = displayRows.filter((r) => r.type === "commit");
      if (commitRows.length === 0) return null;
      if (selectedNode === null) return commitRows[0].index;
      const at = commitRows.findIndex((r) => r.index === selectedNode);
      const next = Math.max(0, Math.min(commitRows.length - 1, (at < 0 ? 0 : at) + direction));
      return commitRows[next].index;
    },
    [displayRows, selectedNode],
  );

  const handleKeyDown = useCallback(
    (e: KeyboardEvent | { key: string; preventDefault(): void; ctrlKey?: boolean; metaKey?: boolean; altKey?: boolean }) => {
      if (!repoId) return;
      if (e.key === "F5") {
        e.preventDefault();
        void all(reload.status(), reload.graph());
        return;
      }
      if (!layout) return;
      if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        e.preventDefault();
        const next = stepCommit(e.key === "ArrowDown" ? 1 : -1);
        if (next !== null) selectCommit(next);
      } else if (e.key === "Escape") {
        selectCommit(null);
      } else if ((e.key === "h" || e.key === "H") && !e.ctrlKey && !e.metaKey && !e.altKey) {
        e.preventDefault();
        goToHead();
      }
    },
    [repoId, layout, reload, stepCommit, selectCommit, goToHead],
  );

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

  // ---- search and filters ----
  useEffect(() => {
    setFileFilterOids(null);
    const path = commitFilters.filePath;
    const getCommitsForFile = opsRef.current.getCommitsForFile;
    if (!path || !repoId || !getCommitsForFile) return;
    const gen = repoGen.current;
    let cancelled = false;
    const timer = setTimeout(() => {
      void getCommitsForFile(repoId, path, Math.max(graph?.nodes.length ?? 0, 1000)).then((list) => {
        if (!cancelled && repoGen.current === gen) setFileFilterOids(oidsOf(list));
      });
    }, FILE_FILTER_DEBOUNCE_MS);
    return () => {
      cancelled = true;
      clearTimeout(timer);
    };
  }, [commitFilters.filePath, repoId]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => setCurrentMatchIndex(0), [matchedRowIndices]);

  const navigateToMatch = useCallback(
    (direction: "next" | "prev") => {
      if (matchedRowIndices.length === 0) return;
      const next = stepMatch(currentMatchIndex, matchedRowIndices.length, direction);
      setCurrentMatchIndex(next);
      const rowIndex = matchedRowIndices[next];
      scrollToRow(rowIndex);
      const row = displayRows[rowIndex];
      if (row?.type === "commit") selectCommit(row.index);
    },
    [matchedRowIndices, currentMatchIndex, scrollToRow, displayRows, selectCommit],
  );

  // ---- columns and panels ----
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
  useEffect(() => {
    if (!showColumnMenu) return;
    const close = () => setShowColumnMenu(false);
    const timer = setTimeout(() => window.addEventListener("mousedown", close), 0);
    return () => {
      clearTimeout(timer);
      window.removeEventListener("mousedown", close);
    };
  }, [showColumnMenu]);

  const toggleMergeCollapse = useCallback((oid: string) => {
    setCollapsedMerges((set) => {
      const next = new Set(set);
      if (next.has(oid)) next.delete(oid);
      else next.add(oid);
      return next;
    });
  }, []);

  const setIgnoreWhitespace = useCallback(
    (value: boolean) => {
      setIgnoreWhitespaceState(value);
      p.storage?.write(IGNORE_WHITESPACE_KEY, value ? "true" : "false");
    },
    [p.storage],
  );

  // ---- diffs ----
  const diffKey = useMemo(() => {
    if (!repoId || !graph) return null;
    const ops = opsRef.current;
    if (selectedStash !== null) return ops.getStashDiff ? `${repoId}|stash|${selectedStash}` : null;
    if (selectedNode === null) return null;
    const sel = graph.nodes[selectedNode];
    const cmp = compareNode !== null ? graph.nodes[compareNode] : null;
    if (!sel) return null;
    if (cmp) return ops.diffBetweenCommits ? `${repoId}|between|${sel.oid}|${cmp.oid}` : null;
    return ops.getCommitDiff ? `${repoId}|commit|${sel.oid}` : null;
  }, [repoId, graph, selectedNode, compareNode, selectedStash]);
  const commitDiff = diffKey !== null && loadedDiff?.key === diffKey ? loadedDiff.diff : null;
  const commitDiffLoading = diffKey !== null && loadedDiff?.key !== diffKey;
  useEffect(() => {
    selectionGen.current += 1;
    const gen = selectionGen.current;
    setSelectedFileDiff(null);
    setSelectedFilePath(null);
    if (!repoId || !graph || diffKey === null) return;
    const ops = opsRef.current;
    let load: Promise<unknown> | undefined;
    if (selectedStash !== null) load = ops.getStashDiff?.(repoId, selectedStash);
    else if (selectedNode !== null) {
      const sel = graph.nodes[selectedNode];
      const cmp = compareNode !== null ? graph.nodes[compareNode] : null;
      if (sel && cmp) load = ops.diffBetweenCommits?.(repoId, sel.oid, cmp.oid);
      else if (sel) load = ops.getCommitDiff?.(repoId, sel.oid);
    }
    if (!load) return;
    void load.then((diff) => {
      if (selectionGen.current !== gen) return;
      setLoadedDiff({ key: diffKey, diff: diff ?? null });
    });
  }, [repoId, graph, selectedNode, compareNode, selectedStash, diffKey]);

  // a signed commit's signature is checked afresh
  useEffect(() => {
    setSignature(null);
    const verify = opsRef.current.verifyCommitSignature;
    if (!repoId || !baseSelected?.signature || !verify) return;
    const oid = baseSelected.oid;
    const gen = selectionGen.current;
    void verify(repoId, oid).then((info) => {
      if (selectionGen.current === gen && info && typeof info === "object") setSignature({ oid, info: info as SignatureInfo });
    });
  }, [repoId, baseSelected]);

  const loadFileDiff = useCallback(
    async (path: string, ignoreWs: boolean) => {
      if (!repoId || !graph) return;
      fileDiffGen.current += 1;
      const gen = fileDiffGen.current;
      const selGen = selectionGen.current;
      let diff: unknown = null;
      if (selectedStash !== null && ops.getStashFileDiff) diff = await ops.getStashFileDiff(repoId, selectedStash, path, ignoreWs);
      else if (isCompareMode && ops.getFileDiffBetweenCommits)
        diff = await ops.getFileDiffBetweenCommits(repoId, selectedCommit!.oid, compareCommit!.oid, path, ignoreWs);
      else if (selectedCommit && ops.getFileDiff) diff = await ops.getFileDiff(repoId, selectedCommit.oid, path, ignoreWs);
      if (fileDiffGen.current !== gen || selectionGen.current !== selGen) return;
      setSelectedFilePath(path);
      setSelectedFileDiff(diff ?? null);
    },
    [repoId, graph, selectedStash, isCompareMode, selectedCommit, compareCommit, ops],
  );
  const handleFileClick = useCallback((file: { path: string }) => void loadFileDiff(file.path, ignoreWhitespace), [
    loadFileDiff,
    ignoreWhitespace,
  ]);
  useEffect(() => {
    if (selectedFilePath) void loadFileDiff(selectedFilePath, ignoreWhitespace);
  }, [ignoreWhitespace]); // eslint-disable-line react-hooks/exhaustive-deps
  const closeFileDiff = useCallback(() => {
    fileDiffGen.current += 1;
    setSelectedFileDiff(null);
    setSelectedFilePath(null);
  }, []);

  // ---- blame and history ----
  const handleViewBlame = useCallback(
    async (path: string, commit: string | null) => {
      if (!repoId || !ops.getFileBlame) return;
      setBlameLoading(true);
      setBlameFilePath(path);
      setBlameCommit(commit);
      setBlameNav(EMPTY_BLAME_NAV);
      const blame = await ops.getFileBlame(repoId, path, commit);
      setFileBlame(blame ?? null);
      setBlameLoading(false);
    },
    [repoId, ops],
  );
  const handleViewHistory = useCallback(
    async (path: string) => {
      if (!repoId || !ops.getFileHistory) return;
      setHistoryLoading(true);
      setBlameFilePath(path);
      const history = await ops.getFileHistory(repoId, path, HISTORY_LIMIT);
      setFileHistory(history ?? null);
      setHistoryLoading(false);
    },
    [repoId, ops],
  );
  const handleViewHistoryForRange = useCallback(
    async (startLine: number, endLine: number) => {
      if (!repoId || !blameFilePath || !ops.getFileHistoryForRange) return;
      setRangeHistoryLoading(true);
      const entries = await ops.getFileHistoryForRange(repoId, blameFilePath, startLine, endLine, HISTORY_LIMIT);
      setRangeHistory(entries ? { startLine, endLine, entries } : null);
      setRangeHistoryLoading(false);
    },
    [repoId, blameFilePath, ops],
  );
  const handleCloseBlameHistory = useCallback(() => {
    setFileBlame(null);
    setFileHistory(null);
    setBlameFilePath(null);
    setBlameCommit(null);
    setBlameNav(EMPTY_BLAME_NAV);
  }, []);
  const handleCloseRangeHistory = useCallback(() => setRangeHistory(null), []);

  const showBlameAt = useCallback(
    async (path: string, commit: string | null) => {
      if (!repoId || !ops.getFileBlame) return;
      setBlameLoading(true);
      setBlameFilePath(path);
      setBlameCommit(commit);
      const blame = await ops.getFileBlame(repoId, path, commit);
      setFileBlame(blame ?? null);
      setBlameLoading(false);
    },
    [repoId, ops],
  );
  const handleBlameGoBack = useCallback(
    async (lineCommit: string) => {
      if (!repoId || !blameFilePath || !ops.getCommitParent) return;
      const parent = await ops.getCommitParent(repoId, lineCommit);
      const parentOid = typeof parent === "string" ? parent : parent?.oid;
      if (!parentOid) return;
      const start = { filePath: blameFilePath, commitOid: blameCommit, label: blameCommit ? blameCommit.slice(0, 7) : "HEAD" };
      setBlameNav((nav) => blameNavPush(nav, start, { filePath: blameFilePath, commitOid: parentOid, label: parentOid.slice(0, 7) }));
      await showBlameAt(blameFilePath, parentOid);
    },
    [repoId, blameFilePath, blameCommit, ops, showBlameAt],
  );
  const moveBlame = useCallback(
    (step: -1 | 1) => {
      const next = blameNavMove(blameNav, step);
      if (next === blameNav) return;
      setBlameNav(next);
      const entry = next.entries[next.position];
      void showBlameAt(entry.filePath, entry.commitOid);
    },
    [blameNav, showBlameAt],
  );
  const canBlameNavBack = blameNav.position > 0;
  const canBlameNavForward = blameNav.position >= 0 && blameNav.position < blameNav.entries.length - 1;
  const blameCurrentLabel = blameNav.position >= 0 ? blameNav.entries[blameNav.position].label : null;

  const handleCopyFilePath = useCallback(
    async (relativePath: string) => {
      if (!repoId) return;
      let text = relativePath;
      try {
        text = await invoke<string>("get_file_full_path", { repoId, relativePath });
      } catch {
        text = relativePath;
      }
      await p.copyText(text);
    },
    [repoId, invoke, p.copyText], // eslint-disable-line react-hooks/exhaustive-deps
  );

  const handleExplainCommit = useCallback(async () => {
    if (!repoId || !selectedCommit) return;
    try {
      setCommitExplanation(await invoke<string>("explain_commit", { repoId, commitOid: selectedCommit.oid }));
    } catch {
      setCommitExplanation(null);
    }
  }, [repoId, selectedCommit, invoke]);

  const handleViewStoryline = useCallback(
    async (branchName: string) => {
      if (!repoId) return;
      const baseBranch = storylineBaseBranch(p.branches?.local ?? []);
      setStorylineError(null);
      try {
        const text = await invoke<string>("generate_branch_storyline", { repoId, branchName, baseBranch });
        setBranchStoryline({ branchName, baseBranch, text });
      } catch (e) {
        setStorylineError(typeof e === "string" ? e : e instanceof Error ? e.message : String(e));
      }
    },
    [repoId, invoke, p.branches],
  );

  // ---- branch actions ----
  const reloadBranchesGraph = useCallback(() => all(reload.branches(), reload.graph()), [reload]);
  const reloadAll = useCallback(() => all(reload.branches(), reload.graph(), reload.status()), [reload]);

  const handleBranchCheckout = useCallback(
    async (branch: string) => {
      if (!repoId) return;
      await runCheckout(
        {
          repoId,
          profileId: p.profileId,
          currentBranch: currentBranchName,
          autoStash: p.gitConfig?.auto_stash_on_checkout ?? false,
          autoPull: p.gitConfig?.auto_pull_on_checkout ?? false,
          remotes,
          ops,
          invoke,
          notifyError: p.notifyError,
          reload: reloadAll,
        },
        branch,
      );
    },
    [repoId, p.profileId, currentBranchName, p.gitConfig, remotes, ops, invoke, p.notifyError, reloadAll],
  );

  const handleCreateBranchFrom = useCallback(
    async (name: string, source: string) => {
      if (!repoId || !ops.createBranchFrom) return;
      if (await ops.createBranchFrom(repoId, name, source)) await reloadBranchesGraph();
    },
    [repoId, ops, reloadBranchesGraph],
  );
  const handleDeleteBranch = useCallback(
    async (name: string, isRemote: boolean) => {
      if (!repoId || !ops.deleteBranch) return;
      if (await ops.deleteBranch(repoId, name, isRemote)) await reloadBranchesGraph();
    },
    [repoId, ops, reloadBranchesGraph],
  );
  const handleRenameBranch = useCallback(
    async (oldName: string, newName: string) => {
      if (!repoId || !ops.renameBranch) return;
      if (await ops.renameBranch(repoId, oldName, newName)) await reloadBranchesGraph();
    },
    [repoId, ops, reloadBranchesGraph],
  );
  const handleSetUpstream = useCallback(
    async (branch: string, remote: string) => {
      if (!repoId || !ops.setBranchUpstream) return;
      if (await ops.setBranchUpstream(repoId, branch, remote)) await reload.branches();
    },
    [repoId, ops, reload],
  );
  const handleLoadRemotes = useCallback(async () => {
    if (!repoId || !ops.getRemotes) return;
    setRemotes((await ops.getRemotes(repoId)) ?? []);
  }, [repoId, ops]);
  const handleCopyBranchName = useCallback((name: string) => void p.copyText(name), [p.copyText]); // eslint-disable-line react-hooks/exhaustive-deps
  const handleViewPr = useCallback(
    (branch: string) => {
      p.setPrFilterBranch?.(branch);
      p.openTool?.("pull-requests");
    },
    [p.setPrFilterBranch, p.openTool], // eslint-disable-line react-hooks/exhaustive-deps
  );

  const runMerge = useCallback(
    async (branch: string) => {
      if (!repoId || !ops.mergeBranch) return;
      const result = await ops.mergeBranch(repoId, branch);
      await reloadAll();
      if (!succeeded(result)) p.openTool?.("conflicts");
    },
    [repoId, ops, reloadAll, p.openTool], // eslint-disable-line react-hooks/exhaustive-deps
  );
  const handleMergeBranch = useCallback(
    async (branch: string) => {
      if (!repoId || !ops.mergeBranch) return;
      setMergePreview({ branch, loading: true, prediction: null });
      const prediction = ops.predictMergeConflicts ? await ops.predictMergeConflicts(repoId, branch) : null;
      if (prediction) {
        setMergePreview({ branch, loading: false, prediction });
        return;
      }
      setMergePreview(null);
      await runMerge(branch);
    },
    [repoId, ops, runMerge],
  );
  const handleMergeConfirm = useCallback(async () => {
    if (!mergePreview) return;
    setMergePreview({ ...mergePreview, loading: true });
    await runMerge(mergePreview.branch);
    setMergePreview(null);
  }, [mergePreview, runMerge]);
  const handleMergeCancel = useCallback(() => setMergePreview(null), []);

  const handleRebaseBranch = useCallback(
    async (onto: string) => {
      if (!repoId || !ops.rebaseBranch) return;
      const result = await ops.rebaseBranch(repoId, onto);
      await reloadAll();
      if (!succeeded(result)) p.openTool?.("conflicts");
    },
    [repoId, ops, reloadAll, p.openTool], // eslint-disable-line react-hooks/exhaustive-deps
  );

  // ---- stash actions ----
  const clearStashSelection = useCallback(() => {
    setSelectedStash(null);
    setSelectedFileDiff(null);
  }, []);
  const handleApplyStash = useCallback(
    async (index: number) => {
      if (!repoId || !ops.applyStash) return;
      await ops.applyStash(repoId, index);
      await all(reload.graph(), reload.status());
    },
    [repoId, ops, reload],
  );
  const handlePopStash = useCallback(
    async (index: number) => {
      if (!repoId || !ops.popStash) return;
      if (await ops.popStash(repoId, index)) clearStashSelection();
      await all(reload.graph(), reload.status());
    },
    [repoId, ops, reload, clearStashSelection],
  );
  const handleDropStash = useCallback(
    async (index: number) => {
      if (!repoId || !ops.dropStash) return;
      if (await ops.dropStash(repoId, index)) {
        clearStashSelection();
        await reload.graph();
      }
    },
    [repoId, ops, reload, clearStashSelection],
  );
  const handleRenameStash = useCallback(
    async (index: number, message: string) => {
      if (!repoId || !ops.renameStash) return;
      await ops.renameStash(repoId, index, message);
      await reload.graph();
    },
    [repoId, ops, reload],
  );
  const handleOpenStashFilePicker = useCallback((index: number) => setStashFilePicker(index), []);
  const handleApplyStashFiles = useCallback(
    async (index: number, files: string[]) => {
      if (!repoId || !ops.applyStashFiles) return;
      if (await ops.applyStashFiles(repoId, index, files)) {
        setStashFilePicker(null);
        await reload.status();
      }
    },
    [repoId, ops, reload],
  );

  // ---- tag actions ----
  const reloadTags = useCallback(() => all(reload.tags?.(), reload.remoteTagNames?.(), reload.graph()), [reload]);
  const handlePushTag = useCallback(
    async (tag: string, remote: string) => {
      if (!repoId || !p.tagOps?.pushTag) return;
      if (await p.tagOps.pushTag(repoId, tag, remote)) {
        p.setOperation?.(`Pushed tag ${tag} to ${remote}`);
        await reloadTags();
        p.setOperation?.(null);
      }
    },
    [repoId, p.tagOps, p.setOperation, reloadTags], // eslint-disable-line react-hooks/exhaustive-deps
  );
  const handleDeleteLocalTag = useCallback(
    async (tag: string) => {
      if (!repoId || !p.tagOps?.deleteTag) return;
      if (await p.tagOps.deleteTag(repoId, tag)) await reloadTags();
    },
    [repoId, p.tagOps, reloadTags],
  );
  const handleDeleteRemoteTag = useCallback(
    async (tag: string, remote: string) => {
      if (!repoId || !p.tagOps?.deleteRemoteTag) return;
      if (await p.tagOps.deleteRemoteTag(repoId, tag, remote)) await reloadTags();
    },
    [repoId, p.tagOps, reloadTags],
  );

  // ---- commit actions ----
  const handleCommitContextMenu = useCallback(
    (e: { clientX: number; clientY: number; preventDefault?(): void }, commit: GraphNode, row: number) => {
      e.preventDefault?.();
      if (!repoId) return;
      const headOid = headNodeIndex !== null ? graph?.nodes[headNodeIndex]?.oid : undefined;
      const isHead = commit.oid === headOid;
      setCommitContext({
        commit,
        row,
        ...pointOf(e),
        isHead,
        // a reset moves the current branch back along its own history only
        isAncestor: !isHead && headAncestors.has(commit.oid),
      });
    },
    [repoId, headNodeIndex, graph, headAncestors],
  );
  const closeCommitMenu = useCallback(() => setCommitContext(null), []);
  const handleBranchContextMenu = useCallback(
    (e: { clientX: number; clientY: number; preventDefault?(): void }, commit: GraphNode, branches: GraphNode["branches"]) => {
      e.preventDefault?.();
      if (repoId) setBranchContext({ item: { branches, commit }, ...pointOf(e) });
    },
    [repoId],
  );
  const handleStashContextMenu = useCallback(
    (e: { clientX: number; clientY: number; preventDefault?(): void }, stash: StashNode) => {
      e.preventDefault?.();
      if (repoId) setStashContext({ item: stash, ...pointOf(e) });
    },
    [repoId],
  );
  const handleTagContextMenu = useCallback(
    (e: { clientX: number; clientY: number; preventDefault?(): void }, tag: { name: string; is_annotated: boolean }) => {
      e.preventDefault?.();
      if (repoId) setTagContext({ item: tag, ...pointOf(e) });
    },
    [repoId],
  );

  const handleResetToCommit = useCallback(
    async (oid: string, mode: ResetMode) => {
      closeCommitMenu();
      if (!repoId || !ops.resetToCommit) return;
      // the menu offers a reset only on the head's ancestors; a stale menu is held to the same rule
      if (!headAncestors.has(oid)) return;
      if (await ops.resetToCommit(repoId, oid, mode)) {
        selectCommit(null);
        await all(reload.graph(), reload.status(), reload.branches());
      }
    },
    [repoId, ops, headAncestors, reload, selectCommit, closeCommitMenu],
  );
  const handleCopyCommitHash = useCallback((oid: string) => void p.copyText(oid), [p.copyText]); // eslint-disable-line react-hooks/exhaustive-deps
  const handleCreateBranchFromCommit = useCallback((oid: string) => {
    setCommitContext(null);
    setCreateBranchFromCommitOid(oid);
  }, []);
  const handleConfirmCreateBranch = useCallback(
    async (name: string) => {
      const oid = createBranchFromCommitOid;
      setCreateBranchFromCommitOid(null);
      if (!repoId || !oid || !ops.createBranchFrom) return;
      if (await ops.createBranchFrom(repoId, name, oid)) await reloadBranchesGraph();
    },
    [repoId, createBranchFromCommitOid, ops, reloadBranchesGraph],
  );
  const handleCreateTagFromCommit = useCallback((oid: string) => {
    setCommitContext(null);
    setCreateTagCommitOid(oid);
  }, []);
  const openEditMessage = useCallback((commit: GraphNode | null) => {
    setCommitContext(null);
    if (commit) setEditCommitDialogState({ shortOid: commit.short_oid, message: commit.message });
  }, []);
  const handleEditCommitMessage = useCallback(() => openEditMessage(commitContext?.commit ?? null), [commitContext, openEditMessage]);
  const handleToolbarEditMessage = useCallback(
    (oid: string) => {
      if (selectedCommit && selectedCommit.oid === oid) openEditMessage(selectedCommit);
    },
    [selectedCommit, openEditMessage],
  );
  const handleSaveCommitMessage = useCallback(
    async (text: string) => {
      if (!repoId || !ops.editCommitMessage) return;
      setEditCommitSaving(true);
      const result = await ops.editCommitMessage(repoId, text);
      setEditCommitSaving(false);
      if (succeeded(result)) {
        setEditCommitDialogState(null);
        await all(reload.graph(), reload.status());
      }
    },
    [repoId, ops, reload],
  );
  const handleDeleteCommit = useCallback(() => {
    setCommitContext(null);
    setDeleteCommitConfirm(true);
  }, []);
  const handleConfirmDeleteCommit = useCallback(async () => {
    setDeleteCommitConfirm(false);
    if (!repoId || !ops.deleteHeadCommit) return;
    if (await ops.deleteHeadCommit(repoId)) {
      selectCommit(null);
      await all(reload.graph(), reload.status(), reload.branches());
    }
  }, [repoId, ops, reload, selectCommit]);

  const pickOrRevert = useCallback(
    async (run: ((repoId: string, oid: string) => Promise<unknown>) | undefined, oid: string) => {
      closeCommitMenu();
      if (!repoId || !run) return;
      const result = await run(repoId, oid);
      if (succeeded(result)) await all(reload.graph(), reload.status(), reload.branches());
      else await reload.status();
    },
    [repoId, reload, closeCommitMenu],
  );
  const handleCherryPick = useCallback((oid: string) => pickOrRevert(ops.cherryPick, oid), [pickOrRevert, ops]);
  const handleRevertCommit = useCallback((oid: string) => pickOrRevert(ops.revertCommit, oid), [pickOrRevert, ops]);

  const handleCreatePatch = useCallback(
    async (oid: string) => {
      closeCommitMenu();
      if (repoId && ops.createPatch) await ops.createPatch(repoId, oid, oid.slice(0, 7));
    },
    [repoId, ops, closeCommitMenu],
  );
  const handleCreatePatchRange = useCallback(
    async (oid: string) => {
      closeCommitMenu();
      if (repoId && ops.createPatchRange) await ops.createPatchRange(repoId, oid);
    },
    [repoId, ops, closeCommitMenu],
  );
  const handleApplyPatch = useCallback(async () => {
    if (!repoId || !ops.applyPatch) return;
    if (succeeded(await ops.applyPatch(repoId))) await all(reload.graph(), reload.status());
  }, [repoId, ops, reload]);
  const handleBrowseFiles = useCallback((oid: string) => {
    setCommitContext(null);
    setBrowseTreeOid(oid);
  }, []);
  const handleCloseBrowseTree = useCallback(() => setBrowseTreeOid(null), []);
  const handleCompareWith = useCallback(
    (oid: string) => {
      setCommitContext(null);
      if (!graph) return;
      const index = graph.nodes.findIndex((n) => n.oid === oid);
      if (index < 0) return;
      if (selectedNode === null) selectCommit(index);
      else if (selectedNode !== index) setCompareNode(index);
    },
    [graph, selectedNode, selectCommit],
  );
  const handleClearCompare = useCallback(() => {
    setCompareNode(null);
    setSelectedFileDiff(null);
  }, []);
  const handleCreateFixup = useCallback(
    async (oid: string) => {
      closeCommitMenu();
      const target = graph?.nodes.find((n) => n.oid === oid);
      if (!repoId || !target || !ops.createFixupCommit) return;
      if (succeeded(await ops.createFixupCommit(repoId, target.message))) await all(reload.graph(), reload.status());
    },
    [repoId, graph, ops, reload, closeCommitMenu],
  );
  const handleFixupAndSquash = useCallback(
    async (oid: string) => {
      closeCommitMenu();
      const target = graph?.nodes.find((n) => n.oid === oid);
      if (!repoId || !target || !ops.createFixupCommit || !ops.autosquashRebase) return;
      if (!succeeded(await ops.createFixupCommit(repoId, target.message))) return;
      if (succeeded(await ops.autosquashRebase(repoId, oid))) await all(reload.graph(), reload.status(), reload.branches());
    },
    [repoId, graph, ops, reload, closeCommitMenu],
  );

  // ---- push, pull, fetch ----
  const loadRemotesAndUpstream = useCallback(async () => {
    if (!repoId) return { list: [] as RemoteInfo[], remote: null as string | null };
    const list = ops.getRemotes ? ((await ops.getRemotes(repoId)) ?? []) : [];
    const upstream = currentBranchName && ops.getBranchUpstream ? await ops.getBranchUpstream(repoId, currentBranchName) : null;
    setRemotes(list);
    const remote = defaultRemoteOf(upstream, list);
    setDefaultRemote(remote);
    return { list, remote };
  }, [repoId, ops, currentBranchName]);

  const handleOpenPushDialog = useCallback(async () => {
    if (!repoId || !ops.pushBranch) return;
    setPushError(null);
    setShowForceConfirm(false);
    setPendingPushRemote(null);
    setShowPushDialog(true);
    if (currentBranchName && ops.getOutgoingCommits) {
      setOutgoingLoading(true);
      void ops.getOutgoingCommits(repoId, currentBranchName).then((list) => {
        setOutgoingCommits(list ?? []);
        setOutgoingLoading(false);
      });
    } else setOutgoingCommits([]);
    await loadRemotesAndUpstream();
  }, [repoId, ops, currentBranchName, loadRemotesAndUpstream]);

  const handlePushConfirm = useCallback(
    async (remote: string, force = false, forceWithLease = false) => {
      if (!repoId || !currentBranchName || !ops.pushBranch) return;
      setPushError(null);
      setShowForceConfirm(false);
      setPushLoading(true);
      const result = await ops.pushBranch(repoId, currentBranchName, remote, p.profileId, force, forceWithLease);
      setPushLoading(false);
      if (result.success) {
        setShowPushDialog(false);
        setPushError(null);
        setPendingPushRemote(null);
        await reloadBranchesGraph();
        return;
      }
      if (!force && !forceWithLease && isNonFastForward(result.error)) {
        setPendingPushRemote(remote);
        setShowForceConfirm(true);
      }
      setPushError(result.error ?? "Push failed");
    },
    [repoId, currentBranchName, ops, p.profileId, reloadBranchesGraph],
  );
  const handleForceConfirm = useCallback(
    async (useLease: boolean) => {
      if (!pendingPushRemote) return;
      await handlePushConfirm(pendingPushRemote, !useLease, useLease);
    },
    [pendingPushRemote, handlePushConfirm],
  );
  const handlePushCancel = useCallback(() => {
    if (pushLoading) return;
    setShowPushDialog(false);
    setShowForceConfirm(false);
    setPendingPushRemote(null);
    setPushError(null);
  }, [pushLoading]);

  const pullFrom = useCallback(
    async (remote: string): Promise<boolean> => {
      if (!repoId || !currentBranchName || !ops.pullBranch) return false;
      setPullLoading(true);
      const ok = await ops.pullBranch(repoId, currentBranchName, remote, p.profileId);
      setPullLoading(false);
      if (ok) await reloadAll();
      return ok;
    },
    [repoId, currentBranchName, ops, p.profileId, reloadAll],
  );

  const handleOpenPullDialog = useCallback(async () => {
    if (!repoId || !ops.pullBranch) return;
    setPullError(null);
    const { list, remote } = await loadRemotesAndUpstream();
    if (list.length <= 1) {
      if (!remote) {
        showBanner(MISSING_UPSTREAM);
        return;
      }
      await pullFrom(remote);
      return;
    }
    setShowPullDialog(true);
  }, [repoId, ops, loadRemotesAndUpstream, pullFrom, showBanner]);

  const handlePullConfirm = useCallback(
    async (remote: string) => {
      setPullError(null);
      if (await pullFrom(remote)) setShowPullDialog(false);
      else setPullError(pullFailedText(remote));
    },
    [pullFrom],
  );
  const handlePullAll = useCallback(async () => {
    if (!repoId || !ops.fetchAllRemotes) return;
    setPullError(null);
    setPullLoading(true);
    const fetched = await ops.fetchAllRemotes(repoId, p.profileId);
    setPullLoading(false);
    if (!fetched || fetched.length === 0) {
      setPullError(FETCH_FAILED);
      return;
    }
    const upstream = currentBranchName && ops.getBranchUpstream ? await ops.getBranchUpstream(repoId, currentBranchName) : null;
    const remote = upstream?.remote_name;
    if (!remote) {
      setPullError(MISSING_UPSTREAM);
      return;
    }
    if (await pullFrom(remote)) setShowPullDialog(false);
    else setPullError(pullFailedText(remote));
  }, [repoId, ops, p.profileId, currentBranchName, pullFrom]);
  const handlePullCancel = useCallback(() => {
    if (pullLoading) return;
    setShowPullDialog(false);
    setPullError(null);
  }, [pullLoading]);

  const handleFetch = useCallback(async () => {
    if (!repoId || !ops.fetchAllRemotes) return;
    setErrorMessage(null);
    const fetched = await ops.fetchAllRemotes(repoId, p.profileId);
    if (!fetched || fetched.length === 0) {
      setErrorMessage(FETCH_FAILED);
      return;
    }
    await all(reload.branches(), reload.graph(), reload.status(), reload.remoteTagNames?.());
  }, [repoId, ops, p.profileId, reload]);

  const handleOpenRemotes = useCallback(() => p.openTool?.("settings", "remotes"), [p.openTool]); // eslint-disable-line react-hooks/exhaustive-deps

  // an action asked for by the tool rail or a shortcut
  useEffect(() => {
    const action = p.pendingGitAction;
    if (!action) return;
    p.clearPendingGitAction?.();
    if (action === "fetch") void handleFetch();
    else if (action === "pull") void handleOpenPullDialog();
    else if (action === "push") void handleOpenPushDialog();
  }, [p.pendingGitAction]); // eslint-disable-line react-hooks/exhaustive-deps

  const has = <T,>(op: unknown, handler: T): T | undefined => (op ? handler : undefined);

  return {
    // refs for the view; the scroll area takes `setScrollElement` as its ref
    scrollRef,
    setScrollElement,
    containerRef,
    canvasRef,
    overlayRef,
    // state
    selectedNode,
    setSelectedNode,
    compareNode,
    setCompareNode,
    selectedStash,
    setSelectedStash,
    hoveredNode,
    setHoveredNode,
    layout,
    commitDiff,
    commitDiffLoading,
    selectedFileDiff,
    selectedFilePath,
    closeFileDiff,
    ignoreWhitespace,
    setIgnoreWhitespace,
    fileViewMode,
    setFileViewMode,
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
    collapsedMerges,
    commitFilters,
    setCommitFilters,
    currentMatchIndex,
    setCurrentMatchIndex,
    errorMessage,
    setErrorMessage,
    // the scroll position, read by the rows and the canvas through `useVisibleWindow`
    scrollPosition: scrollStore,
    viewHeight,
    // menus and dialogs
    branchContext,
    setBranchContext,
    commitContext,
    setCommitContext,
    stashContext,
    setStashContext,
    tagContext,
    setTagContext,
    fileContext,
    setFileContext,
    stashFilePicker,
    setStashFilePicker,
    editCommitDialogState,
    setEditCommitDialogState,
    editCommitSaving,
    createTagCommitOid,
    setCreateTagCommitOid,
    createBranchFromCommitOid,
    setCreateBranchFromCommitOid,
    deleteCommitConfirm,
    setDeleteCommitConfirm,
    showPushDialog,
    showPullDialog,
    showForceConfirm,
    pendingPushRemote,
    showSmartSquash,
    setShowSmartSquash,
    mergePreview,
    branchStoryline,
    setBranchStoryline,
    storylineError,
    commitExplanation,
    setCommitExplanation,
    browseTreeOid,
    // push and pull
    remotes,
    defaultRemote,
    outgoingCommits,
    outgoingLoading,
    pushLoading,
    pushError,
    pullLoading,
    pullError,
    // blame and history
    fileBlame,
    blameLoading,
    fileHistory,
    historyLoading,
    rangeHistory,
    rangeHistoryLoading,
    blameFilePath,
    blameCommit,
    blameNav,
    canBlameNavBack,
    canBlameNavForward,
    blameCurrentLabel,
    // derived
    pendingChanges,
    rowOffset,
    displayRows,
    rowMaps: maps,
    totalRowCount,
    totalHeight,
    headNodeIndex,
    headAncestors,
    graphCanvasWidth,
    graphNeedsScroll,
    uniqueAuthors: authors,
    recentCommitMessages: recentMessages,
    hasActiveFilters,
    matchedRowIndices,
    matchedRowSet,
    selectedCommit,
    compareCommit,
    isCompareMode,
    selectedStashData,
    currentBranchName,
    remoteServiceMap,
    dpr,
    // selection, keys, scrolling
    handleRowClick,
    handleKeyDown,
    goToHead,
    handleScroll,
    handleNavigateToCommit,
    handleGraphWheel,
    navigateToMatch,
    handleColumnResizeStart,
    handleDetailMouseDown,
    toggleColumnSetting,
    toggleMergeCollapse,
    // diffs, blame, history
    handleFileClick,
    handleViewBlame: has(ops.getFileBlame, handleViewBlame),
    handleViewHistory: has(ops.getFileHistory, handleViewHistory),
    handleViewHistoryForRange: has(ops.getFileHistoryForRange, handleViewHistoryForRange),
    handleCloseBlameHistory,
    handleCloseRangeHistory,
    handleBlameGoBack: has(ops.getCommitParent, handleBlameGoBack),
    handleBlameNavBack: () => moveBlame(-1),
    handleBlameNavForward: () => moveBlame(1),
    handleCopyFilePath,
    handleExplainCommit,
    handleViewStoryline,
    // branches
    handleBranchContextMenu,
    handleBranchCheckout: has(ops.checkoutBranch, handleBranchCheckout),
    handleCreateBranchFrom: has(ops.createBranchFrom, handleCreateBranchFrom),
    handleDeleteBranch: has(ops.deleteBranch, handleDeleteBranch),
    handleRenameBranch: has(ops.renameBranch, handleRenameBranch),
    handleSetUpstream: has(ops.setBranchUpstream, handleSetUpstream),
    handleLoadRemotes: has(ops.getRemotes, handleLoadRemotes),
    handleCopyBranchName,
    handleViewPr: has(p.openTool, handleViewPr),
    handleMergeBranch: has(ops.mergeBranch, handleMergeBranch),
    handleMergeConfirm,
    handleMergeCancel,
    handleRebaseBranch: has(ops.rebaseBranch, handleRebaseBranch),
    // stashes
    handleStashContextMenu,
    handleApplyStash: has(ops.applyStash, handleApplyStash),
    handlePopStash: has(ops.popStash, handlePopStash),
    handleDropStash: has(ops.dropStash, handleDropStash),
    handleRenameStash: has(ops.renameStash, handleRenameStash),
    handleOpenStashFilePicker: has(ops.applyStashFiles, handleOpenStashFilePicker),
    handleApplyStashFiles: has(ops.applyStashFiles, handleApplyStashFiles),
    // tags
    handleTagContextMenu,
    handlePushTag: has(p.tagOps?.pushTag, handlePushTag),
    handleDeleteLocalTag: has(p.tagOps?.deleteTag, handleDeleteLocalTag),
    handleDeleteRemoteTag: has(p.tagOps?.deleteRemoteTag, handleDeleteRemoteTag),
    // commits
    handleCommitContextMenu,
    closeCommitMenu,
    handleResetToCommit: has(ops.resetToCommit, handleResetToCommit),
    handleCopyCommitHash,
    handleCreateBranchFromCommit: has(ops.createBranchFrom, handleCreateBranchFromCommit),
    handleConfirmCreateBranch,
    handleCreateTagFromCommit: has(p.tagOps?.createTag, handleCreateTagFromCommit),
    handleEditCommitMessage: has(ops.editCommitMessage, handleEditCommitMessage),
    handleToolbarEditMessage: has(ops.editCommitMessage, handleToolbarEditMessage),
    handleSaveCommitMessage,
    handleDeleteCommit: has(ops.deleteHeadCommit, handleDeleteCommit),
    handleConfirmDeleteCommit,
    handleCherryPick: has(ops.cherryPick, handleCherryPick),
    handleRevertCommit: has(ops.revertCommit, handleRevertCommit),
    handleCreatePatch: has(ops.createPatch, handleCreatePatch),
    handleCreatePatchRange: has(ops.createPatchRange, handleCreatePatchRange),
    handleApplyPatch: has(ops.applyPatch, handleApplyPatch),
    handleBrowseFiles,
    handleCloseBrowseTree,
    handleCompareWith,
    handleClearCompare,
    handleCreateFixup: has(ops.createFixupCommit, handleCreateFixup),
    handleFixupAndSquash: has(ops.createFixupCommit && ops.autosquashRebase, handleFixupAndSquash),
    // push, pull, fetch
    handleOpenPushDialog: has(ops.pushBranch, handleOpenPushDialog),
    handlePushConfirm,
    handleForceConfirm,
    handlePushCancel,
    handleOpenPullDialog: has(ops.pullBranch, handleOpenPullDialog),
    handlePullConfirm,
    handlePullAll: has(ops.fetchAllRemotes, handlePullAll),
    handlePullCancel,
    handleFetch: has(ops.fetchAllRemotes, handleFetch),
    handleOpenRemotes: has(p.openTool, handleOpenRemotes),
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
