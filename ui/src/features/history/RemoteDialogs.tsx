// The modal dialogs through which the history view pushes and pulls the current branch and
// confirms a merge after its conflict prediction. They keep only their own choice; what a
// confirmation leads to is the controller's.
import { useState } from "react";
import { useLayer } from "../../core/layers";
import { Dropdown } from "../../views/shared/Dropdown";
import { Icon } from "../../views/shared/icons";
import { Spinner } from "../../views/shared/Spinner";
import { isNonFastForward, NO_REMOTE_TO_PUSH, type OutgoingNote, type RemoteInfo } from "./actions";
import styles from "./Dialogs.module.css";

export type PushMode = "normal" | "force-with-lease" | "force";

export interface OutgoingCommit {
  short_oid?: string;
  oid?: string;
  message: string;
  author: string;
}

export interface MergePrediction {
  base_branch: string;
  incoming_branch: string;
  has_conflicts: boolean;
  conflict_count: number;
  clean_merge_count: number;
  ours_only_count: number;
  theirs_only_count: number;
  is_up_to_date: boolean;
  is_fast_forward: boolean;
  files: { path: string; status: "conflicting" | "cleanmerge" | "oursonly" | "theirsonly" | string }[];
}

// Escape and a click on the overlay close a dialog, except while its operation runs.
function Overlay({ title, busy, onCancel, children }: { title: string; busy: boolean; onCancel(): void; children: React.ReactNode }) {
  const layer = useLayer(true, () => !busy && onCancel());
  return (
    <div className="modal-overlay" onClick={() => !busy && onCancel()}>
      <div ref={layer} aria-modal="true" className={`modal ${styles.dialog}`} role="dialog" aria-label={title} onClick={(e) => e.stopPropagation()}>
        {children}
      </div>
    </div>
  );
}

function RemoteField({
  remotes,
  remote,
  setRemote,
  disabled,
}: {
  remotes: readonly RemoteInfo[];
  remote: string;
  setRemote(name: string): void;
  disabled: boolean;
}) {
  const url = remotes.find((r) => r.name === remote)?.url;
  return (
    <div className="form-group">
      <label className={styles.label}>Remote</label>
      <Dropdown
        options={remotes.map((r) => ({ value: r.name, label: r.name }))}
        value={remote}
        onChange={setRemote}
        fullWidth
        disabled={disabled}
        placeholder="No remotes"
      />
      {url && <div className={styles.url}>{url}</div>}
    </div>
  );
}

const initialRemote = (remotes: readonly RemoteInfo[], defaultRemote: string | null) =>
  (defaultRemote && remotes.some((r) => r.name === defaultRemote) ? defaultRemote : remotes[0]?.name) ?? "";

// The remote list can arrive after the dialog opened; the first choice follows it until the
// user picks one.
function useRemoteChoice(remotes: readonly RemoteInfo[], defaultRemote: string | null) {
  const [picked, setPicked] = useState<string | null>(null);
  const remote = picked ?? initialRemote(remotes, defaultRemote);
  return [remote, setPicked] as const;
}

export interface PushDialogProps {
  branchName: string;
  remotes: readonly RemoteInfo[];
  defaultRemote: string | null;
  onConfirm(remote: string, force: boolean, forceWithLease: boolean): void;
  onCancel(): void;
  loading: boolean;
  error: string | null;
  showForceConfirm: boolean;
  onForceConfirm(useLease: boolean): void;
  outgoingCommits: readonly OutgoingCommit[];
  loadingOutgoing: boolean;
  outgoingNote?: OutgoingNote | null;
  onSmartSquash?(): void;
  showSmartSquash?: boolean;
}

const MODES: { mode: PushMode; label: string; text: string }[] = [
  { mode: "normal", label: "Normal push", text: "Sends your commits; refused when the remote has commits you do not have." },
  {
    mode: "force-with-lease",
    label: "Force with lease (--force-with-lease)",
    text: "Overwrites the remote branch only if it still is where you last saw it.",
  },
  { mode: "force", label: "Force push (--force)", text: "Overwrites the remote branch whatever it holds." },
];

// A branch without an upstream: what the remote's default branch lacks, and what the push sets.
export function notPushedText(against: string | null, count: number, remote: string, branch: string): string {
  const sets = remote ? ` Pushing makes ${remote}/${branch} its upstream.` : "";
  if (against === null) return `No upstream: the branch has not been pushed.${sets}`;
  const base = against.endsWith("/HEAD") ? `${against.slice(0, -"/HEAD".length)}'s default branch` : against;
  return `Not pushed yet: ${count} commit${count === 1 ? "" : "s"} that ${base} does not have.${sets}`;
}

export function PushDialog(p: PushDialogProps) {
  const [remote, setRemote] = useRemoteChoice(p.remotes, p.defaultRemote);
  const [mode, setMode] = useState<PushMode>("normal");
  const [open, setOpen] = useState(false);
  const forcePrompt = p.showForceConfirm && isNonFastForward(p.error);
  const count = p.outgoingCommits.length;
  // with no remote there is nowhere to push: the button says "Push" (disabled), not "Push to"
  const confirmLabel = mode === "force" ? "Force Push" : mode === "force-with-lease" ? "Force push with lease" : remote ? `Push to ${remote}` : "Push";

  return (
    <Overlay title="Push" busy={p.loading} onCancel={p.onCancel}>
      <div className="modal-header">
        <h3 className="modal-title">↑ Push branch</h3>
      </div>
      <div className="modal-body">
        <p>
          Push <strong>{p.branchName}</strong> to a remote.
        </p>
        <RemoteField remotes={p.remotes} remote={remote} setRemote={setRemote} disabled={p.loading || forcePrompt} />
        {p.remotes.length === 0 && <div className={styles.warn}>{NO_REMOTE_TO_PUSH}</div>}
        {!forcePrompt && (
          <div className={styles.outgoing}>
            {p.loadingOutgoing ? (
              <div className={styles.small}>Looking for outgoing commits…</div>
            ) : p.outgoingNote?.kind === "unreadable" ? (
              <div className={styles.small}>The outgoing commits could not be read.</div>
            ) : p.outgoingNote?.kind === "no-upstream" ? (
              <div className={styles.small} data-testid="push-no-upstream">
                {notPushedText(p.outgoingNote.against, count, remote, p.branchName)}
              </div>
            ) : count === 0 ? (
              <div className={styles.small}>No commits to push.</div>
            ) : (
              <>
                <button type="button" className={styles.toggle} onClick={() => setOpen(!open)} aria-expanded={open}>
                  <span className={open ? styles.chevronOpen : styles.chevron}>▸</span>
                  {count} commit{count > 1 ? "s" : ""} will be pushed
                </button>
                {open && (
                  <ul className={styles.commitList}>
                    {p.outgoingCommits.map((c, i) => (
                      <li key={(c.oid ?? c.short_oid ?? "") + i}>
                        <code>{c.short_oid ?? c.oid?.slice(0, 7)}</code> <span>{c.message}</span>{" "}
                        <span className={styles.small}>{c.author}</span>
                      </li>
                    ))}
                  </ul>
                )}
              </>
            )}
          </div>
        )}
        {p.showSmartSquash && p.onSmartSquash && count >= 2 && (
          <button type="button" className="btn btn-secondary" disabled={p.loading} onClick={p.onSmartSquash}>
            Clean up history with AI
          </button>
        )}
        {!forcePrompt && (
          <div className={styles.modes} role="radiogroup" aria-label="Push mode">
            {MODES.map((m) => (
              <label key={m.mode} className={styles.mode}>
                <input type="radio" name="push-mode" checked={mode === m.mode} onChange={() => setMode(m.mode)} />
                <span>
                  <span className={styles.modeLabel}>{m.label}</span>
                  <span className={styles.small}>{m.text}</span>
                </span>
              </label>
            ))}
            {mode === "force-with-lease" && (
              <div className={styles.warn}>
                Force with lease will overwrite remote history only if nobody else has pushed since your last fetch.
              </div>
            )}
            {mode === "force" && (
              <div className={styles.danger}>Force push overwrites the remote history, also commits others pushed.</div>
            )}
          </div>
        )}
        {p.error && !forcePrompt && (
          <div className={styles.error} role="alert">
            ⚠ {p.error}
          </div>
        )}
        {forcePrompt && (
          <div className={styles.forcePrompt} role="alert">
            <strong>The push was rejected</strong> because the server has changes that you don't have locally.
            <br />
            <br />
            You can retry with <code>--force-with-lease</code> (recommended) or <code>--force</code>.
          </div>
        )}
      </div>
      <div className="modal-footer">
        <button className="btn btn-secondary" onClick={p.onCancel} disabled={p.loading}>
          Cancel
        </button>
        {forcePrompt ? (
          <>
            <button
              className="btn btn-primary"
              style={{ background: "var(--accent-orange)" }}
              disabled={p.loading}
              onClick={() => p.onForceConfirm(true)}
            >
              {p.loading ? <Spinner size={12} /> : "↑"} Force with lease
            </button>
            <button className="btn btn-danger" disabled={p.loading} onClick={() => p.onForceConfirm(false)}>
              {p.loading && <Spinner size={12} />} Force Push
            </button>
          </>
        ) : (
          <button
            className={mode === "normal" ? "btn btn-primary" : "btn btn-danger"}
            disabled={p.loading || !remote}
            onClick={() => p.onConfirm(remote, mode === "force", mode === "force-with-lease")}
          >
            {p.loading ? (
              <>
                <Spinner size={12} /> Pushing…
              </>
            ) : (
              confirmLabel
            )}
          </button>
        )}
      </div>
    </Overlay>
  );
}

export interface PullDialogProps {
  branchName: string;
  remotes: readonly RemoteInfo[];
  defaultRemote: string | null;
  onPull(remote: string): void;
  onPullAll?(): void;
  onCancel(): void;
  loading: boolean;
  error: string | null;
}

export function PullDialog(p: PullDialogProps) {
  const [remote, setRemote] = useRemoteChoice(p.remotes, p.defaultRemote);
  return (
    <Overlay title="Pull" busy={p.loading} onCancel={p.onCancel}>
      <div className="modal-header">
        <h3 className="modal-title">↓ Pull branch</h3>
      </div>
      <div className="modal-body">
        <p>
          Pull <strong>{p.branchName}</strong> from a remote.
        </p>
        <RemoteField remotes={p.remotes} remote={remote} setRemote={setRemote} disabled={p.loading} />
        {p.error ? (
          <div className={styles.error} role="alert">
            ⚠ {p.error}
          </div>
        ) : (
          <div className={styles.small}>The remote's changes are merged into your branch.</div>
        )}
      </div>
      <div className="modal-footer">
        <button className="btn btn-secondary" onClick={p.onCancel} disabled={p.loading}>
          Cancel
        </button>
        {p.onPullAll && (
          <button className="btn btn-secondary" onClick={p.onPullAll} disabled={p.loading}>
            ⟳ Fetch All & Merge
          </button>
        )}
        <button className="btn btn-primary" disabled={p.loading || !remote} onClick={() => p.onPull(remote)}>
          {p.loading && <Spinner size={12} />} Pull from {remote}
        </button>
      </div>
    </Overlay>
  );
}

const STATUS_LETTER: Record<string, string> = { conflicting: "C", cleanmerge: "M", oursonly: "O", theirsonly: "T" };

export interface MergePreviewDialogProps {
  prediction: MergePrediction | null;
  loading: boolean;
  // `message`: what the user wrote for a clean merge's commit; empty keeps git's default
  onMerge(message: string): void;
  onCancel(): void;
}

export function MergePreviewDialog({ prediction: m, loading, onMerge, onCancel }: MergePreviewDialogProps) {
  const plural = (n: number) => (n > 1 ? "s" : "");
  // A merge that makes its commit at once has its message here, as a merge that stops on
  // conflicts has one when it is committed: a commit-msg hook that refuses git's default message
  // is answered by writing another.
  const [message, setMessage] = useState("");
  const commitsNow = !!m && !m.is_up_to_date && !m.has_conflicts;
  return (
    <Overlay title="Merge preview" busy={loading} onCancel={onCancel}>
      <div className="modal-header">
        <h3 className={`modal-title ${styles.titleWithIcon}`}>
          <Icon name="branch" size={15} /> Merge preview
        </h3>
      </div>
      <div className="modal-body">
        {loading && !m && (
          <div className={styles.waiting}>
            <Spinner /> Predicting conflicts…
          </div>
        )}
        {m && (
          <>
            <p>
              Merge <strong>{m.incoming_branch}</strong> into <strong>{m.base_branch}</strong>
            </p>
            {m.is_up_to_date && <div className={styles.info}>Already up to date: there is nothing to merge.</div>}
            {!m.is_up_to_date && m.is_fast_forward && (
              <div className={styles.info}>This merge is a fast-forward: the branch simply moves ahead.</div>
            )}
            {!m.is_up_to_date && (
              <div className={styles.badges}>
                {m.conflict_count > 0 && (
                  <span className={`${styles.count} ${styles.countConflict}`}>
                    {m.conflict_count} conflict{plural(m.conflict_count)}
                  </span>
                )}
                {m.clean_merge_count > 0 && (
                  <span className={styles.count}>
                    {m.clean_merge_count} clean merge{plural(m.clean_merge_count)}
                  </span>
                )}
                {m.ours_only_count > 0 && <span className={styles.count}>{m.ours_only_count} ours only</span>}
                {m.theirs_only_count > 0 && <span className={styles.count}>{m.theirs_only_count} theirs only</span>}
              </div>
            )}
            {m.has_conflicts && <div className={styles.warn}>These files will need their conflicts resolved by hand.</div>}
            {!m.is_up_to_date && m.files.length > 0 && (
              <ul className={styles.fileList}>
                {m.files.map((f) => (
                  <li key={f.path} className={styles[`file_${f.status}`]}>
                    <span className={styles.letter}>{STATUS_LETTER[f.status] ?? "?"}</span> {f.path}
                  </li>
                ))}
              </ul>
            )}
            {commitsNow && (
              <textarea
                className={`input ${styles.mergeMessage}`}
                aria-label="Merge commit message"
                placeholder={`Merge commit message (empty: git's default for ${m.incoming_branch})`}
                rows={3}
                value={message}
                disabled={loading}
                onChange={(e) => setMessage(e.target.value)}
              />
            )}
          </>
        )}
      </div>
      <div className="modal-footer">
        <button className="btn btn-secondary" onClick={onCancel} disabled={loading}>
          Cancel
        </button>
        {m && !m.is_up_to_date && (
          <button className={m.has_conflicts ? "btn btn-danger" : "btn btn-primary"} onClick={() => onMerge(commitsNow ? message : "")} disabled={loading}>
            {loading && <Spinner size={12} />} {m.has_conflicts ? "Merge anyway (with conflicts)" : "Merge"}
          </button>
        )}
      </div>
    </Overlay>
  );
}
