// What a long operation (fetch, pull, push) is doing while it runs: the store's message and, once
// git reports it, the percent of its "network-progress" lines.
import { useAppStore } from "../../core/appStore";
import { Spinner } from "../shared/Spinner";
import styles from "./OperationOverlay.module.css";

export function OperationOverlay() {
  const active = useAppStore((s) => s.operationInProgress);
  const message = useAppStore((s) => s.operationMessage);
  const progress = useAppStore((s) => s.operationProgress);
  if (!active) return null;
  const percent = typeof progress === "number" && Number.isFinite(progress) ? Math.round(progress) : null;
  return (
    <div className={styles.overlay} role="status" aria-live="polite" data-testid="operation-overlay">
      <div className={styles.card}>
        <Spinner size={18} />
        <span className={styles.message}>{message ?? "Working..."}</span>
        {percent !== null && (
          <>
            <div className={styles.bar}>
              <div className={styles.fill} style={{ width: `${Math.min(100, Math.max(0, percent))}%` }} />
            </div>
            <span className={styles.percent}>{percent}%</span>
          </>
        )}
      </div>
    </div>
  );
}
