// A checkout that stopped part-way (the program was killed while it wrote the files): HEAD still
// names where it was and the files of both sides are mixed, which would otherwise read as the
// user's own changes. The banner names it and offers to finish it or to go back.
import { useEffect, useState } from "react";
import { commandErrorMessage, invokeCommand } from "../../core/client";
import { IndexLockOffer } from "./IndexLockOffer";
import styles from "./StagingPanel.module.css";

export interface InterruptedCheckout {
  operation: "checkout" | "merge";
  target: string;
  target_oid: string;
  previous: string;
  previous_oid: string;
  files: number;
}

export interface InterruptedCheckoutBannerProps {
  repoId: string;
  // read again whenever this changes (a new status of the work tree)
  refreshKey: unknown;
  // after it is finished or undone: the status, graph and branches are read again
  onResolved: () => void;
}

export function interruptedCheckoutLine(c: InterruptedCheckout): string {
  const files = `${c.files} file${c.files === 1 ? "" : "s"}`;
  return c.operation === "merge"
    ? `The merge of ${c.target_oid.slice(0, 7)} into ${c.previous} stopped while it wrote the files (${files} differ). Finish it to make the merge, or go back to ${c.previous} as it was.`
    : `The switch from ${c.previous} to ${c.target} stopped while it wrote the files (${files} differ). Finish it, or go back to ${c.previous} as it was.`;
}

export function InterruptedCheckoutBanner({ repoId, refreshKey, onResolved }: InterruptedCheckoutBannerProps) {
  const [found, setFound] = useState<InterruptedCheckout | null>(null);
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    invokeCommand<InterruptedCheckout | null>("get_interrupted_checkout", { repoId })
      .then((c) => live && setFound(c ?? null))
      .catch(() => live && setFound(null));
    return () => {
      live = false;
    };
  }, [repoId, refreshKey]);

  if (!found) return null;

  const resolve = async (action: "finish" | "back") => {
    setBusy(true);
    try {
      await invokeCommand("resolve_interrupted_checkout", { repoId, action });
      setFailure(null);
      setFound(null);
      onResolved();
    } catch (e) {
      setFailure(commandErrorMessage(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className={`${styles.banner} ${styles.bannerWarn} ${styles.interrupted}`} role="region" aria-label="Interrupted checkout">
      <span className={styles.bannerIcon}>⚠</span>
      <div className={styles.bannerText}>
        <div className={styles.bannerTitle}>{found.operation === "merge" ? "Merge interrupted" : `Checkout of ${found.target} interrupted`}</div>
        <div className={styles.dim}>{interruptedCheckoutLine(found)}</div>
        {failure && (
          <div className={styles.interruptedError} role="alert">
            <span>{failure}</span>
            <IndexLockOffer repoId={repoId} error={failure} onRemoved={() => setFailure(null)} />
          </div>
        )}
      </div>
      <div className={styles.interruptedActions}>
        <button className="btn btn-secondary btn-sm" disabled={busy} onClick={() => void resolve("back")}>
          {`Go back to ${found.previous}`}
        </button>
        <button className="btn btn-primary btn-sm" disabled={busy} onClick={() => void resolve("finish")}>
          {found.operation === "merge" ? "Finish merge" : "Finish checkout"}
        </button>
      </div>
    </div>
  );
}
