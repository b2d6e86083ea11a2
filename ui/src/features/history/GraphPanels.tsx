// The history view's toolbar (search with match navigation, filters, refresh, remote actions,
// go to head, columns) and the details panel of the selected commit or stash.
import { useEffect, useRef } from "react";
import { useAppStore } from "../../core/appStore";
import { hasOpenLayer } from "../../core/layers";
import { DateFilterInput } from "../../views/shared/DateFilterInput";
import { countOf } from "../../core/counts";
import { ExplainCommit } from "../ai/ExplainCommit";
import { useAiAvailable } from "../ai/useAiAvailable";
import { formatShortDate } from "./names";
import type { GraphViewController } from "./useGraphView";
import type { ColumnSettings } from "./types";
import styles from "./CommitGraphView.module.css";

const COLUMN_LABELS: [keyof ColumnSettings, string][] = [
  ["showBranches", "Branches"],
  ["showGraph", "Graph"],
  ["showHash", "Hash"],
  ["showAuthor", "Author"],
  ["showTime", "Age"],
  ["showDate", "Date"],
];

export function GraphToolbar({ v, onRefresh }: { v: GraphViewController; onRefresh(): void }) {
  const search = useRef<HTMLInputElement>(null);
  // Ctrl+F goes to the history's search, as the browser's find would not reach the rows that are
  // not drawn; a dialog or menu on top keeps its keys
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.shiftKey || e.altKey || e.key.toLowerCase() !== "f" || hasOpenLayer()) return;
      if (!search.current) return;
      e.preventDefault();
      search.current.focus();
      search.current.select();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);
  const f = v.commitFilters;
  const setFilter = (patch: Partial<typeof f>) => v.setCommitFilters({ ...f, ...patch });
  const matches = v.matchedRowIndices.length;
  const head = v.headNodeIndex !== null ? v.layout?.nodes[v.headNodeIndex] : null;
  const editable = v.selectedCommit && head && v.selectedCommit.oid === head.oid && v.handleToolbarEditMessage;
  return (
    <>
      <div className={styles.toolbar} role="toolbar" aria-label="History">
        <div className={styles.toolGroup}>
          <input
            ref={search}
            className={`input ${styles.search}`}
            type="search"
            aria-label="Search commits"
            placeholder="Search message, author, hash, branch"
            value={f.query}
            onChange={(e) => setFilter({ query: e.target.value })}
            onKeyDown={(e) => {
              if (e.key === "Enter") {
                e.preventDefault();
                v.navigateToMatch(e.shiftKey ? "prev" : "next");
              }
            }}
          />
          <label className={styles.hint}>
            <input type="checkbox" checked={f.useRegex} onChange={(e) => setFilter({ useRegex: e.target.checked })} /> .*
          </label>
          {v.hasActiveFilters && (
            <span className={styles.matchCount} data-testid="match-count">
              {matches === 0 ? "0 matches" : `${v.currentMatchIndex + 1}/${matches}`}
            </span>
          )}
          {v.hasActiveFilters && v.hasMore && (
            <span className={styles.loadedNote} data-testid="search-scope">
              in {countOf(v.loadedCommitCount, "loaded commit")}
              {v.loadMore && (
                <button className="btn btn-ghost" onClick={() => v.loadMore!()} data-tooltip="Load the next commits of the history and search them too">
                  Load more
                </button>
              )}
            </span>
          )}
          <button className="btn btn-ghost" aria-label="Previous match" disabled={matches === 0} onClick={() => v.navigateToMatch("prev")}>
            ↑
          </button>
          <button className="btn btn-ghost" aria-label="Next match" disabled={matches === 0} onClick={() => v.navigateToMatch("next")}>
            ↓
          </button>
        </div>
        <div className={styles.toolGroup}>
          <button className="btn btn-ghost" onClick={onRefresh} data-tooltip="Refresh (F5)">
            ⟳ Refresh
          </button>
          {v.handleFetch && (
            <button className="btn btn-ghost" onClick={() => void v.handleFetch!()}>
              Fetch
            </button>
          )}
          {v.handleOpenPullDialog && (
            <button className="btn btn-ghost" onClick={() => void v.handleOpenPullDialog!()}>
              ↓ Pull
            </button>
          )}
          {v.handleOpenPushDialog && (
            <button className="btn btn-ghost" onClick={() => void v.handleOpenPushDialog!()}>
              ↑ Push
            </button>
          )}
          <button className="btn btn-ghost" onClick={v.goToHead} disabled={v.headNodeIndex === null} data-tooltip="Go to HEAD (H)">
            ⌂ HEAD
          </button>
          {v.handleApplyPatch && (
            <button className="btn btn-ghost" onClick={() => void v.handleApplyPatch!()} data-tooltip="Apply a patch file">
              Apply patch
            </button>
          )}
          {editable && (
            <button className="btn btn-ghost" onClick={() => v.handleToolbarEditMessage!(v.selectedCommit!.oid)}>
              ✎ Edit message
            </button>
          )}
          <button
            className="btn btn-ghost"
            aria-expanded={v.showColumnMenu}
            onMouseDown={(e) => e.stopPropagation()}
            onClick={() => v.setShowColumnMenu(!v.showColumnMenu)}
          >
            Columns
          </button>
        </div>
        {v.showColumnMenu && (
          <div ref={v.columnMenuRef} className={styles.columnMenu} role="menu" aria-label="Columns" onMouseDown={(e) => e.stopPropagation()}>
            {COLUMN_LABELS.map(([key, label]) => (
              <label key={key}>
                <input type="checkbox" checked={v.columnSettings[key]} onChange={() => v.toggleColumnSetting(key)} /> {label}
              </label>
            ))}
          </div>
        )}
      </div>
      <div className={styles.filters}>
        <label>
          Author{" "}
          <input className="input" list="history-authors" aria-label="Author filter" value={f.author} onChange={(e) => setFilter({ author: e.target.value })} />
        </label>
        <datalist id="history-authors">
          {v.uniqueAuthors.map((a) => (
            <option key={a} value={a} />
          ))}
        </datalist>
        <label>
          From <DateFilterInput className="input" aria-label="From date" value={f.dateFrom} onValue={(v) => setFilter({ dateFrom: v })} />
        </label>
        <label>
          To <DateFilterInput className="input" aria-label="To date" value={f.dateTo} onValue={(v) => setFilter({ dateTo: v })} />
        </label>
        {v.hasActiveFilters && (
          <button className="btn btn-ghost" onClick={() => v.setCommitFilters({ ...f, query: "", author: "", dateFrom: "", dateTo: "", filePath: "" })}>
            Clear filters
          </button>
        )}
      </div>
    </>
  );
}

interface ChangedFile {
  path: string;
  status?: string;
}

function filesOf(diff: unknown): ChangedFile[] {
  if (!diff || typeof diff !== "object") return [];
  const files = (diff as { files?: unknown }).files;
  return Array.isArray(files) ? (files as ChangedFile[]) : [];
}

function statusLetter(status: string | undefined): string {
  const s = (status ?? "").toLowerCase();
  if (s.startsWith("add")) return "A";
  if (s.startsWith("del")) return "D";
  if (s.startsWith("ren")) return "R";
  if (s.startsWith("chm")) return "T";
  return "M";
}

// Offered when the assistant can be used.
function CommitExplanation({ oid }: { oid: string }) {
  const available = useAiAvailable();
  const repoId = useAppStore((s) => s.currentRepo?.id ?? null);
  if (!available || !repoId) return null;
  return <ExplainCommit key={oid} repoId={repoId} oid={oid} />;
}

export function CommitDetailsPanel({ v }: { v: GraphViewController }) {
  const c = v.selectedCommit;
  const s = v.selectedStashData;
  const files = filesOf(v.commitDiff);
  if (!c && !s) return null;
  return (
    <div className={styles.detail} data-testid="commit-details">
      {c ? (
        <>
          <div className={styles.detailTitle}>{c.message}</div>
          {c.body && <div className={styles.detailBody}>{c.body}</div>}
          <div className={styles.detailMeta}>
            <span>Commit</span>
            <code>{c.oid}</code>
            <span>Author</span>
            <span>
              {c.author} &lt;{c.email}&gt;
            </span>
            <span>Date</span>
            <span>{formatShortDate(c.timestamp)}</span>
            <span>Parents</span>
            <span>{c.parents.map((p) => p.slice(0, 7)).join(", ") || "none"}</span>
            {c.signature && (
              <>
                <span>Signature</span>
                <span data-testid="commit-signature" data-status={c.signature.status}>
                  {c.signature.status}
                  {c.signature.signer ? ` · ${c.signature.signer}` : ""}
                  {c.signature.key_id ? ` · ${c.signature.key_id}` : ""}
                </span>
              </>
            )}
          </div>
          <CommitExplanation oid={c.oid} />
          {v.isCompareMode && v.compareCommit && (
            <div className={styles.hint}>
              Compared with <code>{v.compareCommit.short_oid}</code>{" "}
              <button className="btn btn-ghost" onClick={v.handleClearCompare}>
                Clear
              </button>
            </div>
          )}
        </>
      ) : (
        <>
          <div className={styles.detailTitle}>{s!.message}</div>
          <div className={styles.detailMeta}>
            <span>Stash</span>
            <code>{s!.short_oid}</code>
          </div>
        </>
      )}
      <div className={styles.section}>{v.commitDiffLoading && files.length === 0 ? "Loading files…" : countOf(files.length, "changed file")}</div>
      <div role="list" aria-label="Changed files">
        {files.map((f) => (
          <div
            key={f.path}
            role="listitem"
            className={styles.fileRow}
            onClick={() => v.handleFileClick(f)}
            onContextMenu={(e) => {
              e.preventDefault();
              v.setFileContext({ item: f, x: e.clientX, y: e.clientY });
            }}
            title={f.path}
          >
            <span className={styles.fileStatus}>{statusLetter(f.status)}</span>
            <span>{f.path}</span>
          </div>
        ))}
      </div>
    </div>
  );
}
