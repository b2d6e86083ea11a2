// The pieces the GitHub lists share, in the GitHub panels' own look.
import { useCallback, useEffect, useState, type ReactNode } from "react";
import { useLayer } from "../../core/layers";
import { AlertLine, DialogFooter, EmptyState, RefreshButton } from "../hosting/panelKit";
import type { GithubLabel } from "./types";
import { labelStyle } from "./useGithub";
import styles from "./Github.module.css";

// The back end reads a whole GitHub list up to this many items and stops there.
export const GITHUB_LIST_LIMIT = 1000;

// A panel's list of the repository's items in the chosen state: read when the panel opens and
// again when the state or the repository changes, taken out of the store when the panel goes.
// `loaded` says the first answer came; the panel reads the list again with `reload`.
export function useGithubList<T extends { profileId: string; owner: string; repo: string }>(
  target: T,
  state: string,
  read: (target: T, state: string) => Promise<void>,
  clear: () => void,
): { loaded: boolean; reload: () => Promise<void> } {
  const [loaded, setLoaded] = useState(false);
  const reload = useCallback(async () => {
    await read(target, state);
    setLoaded(true);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [state, target.profileId, target.owner, target.repo]);
  useEffect(() => void reload(), [reload]);
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(() => () => clear(), []);
  return { loaded, reload };
}

// An issue's or a pull request's labels, each in its own colour.
export function LabelChips({ labels, testId }: { labels: GithubLabel[]; testId: string }) {
  return (
    <>
      {labels.map((l) => (
        <span key={l.name} className={styles.label} style={labelStyle(l.color)} data-testid={testId}>
          {l.name}
        </span>
      ))}
    </>
  );
}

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
