// The file views of the history view's centre (blame, the file's history, a range's history)
// and the file menu that opens them, over the graph view controller.
import { useCallback, useState } from "react";
import type { GraphViewController } from "../history/useGraphView";
import { asBlame, asHistory } from "./blame";
import { BlameView } from "./BlameView";
import { FileContextMenu } from "./FileContextMenu";
import { FileHistoryView } from "./FileHistoryView";
import styles from "./Blame.module.css";

export type FileViewMode = "blame" | "history" | "range" | null;

// Which of the file views is in front: the one opened last.
export function useFileViewMode() {
  const [mode, setMode] = useState<FileViewMode>(null);
  return { mode, setMode };
}

export function FileCentre({ v, mode, setMode }: { v: GraphViewController; mode: FileViewMode; setMode(m: FileViewMode): void }) {
  const close = useCallback(() => {
    v.handleCloseBlameHistory();
    v.handleCloseRangeHistory();
    setMode(null);
  }, [v, setMode]);
  const path = v.blameFilePath;
  // the file's blame at a commit of its history (null: at the current revision)
  const viewBlame = v.handleViewBlame;
  const blameAt =
    viewBlame && path
      ? (oid: string | null) => {
          setMode("blame");
          void viewBlame(path, oid);
        }
      : undefined;
  if (mode === "range") {
    const range = v.rangeHistory;
    const history = asHistory(range?.entries);
    if (history && range)
      return (
        <FileHistoryView
          history={history}
          rangeLabel={`Lineas ${range.startLine}–${range.endLine}`}
          loading={v.rangeHistoryLoading}
          limit={range.limit}
          onMore={v.handleMoreRangeHistory}
          onClose={() => {
            v.handleCloseRangeHistory();
            setMode("blame");
          }}
          onNavigateToCommit={v.handleNavigateToCommit}
          onViewBlameAtCommit={blameAt}
        />
      );
    if (v.rangeHistoryLoading) return <div data-testid="range-loading">Loading range history...</div>;
  }
  if (mode === "history") {
    const history = asHistory(v.fileHistory);
    if (history)
      return (
        <FileHistoryView
          history={history}
          loading={v.historyLoading}
          limit={v.historyLimit}
          onMore={v.handleMoreHistory}
          onClose={close}
          onViewBlame={blameAt && (() => blameAt(null))}
          onNavigateToCommit={v.handleNavigateToCommit}
          onViewBlameAtCommit={blameAt}
        />
      );
    if (v.historyLoading) return <div>Loading history…</div>;
  }
  if (mode === "blame" || mode === "range") {
    const blame = asBlame(v.fileBlame);
    if (blame)
      return (
        <BlameView
          blame={blame}
          revisionLabel={v.blameCurrentLabel ?? (v.blameCommit ? v.blameCommit.slice(0, 7) : null)}
          canGoBack={v.canBlameNavBack}
          canGoForward={v.canBlameNavForward}
          loading={v.blameLoading}
          onClose={close}
          onViewHistory={
            v.handleViewHistory && path
              ? () => {
                  setMode("history");
                  void v.handleViewHistory!(path);
                }
              : undefined
          }
          onNavigateToCommit={v.handleNavigateToCommit}
          onBlameBeforeCommit={v.handleBlameGoBack ? (oid) => void v.handleBlameGoBack!(oid) : undefined}
          onBack={v.handleBlameNavBack}
          onForward={v.handleBlameNavForward}
          onViewHistoryForRange={
            v.handleViewHistoryForRange
              ? (start, end) => {
                  setMode("range");
                  void v.handleViewHistoryForRange!(start, end);
                }
              : undefined
          }
        />
      );
    if (v.blameLoading) return <div>Loading blame…</div>;
  }
  // A view that was refused (a binary file, a damaged history) leaves its reason in the error
  // banner; the centre says what is missing and leads back, rather than staying blank.
  if (mode && path) {
    const what = mode === "blame" ? "The blame" : mode === "range" ? "The history of these lines" : "The history";
    return (
      <div className={styles.unavailable} role="status" data-testid="file-view-unavailable">
        <div>
          {what} of <code>{path}</code> could not be shown.
        </div>
        <button className="btn btn-secondary" onClick={close}>
          Close
        </button>
      </div>
    );
  }
  return null;
}

export function FileMenuOverlay({ v, setMode }: { v: GraphViewController; setMode(m: FileViewMode): void }) {
  const ctx = v.fileContext;
  if (!ctx) return null;
  const path = ctx.item.path;
  const status = (ctx.item as { status?: string }).status ?? "modified";
  const commit = v.selectedCommit?.oid ?? null;
  return (
    <FileContextMenu
      file={{ path, filename: path.slice(path.lastIndexOf("/") + 1), status }}
      position={{ x: ctx.x, y: ctx.y }}
      onClose={() => v.setFileContext(null)}
      onViewDiff={() => {
        setMode(null);
        v.handleFileClick({ path });
      }}
      onViewBlame={
        v.handleViewBlame
          ? () => {
              setMode("blame");
              void v.handleViewBlame!(path, commit);
            }
          : undefined
      }
      onViewHistory={
        v.handleViewHistory
          ? () => {
              setMode("history");
              void v.handleViewHistory!(path);
            }
          : undefined
      }
      onCopyPath={() => void v.handleCopyFilePath(path)}
    />
  );
}
