// Undo toasts at the bottom of the window: each offers one undo of its entry (a notice without
// an entry offers none) and goes after 10 s.
import { useEffect, useRef, useState } from "react";
import { invokeCommand } from "../../core/client";
import { useUiStore, type UndoToast } from "../../core/uiStore";
import styles from "./UndoPanel.module.css";

const SHOWN_MS = 10_000;
const EXIT_MS = 200;

function ToastItem({ toast }: { toast: UndoToast }) {
  const dismiss = useUiStore((s) => s.dismissUndoToast);
  const [exiting, setExiting] = useState(false);
  const [running, setRunning] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const leave = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
    setExiting(true);
    setTimeout(() => dismiss(toast.id), EXIT_MS);
  };
  useEffect(() => {
    timer.current = setTimeout(leave, SHOWN_MS);
    return () => {
      if (timer.current) clearTimeout(timer.current);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const entryId = typeof toast.entryId === "string" ? toast.entryId : null;
  return (
    <div className={`${styles.toast} ${exiting ? styles.exiting : ""}`} role="status" data-testid="undo-toast">
      <span className={styles.toastMessage}>{String(toast.message ?? "")}</span>
      {entryId !== null && (
        <button
          className={`btn btn-secondary ${styles.toastUndoBtn}`}
          disabled={running}
          onClick={() => {
            if (timer.current) clearTimeout(timer.current);
            setRunning(true);
            invokeCommand("undo_specific", { repoId: toast.repoId, entryId })
              .catch((e) => console.error("Undo failed:", e))
              .finally(leave);
          }}
        >
          {running ? "Undoing…" : "Undo"}
        </button>
      )}
      <button className={styles.toastDismiss} aria-label="Dismiss" onClick={leave}>
        ×
      </button>
    </div>
  );
}

export function UndoToasts() {
  const toasts = useUiStore((s) => s.undoToasts);
  if (toasts.length === 0) return null;
  return (
    <div className={styles.toastContainer}>
      {toasts.map((t) => (
        <ToastItem key={t.id} toast={t} />
      ))}
    </div>
  );
}
