// The way out of a lock file that a killed git left behind: offered beside the error that
// names it, and removed only after the user confirms that no git is running.
import { useState } from "react";
import { createPortal } from "react-dom";
import { commandErrorMessage, invokeCommand } from "../../core/client";
import { ConfirmDialog } from "../../views/shared/ConfirmDialog";
import { REMOVE_LOCK_WARNING, lockedIndexPath } from "./indexLock";
import styles from "./StagingPanel.module.css";

export interface IndexLockOfferProps {
  repoId: string;
  error: string | null;
  // After the lock is gone: the error is cleared and the status read again.
  onRemoved: () => void;
}

export function IndexLockOffer({ repoId, error, onRemoved }: IndexLockOfferProps) {
  const [asking, setAsking] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const path = lockedIndexPath(error);
  if (!path) return null;

  const remove = async () => {
    setAsking(false);
    try {
      await invokeCommand("remove_index_lock", { repoId });
      setFailure(null);
      onRemoved();
    } catch (e) {
      setFailure(commandErrorMessage(e));
    }
  };

  return (
    <div className={styles.lockOffer}>
      <button type="button" className={`btn btn-secondary ${styles.lockButton}`} onClick={() => setAsking(true)}>
        Remove lock file…
      </button>
      {failure && <span role="status">{failure}</span>}
      {/* Outside the error's box, so that it takes none of its colours or its alert role. */}
      {asking &&
        createPortal(
        <ConfirmDialog
          title="Remove the index lock?"
          message={`Remove ${path}? ${REMOVE_LOCK_WARNING}`}
          confirmText="No git is running: remove it"
          danger
          onConfirm={() => void remove()}
          onCancel={() => setAsking(false)}
        />,
        document.body,
      )}
    </div>
  );
}
