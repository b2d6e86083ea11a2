// Context menu of a commit row: copying, comparison, branch and tag creation, cherry-pick and
// revert, fixups, patches, the head commit's message and deletion, and a confirmed reset.
import { useState } from "react";
import type { ResetMode } from "./actions";
import { HARD_RESET_WARNING, RESET_DESCRIPTIONS, commitMenuEntries, type CommitMenuCallback } from "./commitMenu";
import { ContextMenuBox } from "./ContextMenuBox";
import type { GraphNode } from "./types";
import styles from "./CommitGraphView.module.css";

type OidCallback = (oid: string) => void;

export interface CommitContextMenuProps {
  commit: GraphNode;
  position: { x: number; y: number };
  isAncestor: boolean;
  isHead: boolean;
  hasSelection: boolean;
  hasStagedChanges: boolean;
  copyText(text: string): void;
  onClose(): void;
  onReset?(oid: string, mode: ResetMode): void;
  onCopyHash?: OidCallback;
  onCreateBranch?: OidCallback;
  onCreateTag?: OidCallback;
  onEditMessage?(): void;
  onDeleteCommit?(): void;
  onCherryPick?: OidCallback;
  onRevert?: OidCallback;
  onCreatePatch?: OidCallback;
  onCreatePatchRange?: OidCallback;
  onBrowseFiles?: OidCallback;
  onCompareWith?: OidCallback;
  onFixupAndSquash?: OidCallback;
  onCreateFixup?: OidCallback;
}

const CALLBACK_OF: Record<string, CommitMenuCallback | null> = {
  "copy-hash": "onCopyHash",
  "copy-message": null,
  compare: "onCompareWith",
  "create-branch": "onCreateBranch",
  "create-tag": "onCreateTag",
  "cherry-pick": "onCherryPick",
  revert: "onRevert",
  fixup: "onCreateFixup",
  "fixup-squash": "onFixupAndSquash",
  patch: "onCreatePatch",
  "patch-range": "onCreatePatchRange",
  browse: "onBrowseFiles",
  "edit-message": "onEditMessage",
  delete: "onDeleteCommit",
};

export function CommitContextMenu(props: CommitContextMenuProps) {
  const { commit, position, onClose } = props;
  const [confirmReset, setConfirmReset] = useState<ResetMode | null>(null);
  const has: Partial<Record<CommitMenuCallback, boolean>> = {};
  for (const key of Object.values(CALLBACK_OF)) if (key && props[key]) has[key] = true;
  if (props.onReset) has.onReset = true;
  const entries = commitMenuEntries({
    isHead: props.isHead,
    isAncestor: props.isAncestor,
    hasSelection: props.hasSelection,
    hasStagedChanges: props.hasStagedChanges,
    has,
  });

  const choose = (id: string, reset?: ResetMode, keepOpen?: boolean) => {
    if (reset) {
      setConfirmReset(reset);
      return;
    }
    if (id === "copy-message") props.copyText(commit.message);
    else {
      const key = CALLBACK_OF[id];
      const cb = key ? props[key] : undefined;
      if (key === "onEditMessage" || key === "onDeleteCommit") (cb as (() => void) | undefined)?.();
      else (cb as OidCallback | undefined)?.(commit.oid);
    }
    if (!keepOpen) onClose();
  };

  return (
    <ContextMenuBox
      position={position}
      onClose={onClose}
      onEscape={() => (confirmReset ? setConfirmReset(null) : onClose())}
      layoutKey={confirmReset}
      testId="commit-menu"
    >
      {confirmReset ? (
        <div className={styles.resetConfirm}>
          <div className={styles.menuHeader}>Reset ({confirmReset})?</div>
          <p className={styles.menuText}>The current branch will point to this commit.</p>
          <div className={styles.menuText}>
            <code>{commit.short_oid}</code> {commit.message}
          </div>
          <div className={`${styles.resetBox} ${styles[`reset_${confirmReset}`] ?? ""}`}>
            <strong>--{confirmReset}</strong>
            <div>{RESET_DESCRIPTIONS[confirmReset]}</div>
          </div>
          {confirmReset === "hard" && <p className={styles.warning}>{HARD_RESET_WARNING}</p>}
          <div className={styles.menuButtons}>
            <button type="button" className="btn btn-secondary" onClick={() => setConfirmReset(null)}>
              Cancel
            </button>
            <button
              type="button"
              className={`btn ${confirmReset === "hard" ? "btn-danger" : "btn-primary"}`}
              onClick={() => {
                props.onReset?.(commit.oid, confirmReset);
                onClose();
              }}
            >
              {"Reset " + confirmReset}
            </button>
          </div>
        </div>
      ) : (
        <>
          <div className={styles.menuHeader}>
            <code className={styles.hashBadge}>{commit.short_oid}</code>
            <span className={styles.menuMessage}>{commit.message}</span>
          </div>
          <div className={styles.divider} />
          {entries.map((e, i) =>
            e.kind === "divider" ? (
              <div key={i} className={styles.divider} />
            ) : e.kind === "section" ? (
              <div key={i} className={styles.section}>
                {e.label}
              </div>
            ) : (
              <button
                key={e.id}
                type="button"
                role="menuitem"
                className={`${styles.menuItem} ${e.danger ? styles.danger : ""}`}
                onClick={() => choose(e.id, e.reset, e.keepOpen)}
              >
                <span>{e.label}</span>
                {e.id === "copy-hash" ? (
                  <span className={styles.hint}>{commit.short_oid}</span>
                ) : (
                  e.hint && <span className={styles.hint}>{e.hint}</span>
                )}
              </button>
            ),
          )}
        </>
      )}
    </ContextMenuBox>
  );
}
