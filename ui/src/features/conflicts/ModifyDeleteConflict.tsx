// A modify/delete conflict: one side deleted the file, the other changed it. There is nothing to
// merge line by line; the choice is to keep the changed file or to delete it.
import { useState } from "react";
import { useAppStore } from "../../core/appStore";
import { invokeCommand, commandErrorMessage } from "../../core/client";
import { useGitOperations } from "../../core/hooks/useGitOperations";
import styles from "./ConflictEditor.module.css";
import { AlertLine } from "../../views/shared/AlertLine";

export interface ModifyDeleteProps {
  filePath: string;
  // "us": the current branch deleted it (DU); "them": the incoming side deleted it (UD)
  deletedBy: "us" | "them";
  // the changed side's text, as the work tree holds it (null when it cannot be shown)
  content: string | null;
  onClose: () => void;
  onResolved: () => void;
}

export function ModifyDeleteConflict({ filePath, deletedBy, content, onClose, onResolved }: ModifyDeleteProps) {
  const repo = useAppStore((s) => s.currentRepo);
  const ops = useGitOperations();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const fileName = filePath.split("/").pop() ?? filePath;
  const deleter = deletedBy === "us" ? "Current (yours)" : "Incoming";
  const changer = deletedBy === "us" ? "Incoming" : "Current (yours)";
  const lines = content === null ? [] : content.replace(/\n$/, "").split("\n");

  const finish = async (run: () => Promise<boolean>) => {
    if (!repo || busy) return;
    setBusy(true);
    setError(null);
    try {
      if (await run()) {
        await useAppStore.getState().loadRepoStatus();
        onResolved();
      }
    } finally {
      setBusy(false);
    }
  };
  const keep = () =>
    finish(async () => {
      const done = await ops.markConflictResolved(repo!.id, filePath);
      if (!done) setError(ops.error ?? "Could not mark the file as resolved");
      return done;
    });
  const remove = () =>
    finish(async () => {
      try {
        await invokeCommand("resolve_conflict_by_deletion", { repoId: repo!.id, filePath });
        return true;
      } catch (e) {
        setError(commandErrorMessage(e));
        return false;
      }
    });

  return (
    <div className={styles.editor} data-testid="conflict-editor" data-conflict-kind={`deleted-by-${deletedBy}`} aria-label={`Resolve conflicts in ${fileName}`} role="region">
      <div className={styles.toolbar}>
        <span className={styles.fileName} title={filePath}>
          {fileName}
        </span>
        <span className={styles.stats}>Modify/delete conflict</span>
        <span style={{ flex: 1 }} />
        <button className="btn btn-secondary" onClick={onClose} disabled={busy}>
          Cancel
        </button>
      </div>
      <div className={styles.modifyDelete}>
        <p data-testid="modify-delete-summary">
          <b>{deleter}</b> deleted <code>{filePath}</code>; <b>{changer}</b> changed it. Keep the changed file, or delete it.
        </p>
        <AlertLine className={styles.error} text={error} />
        <div className={styles.modifyDeleteButtons}>
          <button className="btn btn-primary" disabled={busy} onClick={() => void keep()}>
            Keep the file
          </button>
          <button className="btn btn-danger" disabled={busy} onClick={() => void remove()}>
            Delete the file
          </button>
        </div>
        <div className={styles.modifyDeletePane} aria-label={`${changer} version`}>
          <div className={styles.paneHeader}>{changer} version</div>
          {content === null ? (
            <div className={styles.placeholder}>The changed file cannot be shown.</div>
          ) : (
            lines.map((l, i) => (
              <div key={i} className={styles.cell}>
                <span className={styles.lineNo}>{i + 1}</span>
                <span className={styles.text}>{l.replace(/\r$/, "")}</span>
              </div>
            ))
          )}
        </div>
      </div>
    </div>
  );
}
