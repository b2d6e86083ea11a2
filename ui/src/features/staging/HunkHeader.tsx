import type { IdentifierRename } from "./semantics";
import type { StagingContext } from "./types";
import styles from "./DiffViewer.module.css";

export interface HunkActions {
  staging?: StagingContext | null;
  onStageHunk?: (hunkIndex: number) => unknown;
  onUnstageHunk?: (hunkIndex: number) => unknown;
  onDiscardHunk?: (hunkIndex: number) => unknown;
  confirmDiscard: number | null;
  setConfirmDiscard: (hunkIndex: number | null) => void;
}

export function HunkHeader({
  hunkIndex,
  header,
  renames,
  current,
  actions,
}: {
  hunkIndex: number;
  header: string;
  renames?: IdentifierRename[];
  current: boolean;
  actions: HunkActions;
}) {
  const { staging, onStageHunk, onUnstageHunk, onDiscardHunk, confirmDiscard, setConfirmDiscard } = actions;
  return (
    <div className={`${styles.hunkHeader} ${current ? styles.hunkHeaderCurrent : ""}`} data-hunk={hunkIndex}>
      <span className={styles.hunkText}>{header}</span>
      {renames?.map((r) => (
        <span key={`${r.oldName}>${r.newName}`} className={styles.chip} title="Identifier renamed">
          {r.oldName}
          {" → "}
          {r.newName}
          {" ("}
          {r.occurrences}
          {"×)"}
        </span>
      ))}
      {staging && (
        <span className={styles.hunkActions}>
          {!staging.staged && onStageHunk && (
            <button className={styles.hunkButton} onClick={() => onStageHunk(hunkIndex)}>
              Stage
            </button>
          )}
          {staging.staged && onUnstageHunk && (
            <button className={styles.hunkButton} onClick={() => onUnstageHunk(hunkIndex)}>
              Unstage
            </button>
          )}
          {!staging.staged &&
            onDiscardHunk &&
            (confirmDiscard === hunkIndex ? (
              <>
                <span>Discard this hunk?</span>
                <button
                  className={`${styles.hunkButton} ${styles.danger}`}
                  onClick={() => {
                    setConfirmDiscard(null);
                    onDiscardHunk(hunkIndex);
                  }}
                >
                  Yes
                </button>
                <button className={styles.hunkButton} onClick={() => setConfirmDiscard(null)}>
                  No
                </button>
              </>
            ) : (
              <button className={`${styles.hunkButton} ${styles.danger}`} onClick={() => setConfirmDiscard(hunkIndex)}>
                Discard
              </button>
            ))}
        </span>
      )}
    </div>
  );
}
