// A pipeline's status as a small badge: a check, a cross, a spinner while it runs.
import { Spinner } from "../../views/shared/Spinner";
import styles from "./Gitlab.module.css";
import { capitalised } from "./time";

const FAILED = new Set(["failed", "canceled"]);

export function GitlabPipelineBadge({ status }: { status: string }) {
  const cls =
    status === "success"
      ? styles.pipelineSuccess
      : FAILED.has(status)
        ? styles.pipelineFailed
        : status === "running"
          ? styles.pipelineRunning
          : status === "pending"
            ? styles.pipelinePending
            : styles.badge;
  const icon =
    status === "success" ? (
      <span style={{ color: "var(--accent-green)" }}>✓</span>
    ) : FAILED.has(status) ? (
      <span style={{ color: "var(--accent-red)" }}>✕</span>
    ) : status === "running" ? (
      <Spinner size={9} />
    ) : status === "pending" || status === "created" ? (
      <span style={{ color: "var(--accent-blue)" }}>●</span>
    ) : (
      <span style={{ color: "var(--text-muted)" }}>○</span>
    );
  return (
    <span className={cls} data-pipeline={status}>
      {icon}
      {capitalised(status)}
    </span>
  );
}
