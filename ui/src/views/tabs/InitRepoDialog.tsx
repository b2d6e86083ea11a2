import { Icon } from "../shared/icons";
import { useLayer } from "../../core/layers";
import { Spinner } from "../shared/Spinner";
import styles from "./InitRepoDialog.module.css";

interface Props {
  path: string;
  loading: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}

export function InitRepoDialog({ path, loading, onCancel, onConfirm }: Props) {
  const name = path.replace(/\/+$/, "").split("/").pop() || path;
  const layer = useLayer(true, () => !loading && onCancel());
  return (
    <div className={styles.overlay} onClick={() => !loading && onCancel()}>
      <div ref={layer} aria-modal="true" className={styles.dialog} role="dialog" aria-label="Initialize repository" onClick={(e) => e.stopPropagation()}>
        <div className={styles.header}>
          <Icon name="info" size={18} />
          <span>Not a Git repository</span>
        </div>
        <div className={styles.content}>
          <p>This folder is not a Git repository yet.</p>
          <div className={styles.pathInfo}>
            <div className={styles.folderName}>{name}</div>
            <div className={styles.fullPath}>{path}</div>
          </div>
          <p className={styles.question}>Do you want to initialize a new repository here?</p>
        </div>
        <div className={styles.actions}>
          <button className={styles.cancelBtn} onClick={onCancel} disabled={loading}>
            Cancel
          </button>
          <button className={styles.initBtn} onClick={onConfirm} disabled={loading}>
            {loading ? (
              <>
                <Spinner size={14} /> Initializing...
              </>
            ) : (
              "Initialize repository"
            )}
          </button>
        </div>
      </div>
    </div>
  );
}
