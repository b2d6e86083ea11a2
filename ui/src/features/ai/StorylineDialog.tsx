// The assistant's account of what a branch did since it left its base.
import { useEffect, useState } from "react";
import { useLayer } from "../../core/layers";
import { Spinner } from "../../views/shared/Spinner";
import { useAi } from "./useAi";
import styles from "./Ai.module.css";

export function StorylineDialog(p: { repoId: string; branchName: string; baseBranch: string; onClose(): void }) {
  const ai = useAi();
  const [text, setText] = useState<string | null>(null);
  const [done, setDone] = useState(false);
  useEffect(() => {
    void ai.generateBranchStoryline(p.repoId, p.branchName, p.baseBranch).then((t) => {
      setText(t);
      setDone(true);
    });
    // one request per opening
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const layer = useLayer(true, p.onClose);
  return (
    <div className="modal-overlay" onClick={p.onClose}>
      <div ref={layer} aria-modal="true" className={`modal ${styles.dialog}`} role="dialog" aria-label="Branch storyline" onClick={(e) => e.stopPropagation()}>
        <div className="modal-header">
          <h3 className="modal-title">
            Storyline of <code>{p.branchName}</code>
          </h3>
        </div>
        <div className={`modal-body ${styles.body}`}>
          {!done ? (
            <div className={styles.waiting}>
              <Spinner /> Reading the branch since {p.baseBranch}…
            </div>
          ) : text === null ? (
            <div className={styles.error} role="alert">
              ⚠ {ai.error ?? "The storyline could not be written."}
            </div>
          ) : (
            <div className={styles.text} data-testid="storyline-text">
              {text}
            </div>
          )}
        </div>
        <div className="modal-footer">
          <button type="button" className="btn btn-secondary" onClick={p.onClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}
