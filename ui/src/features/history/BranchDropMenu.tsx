// The menu that opens where one branch's badge is dropped on another's (merge the dragged branch,
// rebase the current one onto it) or on a commit row (cherry-pick that commit). Only the actions
// the back end has are offered; the view opens the menu only when there is at least one.
import { useRef } from "react";
import { useDismiss } from "../../views/shared/useDismiss";
import { dropMenuHeader, lastSegment } from "./branchDrop";
import styles from "./CommitGraphView.module.css";

export interface BranchDropMenuProps {
  sourceBranch: string;
  targetBranch: string | null;
  targetCommit?: string | null;
  // already kept clear of the window's edges
  position: { x: number; y: number };
  onClose(): void;
  // merges the dragged branch into the current one
  onMerge?(branch: string): void;
  // rebases the current branch onto the dragged one
  onRebase?(branch: string): void;
  // cherry-picks the commit the badge was dropped on into the current branch
  onCherryPick?(oid: string): void;
}

export function BranchDropMenu({ sourceBranch, targetBranch, targetCommit, position, onClose, onMerge, onRebase, onCherryPick }: BranchDropMenuProps) {
  const item = (label: string, run: () => void) => (
    <button
      type="button"
      role="menuitem"
      className={styles.menuItem}
      onClick={() => {
        onClose();
        run();
      }}
    >
      {label}
    </button>
  );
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
      {targetCommit ? (
        <>
          <div className={styles.menuHeader}>{`${lastSegment(sourceBranch)} → ${targetCommit.slice(0, 7)}`}</div>
          {onCherryPick && item("Cherry-pick into current branch", () => onCherryPick(targetCommit))}
        </>
      ) : (
        <>
          <div className={styles.menuHeader}>{dropMenuHeader(sourceBranch, targetBranch ?? "")}</div>
          {onMerge && item("Merge into current", () => onMerge(sourceBranch))}
          {onRebase && item("Rebase current onto", () => onRebase(sourceBranch))}
        </>
      )}
    </div>
  );
}
