// The context menu of a changed file in the commit details: its diff, its blame and history,
// and its path to copy.
import { ContextMenuBox } from "../history/ContextMenuBox";
import styles from "../history/CommitGraphView.module.css";

export interface FileContextMenuProps {
  file: { path: string; filename: string; status: string };
  position: { x: number; y: number };
  onClose(): void;
  onViewDiff?(): void;
  onViewBlame?(): void;
  onViewHistory?(): void;
  onCopyPath?(): void;
}

export function FileContextMenu(props: FileContextMenuProps) {
  const { file, position, onClose } = props;
  const deleted = file.status.toLowerCase().startsWith("del");
  const item = (label: string, run: (() => void) | undefined, hint?: string) =>
    run && (
      <button
        type="button"
        role="menuitem"
        className={styles.menuItem}
        onClick={() => {
          run();
          onClose();
        }}
      >
        <span>{label}</span>
        {hint && <span className={styles.hint}>{hint}</span>}
      </button>
    );
  return (
    <ContextMenuBox position={position} onClose={onClose} testId="file-menu">
      <div className={styles.menuHeader} title={file.path}>
        <code className={styles.hashBadge}>{(file.status || "M").charAt(0).toUpperCase()}</code>
        <span className={styles.menuMessage}>{file.filename}</span>
      </div>
      <div className={styles.divider} />
      {item("View diff", props.onViewDiff)}
      {!deleted && item("Ver blame", props.onViewBlame, "Linea por linea")}
      {!deleted && item("Ver historial", props.onViewHistory, "Commits of this file")}
      <div className={styles.divider} />
      {item("Copy path", props.onCopyPath)}
    </ContextMenuBox>
  );
}
