// The items of a commit row's context menu, decided apart from their rendering.
import type { ResetMode } from "./actions";

export interface CommitMenuFlags {
  isHead: boolean;
  // the commit lies on the head's own history (parent links), below the head
  isAncestor: boolean;
  hasSelection: boolean;
  hasStagedChanges: boolean;
  has: Partial<Record<CommitMenuCallback, boolean>>;
}

export type CommitMenuCallback =
  | "onReset"
  | "onCopyHash"
  | "onCreateBranch"
  | "onCreateTag"
  | "onEditMessage"
  | "onDeleteCommit"
  | "onCherryPick"
  | "onRevert"
  | "onCreatePatch"
  | "onCreatePatchRange"
  | "onBrowseFiles"
  | "onCompareWith"
  | "onFixupAndSquash"
  | "onCreateFixup";

export type CommitMenuEntry =
  | { kind: "divider" }
  | { kind: "section"; label: string }
  | { kind: "item"; id: string; label: string; hint?: string; danger?: boolean; keepOpen?: boolean; reset?: ResetMode };

export const RESET_DESCRIPTIONS: Record<ResetMode, string> = {
  soft: "Keeps all changes in the staging area",
  mixed: "Keeps all changes in the working tree, unstaged",
  hard: "Discards every change after this commit",
};
export const HARD_RESET_WARNING = "This action is irreversible. You will lose all unsaved changes.";

export function commitMenuEntries(f: CommitMenuFlags): CommitMenuEntry[] {
  const out: CommitMenuEntry[] = [];
  const has = (cb: CommitMenuCallback) => Boolean(f.has[cb]);
  const item = (id: string, label: string, extra: Partial<Extract<CommitMenuEntry, { kind: "item" }>> = {}) =>
    out.push({ kind: "item", id, label, ...extra });

  if (has("onCopyHash")) item("copy-hash", "Copy commit hash", { keepOpen: true });
  item("copy-message", "Copy commit message");
  if (f.hasSelection && has("onCompareWith")) item("compare", "Compare with selected");
  if (has("onCreateBranch")) item("create-branch", "Create branch here…");
  if (has("onCreateTag")) item("create-tag", "Create tag here…");
  if (!f.isHead && has("onCherryPick")) item("cherry-pick", "Cherry-pick");
  if (has("onRevert")) item("revert", "Revert commit");

  if (!f.isHead && f.hasStagedChanges && (has("onCreateFixup") || has("onFixupAndSquash"))) {
    out.push({ kind: "divider" });
    if (has("onCreateFixup")) item("fixup", "Create fixup commit");
    if (has("onFixupAndSquash")) item("fixup-squash", "Fixup & autosquash");
  }

  const patch = has("onCreatePatch");
  const range = !f.isHead && has("onCreatePatchRange");
  const browse = has("onBrowseFiles");
  if (patch || range || browse) {
    out.push({ kind: "divider" });
    if (patch) item("patch", "Create patch…");
    if (range) item("patch-range", "Create patches from here…");
    if (browse) item("browse", "Browse files");
  }

  if (f.isHead && (has("onEditMessage") || has("onDeleteCommit"))) {
    out.push({ kind: "divider" }, { kind: "section", label: "Last commit" });
    if (has("onEditMessage")) item("edit-message", "Edit message");
    if (has("onDeleteCommit"))
      item("delete", "Delete commit", { danger: true, hint: "keeps changes" });
  }

  if (f.isAncestor && !f.isHead && has("onReset")) {
    out.push({ kind: "divider" }, { kind: "section", label: "Reset current branch to here" });
    item("reset-soft", "Soft", { hint: "keeps staged", reset: "soft" });
    item("reset-mixed", "Mixed", { hint: "keeps files", reset: "mixed" });
    item("reset-hard", "Hard", { hint: "discards all", reset: "hard", danger: true });
  }
  return out;
}
