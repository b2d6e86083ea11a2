// The pieces the GitHub lists share, in the GitHub panels' own look.
import type { ReactNode } from "react";
import { useLayer } from "../../core/layers";
import { AlertLine, DialogFooter, EmptyState, RefreshButton } from "../hosting/panelKit";
import styles from "./Github.module.css";

// The back end reads a whole GitHub list up to this many items and stops there.
export const GITHUB_LIST_LIMIT = 1000;

// Under a list that reached the limit: GitHub may hold more than is shown.
export function ListCutNote({ count, what }: { count: number; what: string }) {
  if (count < GITHUB_LIST_LIMIT) return null;
  return (
    <div className={styles.empty} role="note" data-testid="list-cut-note">
      {`Showing the first ${GITHUB_LIST_LIMIT.toLocaleString("en")} ${what}; GitHub may have more.`}
    </div>
  );
}

// Above a list: "Loading…" until its first answer, then the empty state when it holds nothing.
export function ListOpening({ loaded, empty, icon, text }: { loaded: boolean; empty: boolean; icon: string; text: string }) {
  if (!loaded) return <div className={styles.empty}>Loading…</div>;
  if (!empty) return null;
  return (
    <EmptyState className={styles.emptyState} icon={icon}>
      <span>{text}</span>
    </EmptyState>
  );
}

// The toolbar's refresh icon, turning while the list is read.
export function GithubRefresh({ loading, onRefresh }: { loading: boolean; onRefresh(): void }) {
  return <RefreshButton className={`${styles.iconButton} ${loading ? styles.spinning : ""}`} loading={loading} onRefresh={onRefresh} data-tooltip="Refresh" />;
}

// A GitHub dialog: its overlay (a mouse-down on it cancels), the box on the layer stack, the
// title, the body with the request's error under it, and Cancel beside the dialog's action. While
// its work runs (busy) neither Cancel, Escape nor the overlay closes it.
export function GithubDialog(p: {
  label: string;
  testId: string;
  title: ReactNode;
  busy: boolean;
  onCancel(): void;
  error: string | null;
  onSubmit(): void;
  submitDisabled: boolean;
  submit: ReactNode;
  children: ReactNode;
}) {
  const layer = useLayer(true, () => !p.busy && p.onCancel());
  return (
    <div className="modal-overlay" onMouseDown={(e) => e.target === e.currentTarget && !p.busy && p.onCancel()}>
      <div ref={layer} aria-modal="true" className={`modal ${styles.dialog}`} role="dialog" aria-label={p.label} data-testid={p.testId}>
        <div className="modal-header">
          <h3 className="modal-title">{p.title}</h3>
        </div>
        <div className={`modal-body ${styles.dialogBody}`}>
          {p.children}
          <AlertLine className={styles.errorText} text={p.error} />
        </div>
        <DialogFooter
          className="modal-footer"
          cancelClass="btn btn-secondary"
          submitClass="btn btn-primary"
          onCancel={p.onCancel}
          cancelDisabled={p.busy}
          onSubmit={p.onSubmit}
          submitDisabled={p.submitDisabled}
        >
          {p.submit}
        </DialogFooter>
      </div>
    </div>
  );
}
