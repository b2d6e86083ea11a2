// The undo tool: the repository's undoable operations, newest first, each undone on demand; while
// the panel is shown Ctrl+Z (Cmd+Z) undoes the newest.
import { useCallback, useEffect, useRef, useState } from "react";
import { useAppStore } from "../../core/appStore";
import { commandErrorMessage, invokeCommand } from "../../core/client";
import { useUiStore } from "../../core/uiStore";
import { Icon } from "../../views/shared/icons";
import { UNDONE_PREFIX, isUndoShortcut, undoAge } from "./undoFormat";
import styles from "./UndoPanel.module.css";
import { AlertLine } from "../../views/shared/AlertLine";

export interface UndoEntry {
  id: string;
  operation: string;
  description: string;
  timestamp: number;
  repo_path: string;
  undo_type: string;
}

const MAX_ENTRIES = 20;
const POLL_MS = 5000;

const ICONS: Record<string, string> = {
  commit: "commit",
  merge: "branch",
  branch_delete: "branch",
  checkout: "branch",
  reset: "undo",
  delete_commit: "undo",
};

export function UndoPanel() {
  const repo = useAppStore((s) => s.currentRepo);
  const repoId = repo?.id ?? null;
  const [entries, setEntries] = useState<UndoEntry[]>([]);
  const [undoing, setUndoing] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  // Read synchronously by the shortcut: a second press while the first undo runs is ignored even
  // before React has drawn the running state.
  const running = useRef(false);

  const load = useCallback(async () => {
    if (!repoId) return;
    try {
      const list = await invokeCommand<UndoEntry[]>("get_undo_history", { repoId });
      setEntries([...list].sort((a, b) => b.timestamp - a.timestamp).slice(0, MAX_ENTRIES));
    } catch {
      setEntries([]);
    }
  }, [repoId]);

  useEffect(() => {
    void load();
    const t = setInterval(() => void load(), POLL_MS);
    return () => clearInterval(t);
  }, [load]);

  const undo = useCallback(
    async (entry: UndoEntry) => {
      if (!repoId || running.current) return;
      running.current = true;
      setUndoing(entry.id);
      setError(null);
      try {
        await invokeCommand("undo_specific", { repoId, entryId: entry.id });
        // A notice: the entry is gone, so there is nothing this toast could undo again.
        useUiStore.getState().addUndoToast({ message: UNDONE_PREFIX + entry.description, repoId, entryId: null });
        const app = useAppStore.getState();
        void app.loadCommitGraph(undefined, true);
        void app.loadBranches();
        void app.loadRepoStatus();
      } catch (e) {
        console.error("Undo failed:", e);
        setError(commandErrorMessage(e) || String(e));
      } finally {
        running.current = false;
        setUndoing(null);
        await load();
      }
    },
    [repoId, load],
  );

  const newest = entries[0];
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!isUndoShortcut(e)) return;
      e.preventDefault();
      if (newest && !running.current) void undo(newest);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [newest, undo]);

  if (!repoId) return <div className={styles.emptyState}>Open a repository to see what can be undone.</div>;
  const hint = (
    <span className={styles.shortcutHint}>
      <kbd>Ctrl</kbd>+<kbd>Z</kbd> undoes the newest
    </span>
  );
  return (
    <div className={styles.container} data-testid="undo-panel">
      <AlertLine className={styles.emptyState} text={error} />
      <div className={styles.list}>
        {entries.length === 0 && <div className={styles.emptyState}>Nothing to undo</div>}
        {entries.map((e) => (
          <div key={e.id} className={styles.entry} data-testid="undo-entry">
            <span className={styles.entryIcon}>
              <Icon name={ICONS[e.operation] ?? "undo"} size={14} />
            </span>
            <div className={styles.entryBody}>
              <div className={styles.entryDescription} title={e.description}>
                {e.description}
              </div>
              <div className={styles.entryTime}>{undoAge(e.timestamp)}</div>
            </div>
            <button
              className={`btn btn-secondary ${styles.undoBtn}`}
              disabled={undoing !== null}
              onClick={() => void undo(e)}
            >
              {undoing === e.id ? "Undoing…" : "Undo"}
            </button>
          </div>
        ))}
      </div>
      <div className={styles.footer}>
        {hint}
        {entries.length > 0 && (
          <button
            className={`btn btn-ghost ${styles.clearBtn}`}
            onClick={() =>
              void invokeCommand("clear_undo_history", { repoId })
                .then(() => setEntries([]))
                .catch(() => {})
            }
          >
            Clear history
          </button>
        )}
      </div>
    </div>
  );
}
