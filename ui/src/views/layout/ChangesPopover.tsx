import { useRef, useState } from "react";
import { changeSummary } from "../../core/counts";
import type { FileStatusEntry, RepoStatus } from "../../core/types";
import { Icon } from "../shared/icons";
import { useDismiss } from "../shared/useDismiss";
import styles from "./ChangesPopover.module.css";

const LETTER: Record<string, string> = { added: "A", untracked: "U", modified: "M", deleted: "D", renamed: "R" };

function markClass(status: string): string {
  if (status === "added" || status === "untracked") return styles.statusAdded;
  if (status === "deleted") return styles.statusDeleted;
  if (status === "renamed") return styles.statusRenamed;
  return styles.statusModified;
}

export function ChangesPopover({ status, anchor, onClose }: { status: RepoStatus; anchor: HTMLElement | null; onClose: () => void }) {
  const [tab, setTab] = useState<"unstaged" | "staged">("unstaged");
  const box = useRef<HTMLDivElement>(null);
  const anchorRef = useRef(anchor);
  anchorRef.current = anchor;
  useDismiss(true, [box, anchorRef], onClose);
  const unstagedCount = status.unstaged_count + status.untracked_count;
  const files: FileStatusEntry[] = tab === "unstaged" ? status.unstaged_files : status.staged_files;
  const { added, modified, deleted } = changeSummary(status);
  return (
    <div ref={box} className={styles.container} data-no-drag role="dialog" aria-label="Changes">
      <div className={styles.header}>
        <span>Working tree changes</span>
        <button className={styles.closeBtn} aria-label="Close" onClick={onClose}>
          <Icon name="close" size={10} />
        </button>
      </div>
      <div className={styles.tabs}>
        <button className={`${styles.tab} ${tab === "unstaged" ? styles.active : ""}`} onClick={() => setTab("unstaged")}>
          Unstaged {unstagedCount > 0 && <span className={styles.count}>{unstagedCount}</span>}
        </button>
        <button className={`${styles.tab} ${tab === "staged" ? styles.active : ""}`} onClick={() => setTab("staged")}>
          Staged {status.staged_count > 0 && <span className={styles.count}>{status.staged_count}</span>}
        </button>
      </div>
      <div className={styles.content}>
        {files.length === 0 ? (
          <div className={styles.empty}>{tab === "unstaged" ? "No unstaged changes" : "No staged changes"}</div>
        ) : (
          <div className={styles.fileList}>
            {files.map((f) => (
              <div key={`${f.status}:${f.path}`} className={styles.fileItem}>
                <span className={`${styles.statusBadge} ${markClass(f.status)}`}>{LETTER[f.status] ?? "M"}</span>
                <span className={styles.filePath} data-tooltip={f.path}>
                  {f.path}
                </span>
              </div>
            ))}
          </div>
        )}
      </div>
      <div className={styles.footer}>
        <div className={styles.summary}>
          <span className={styles.summaryItem}>
            <span className={`${styles.dot} ${styles.dotAdded}`} /> {added} added
          </span>
          <span className={styles.summaryItem}>
            <span className={`${styles.dot} ${styles.dotModified}`} /> {modified} modified
          </span>
          <span className={styles.summaryItem}>
            <span className={`${styles.dot} ${styles.dotDeleted}`} /> {deleted} deleted
          </span>
        </div>
      </div>
    </div>
  );
}
