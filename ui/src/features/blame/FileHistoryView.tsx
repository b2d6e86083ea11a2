// The commits that touched a file, or a range of its lines, as a timeline.
import { fullDate, historyAge, type FileHistory } from "./blame";
import { useEscapeClose } from "../../views/shared/useEscapeClose";
import styles from "./Blame.module.css";

export interface FileHistoryViewProps {
  history: FileHistory;
  rangeLabel?: string | null;
  loading?: boolean;
  // the number of commits asked for; a history that fills it may go on further back
  limit?: number;
  onMore?(): void;
  onClose(): void;
  onViewBlame?(): void;
  onNavigateToCommit?(oid: string): void;
  onViewBlameAtCommit?(oid: string): void;
}

export function FileHistoryView(props: FileHistoryViewProps) {
  const { history, onClose } = props;
  const now = Date.now() / 1000;
  useEscapeClose(onClose);
  return (
    <div className={styles.root} data-testid="file-history-view">
      <div className={styles.header}>
        <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden fill="none" stroke="currentColor" strokeWidth="1.4">
          <circle cx="8" cy="8" r="6.5" />
          <path d="M8 4.5V8l2.5 1.5" />
        </svg>
        <span className={styles.title}>{props.rangeLabel ? `${history.filename} · ${props.rangeLabel}` : history.filename}</span>
        {history.path !== history.filename && <span className={styles.path}>{history.path}</span>}
        <span className={styles.counts}>{history.total_commits} commits</span>
        {props.limit !== undefined && history.entries.length >= props.limit && (
          <span className={styles.counts} data-testid="history-bound">
            first {props.limit.toLocaleString("en-US")} commits
            {props.onMore && (
              <button className="btn btn-ghost" disabled={props.loading} onClick={props.onMore} title="Read further back">
                more…
              </button>
            )}
          </span>
        )}
        {props.onViewBlame && (
          <button className="btn btn-ghost" onClick={props.onViewBlame}>
            Blame
          </button>
        )}
        <button className="btn btn-ghost" title="Cerrar (Esc)" aria-label="Close history" onClick={onClose}>
          ✕
        </button>
      </div>
      <div className={styles.entries}>
        {history.entries.length === 0 ? (
          <div className={styles.empty}>No commit changed this file.</div>
        ) : (
          history.entries.map((e, i) => (
            <div
              key={e.oid}
              className={styles.entry}
              data-testid="history-entry"
              data-oid={e.oid}
              onClick={() => props.onNavigateToCommit?.(e.oid)}
            >
              <span className={`${styles.dot} ${i < history.entries.length - 1 ? styles.line : ""}`} />
              <div style={{ minWidth: 0 }}>
                <div className={styles.entryMessage}>{e.message}</div>
                <div className={styles.entryMeta}>
                  <code>{e.short_oid}</code>
                  <span title={fullDate(e.timestamp)}>{historyAge(e.timestamp, now)}</span>
                  <span title={e.email}>{e.author}</span>
                  {e.additions > 0 && <span className={styles.added}>+{e.additions}</span>}
                  {e.deletions > 0 && <span className={styles.removed}>-{e.deletions}</span>}
                </div>
              </div>
              {props.onViewBlameAtCommit && (
                <button
                  className="btn btn-ghost"
                  title="Blame at this commit"
                  onClick={(ev) => {
                    ev.stopPropagation();
                    props.onViewBlameAtCommit!(e.oid);
                  }}
                >
                  Blame
                </button>
              )}
            </div>
          ))
        )}
      </div>
      {props.loading && <div className={styles.spinner}>Loading history…</div>}
    </div>
  );
}
