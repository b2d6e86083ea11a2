// What the file menu opens: a file's blame, with the walk back through the parents of its lines
// and forth again, the file's history and the history of a range of its lines, and the file's
// full path to copy.
import { useCallback, useState } from "react";
import { EMPTY_BLAME_NAV, blameNavMove, blameNavPush, ifSupported, type BlameNav } from "./actions";
import type { GraphViewParams, MenuAt } from "./graphViewTypes";

export const HISTORY_LIMIT = 100;

export function useFileHistory(p: GraphViewParams) {
  const { repoId, ops, invoke } = p;
  const [fileContext, setFileContext] = useState<MenuAt<{ path: string }> | null>(null);
  const [fileBlame, setFileBlame] = useState<unknown | null>(null);
  const [blameLoading, setBlameLoading] = useState(false);
  const [fileHistory, setFileHistory] = useState<unknown | null>(null);
  // how many commits the history shown asked for: a full answer may have stopped at that bound
  const [historyLimit, setHistoryLimit] = useState(HISTORY_LIMIT);
  const [historyLoading, setHistoryLoading] = useState(false);
  const [rangeHistory, setRangeHistory] = useState<{ startLine: number; endLine: number; entries: unknown; limit: number } | null>(null);
  const [rangeHistoryLoading, setRangeHistoryLoading] = useState(false);
  const [blameFilePath, setBlameFilePath] = useState<string | null>(null);
  const [blameCommit, setBlameCommit] = useState<string | null>(null);
  const [blameNav, setBlameNav] = useState<BlameNav>(EMPTY_BLAME_NAV);

  // a blame opened from the menu starts a new walk; one reached by walking keeps it
  const showBlameAt = useCallback(
    async (path: string, commit: string | null, newWalk = false) => {
      if (!repoId || !ops.getFileBlame) return;
      setBlameLoading(true);
      setBlameFilePath(path);
      setBlameCommit(commit);
      if (newWalk) setBlameNav(EMPTY_BLAME_NAV);
      const blame = await ops.getFileBlame(repoId, path, commit);
      setFileBlame(blame ?? null);
      setBlameLoading(false);
    },
    [repoId, ops],
  );
  const handleViewBlame = useCallback((path: string, commit: string | null) => showBlameAt(path, commit, true), [showBlameAt]);
  const handleViewHistory = useCallback(
    async (path: string, limit = HISTORY_LIMIT) => {
      if (!repoId || !ops.getFileHistory) return;
      setHistoryLoading(true);
      setBlameFilePath(path);
      const history = await ops.getFileHistory(repoId, path, limit);
      // a failed "more" keeps the commits already shown
      if (history || limit === HISTORY_LIMIT) {
        setFileHistory(history ?? null);
        setHistoryLimit(limit);
      }
      setHistoryLoading(false);
    },
    [repoId, ops],
  );
  const handleMoreHistory = useCallback(() => {
    if (blameFilePath) void handleViewHistory(blameFilePath, historyLimit + HISTORY_LIMIT);
  }, [blameFilePath, historyLimit, handleViewHistory]);
  const handleViewHistoryForRange = useCallback(
    async (startLine: number, endLine: number, limit = HISTORY_LIMIT) => {
      if (!repoId || !blameFilePath || !ops.getFileHistoryForRange) return;
      setRangeHistoryLoading(true);
      const entries = await ops.getFileHistoryForRange(repoId, blameFilePath, startLine, endLine, limit);
      if (entries || limit === HISTORY_LIMIT) setRangeHistory(entries ? { startLine, endLine, entries, limit } : null);
      setRangeHistoryLoading(false);
    },
    [repoId, blameFilePath, ops],
  );
  const handleMoreRangeHistory = useCallback(() => {
    if (rangeHistory) void handleViewHistoryForRange(rangeHistory.startLine, rangeHistory.endLine, rangeHistory.limit + HISTORY_LIMIT);
  }, [rangeHistory, handleViewHistoryForRange]);
  const handleCloseBlameHistory = useCallback(() => {
    setFileBlame(null);
    setFileHistory(null);
    setBlameFilePath(null);
    setBlameCommit(null);
    setBlameNav(EMPTY_BLAME_NAV);
  }, []);
  const handleCloseRangeHistory = useCallback(() => setRangeHistory(null), []);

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

  return {
    fileContext,
    setFileContext,
    fileBlame,
    blameLoading,
    fileHistory,
    historyLimit,
    historyLoading,
    rangeHistory,
    rangeHistoryLoading,
    blameFilePath,
    blameCommit,
    blameNav,
    canBlameNavBack: blameNav.position > 0,
    canBlameNavForward: blameNav.position >= 0 && blameNav.position < blameNav.entries.length - 1,
    blameCurrentLabel: blameNav.position >= 0 ? blameNav.entries[blameNav.position].label : null,
    handleViewBlame: ifSupported(ops.getFileBlame, handleViewBlame),
    handleViewHistory: ifSupported(ops.getFileHistory, handleViewHistory),
    handleViewHistoryForRange: ifSupported(ops.getFileHistoryForRange, handleViewHistoryForRange),
    handleMoreHistory,
    handleMoreRangeHistory,
    handleCloseBlameHistory,
    handleCloseRangeHistory,
    handleBlameGoBack: ifSupported(ops.getCommitParent, handleBlameGoBack),
    handleBlameNavBack: () => moveBlame(-1),
    handleBlameNavForward: () => moveBlame(1),
    handleCopyFilePath,
  };
}
