// The menu that opens where one branch's badge is dropped on another's: what can be done with the
// dragged branch. Only the actions the back end has are offered; the view opens the menu only
// when there is at least one.
import { useRef } from "react";
import { useDismiss } from "../../views/shared/useDismiss";
import { dropMenuHeader } from "./branchDrop";
import styles from "./CommitGraphView.module.css";

export interface BranchDropMenuProps {
  sourceBranch: string;
  targetBranch: string;
  // already kept clear of the window's edges
  position: { x: number; y: number };
  onClose(): void;
  // merges the dragged branch into the current one
  onMerge?(branch: string): void;
}

export function BranchDropMenu({ sourceBranch, targetBranch, position, onClose, onMerge }: BranchDropMenuProps) {
  const ref = useRef<HTMLDivElement | null>(null);
  useDismiss(true, [ref], onClose);
  return (
    <div
      ref={ref}
      className={styles.menu}
      style={{ left: position.x, top: position.y }}
      role="menu"
      aria-label="Branch drop"
      data-testid="branch-drop-menu"
    >
      <div className={styles.menuHeader}>{dropMenuHeader(sourceBranch, targetBranch)}</div>
      {onMerge && (
        <button
          type="button"
          role="menuitem"
          className={styles.menuItem}
          onClick={() => {
            onClose();
            onMerge(sourceBranch);
          }}
        >
          Merge into current
        </button>
      )}
    </div>
  );
}
