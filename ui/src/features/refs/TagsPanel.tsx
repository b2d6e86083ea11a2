// The tag tool: create a lightweight or annotated tag (at HEAD or a commit), and per tag push it
// to a remote, delete it, or delete it on a remote.
import { useEffect, useState } from "react";
import { useLayer } from "../../core/layers";
import { commandErrorMessage } from "../../core/client";
import { ConfirmDialog } from "../../views/shared/ConfirmDialog";
import { refsApi } from "./api";
import { shortTime } from "./format";
import type { TagInfo, TagList } from "./types";
import { refreshRepoViews, usePanelList } from "./usePanelState";
import styles from "./RefPanels.module.css";

// A name git would accept for a tag, as far as the page can tell before asking.
export function tagNameProblem(name: string, existing: readonly string[]): string | null {
  if (name === "") return "Enter a tag name.";
  if (name.startsWith("-")) return "A tag name cannot start with '-'.";
  if (/[\s~^:?*[\\]|\.\.|@\{|\/\/|^\/|\/$|\.lock$|\.$/.test(name)) return `"${name}" is not a valid tag name.`;
  if (existing.includes(name)) return `A tag named "${name}" already exists.`;
  return null;
}

export interface CreateTagDialogProps {
  existing: readonly string[];
  commitOid?: string | null;
  // The failure's text, or null once the tag exists.
  onCreate: (name: string, message: string | null, commitOid: string | null) => Promise<string | null>;
  onClose: () => void;
}

// Also opened from the history's commit menu with the commit filled in.
export function CreateTagDialog({ existing, commitOid = null, onCreate, onClose }: CreateTagDialogProps) {
  const [name, setName] = useState("");
  const [annotated, setAnnotated] = useState(false);
  const [message, setMessage] = useState("");
  const [target, setTarget] = useState(commitOid ?? "");
  const [problem, setProblem] = useState<string | null>(null);
  const submit = async () => {
    const n = name.trim();
    const p = tagNameProblem(n, existing);
    if (p) return setProblem(p);
    const t = target.trim();
    if (t !== "" && !/^[0-9a-f]{40}$/i.test(t)) return setProblem("Enter the full 40-character commit id, or leave it empty for HEAD.");
    const failed = await onCreate(n, annotated ? message : null, t === "" ? null : t.toLowerCase());
    if (failed === null) onClose();
    else setProblem(failed);
  };
  const layer = useLayer(true, onClose);
  return (
    <div className="modal-overlay" onClick={onClose}>
      <div ref={layer} aria-modal="true" className="modal" role="dialog" aria-label="Create tag" onClick={(e) => e.stopPropagation()}>
        <div className="modal-header">
          <h3 className="modal-title">Create tag</h3>
        </div>
        <div className="modal-body">
          <div className="form-group">
            <label className="label" htmlFor="tag-name">
              Tag name
            </label>
            <input
              id="tag-name"
              className="input"
              autoFocus
              value={name}
              onChange={(e) => {
                setName(e.target.value);
                setProblem(null);
              }}
              onKeyDown={(e) => e.key === "Enter" && void submit()}
            />
          </div>
          <div className="form-group">
            <label className="label" htmlFor="tag-target">
              Commit (empty for HEAD)
            </label>
            <input id="tag-target" className="input mono" value={target} onChange={(e) => setTarget(e.target.value)} />
          </div>
          <label className={styles.formRow}>
            <input type="checkbox" checked={annotated} onChange={(e) => setAnnotated(e.target.checked)} /> Annotated
            tag with a message
          </label>
          {annotated && (
            <textarea
              className="input"
              aria-label="Tag message"
              rows={3}
              value={message}
              onChange={(e) => setMessage(e.target.value)}
            />
          )}
          {problem && (
            <div className={styles.error} role="alert">
              {problem}
            </div>
          )}
        </div>
        <div className="modal-footer">
          <button className="btn btn-secondary" onClick={onClose}>
            Cancel
          </button>
          <button className="btn btn-primary" onClick={() => void submit()}>
            Create
          </button>
        </div>
      </div>
    </div>
  );
}

export function TagsPanel() {
  const { repoId, value, error, setError, busy, reload, run } = usePanelList<TagList>(refsApi.getTags, { local: [], remote: [] });
  const [remotes, setRemotes] = useState<string[]>([]);
  const [remote, setRemote] = useState("");
  const [creating, setCreating] = useState(false);
  const [confirm, setConfirm] = useState<{ tag: TagInfo; onRemote: boolean } | null>(null);

  useEffect(() => {
    if (!repoId) return;
    refsApi
      .getRemotes(repoId)
      .then((list) => {
        const names = list.map((r) => r.name);
        setRemotes(names);
        setRemote((cur) => (names.includes(cur) ? cur : (names.includes("origin") ? "origin" : (names[0] ?? ""))));
      })
      .catch(() => setRemotes([]));
  }, [repoId]);

  if (!repoId) return <div className={styles.empty}>Open a repository to see its tags.</div>;
  const names = value.local.map((t) => t.name);

  return (
    <div className={styles.panel} data-testid="tags-panel">
      <div className={styles.form}>
        <div className={styles.formRow}>
          <button className="btn btn-primary" disabled={busy} onClick={() => setCreating(true)}>
            New tag
          </button>
          {remotes.length > 0 && (
            <select className="input" aria-label="Remote for tags" value={remote} onChange={(e) => setRemote(e.target.value)}>
              {remotes.map((r) => (
                <option key={r} value={r}>
                  {r}
                </option>
              ))}
            </select>
          )}
        </div>
      </div>
      {error && (
        <div className={styles.error} role="alert">
          {error}
        </div>
      )}
      <div className={styles.list}>
        {value.local.length === 0 && <div className={styles.empty}>No tags</div>}
        {value.local.map((t) => (
          <div key={t.name} className={styles.row} data-testid="tag-row" data-tag={t.name}>
            <div className={styles.rowTop}>
              <span className={styles.title}>{t.name}</span>
              {t.is_annotated && <span className={styles.badge}>annotated</span>}
              <span className={`${styles.meta} ${styles.mono}`}>{t.short_oid}</span>
            </div>
            <div className={styles.meta}>
              {t.timestamp > 0 ? shortTime(t.timestamp) : ""}
              {t.author ? ` · ${t.author}` : ""}
              {t.message ? ` · ${t.message.split("\n")[0]}` : ""}
            </div>
            <div className={styles.actions}>
              <button
                className="btn btn-secondary"
                disabled={busy || remote === ""}
                title={remote ? `Push to ${remote}` : "No remote configured"}
                onClick={() => void run(() => refsApi.pushTag(repoId, t.name, remote))}
              >
                Push
              </button>
              <button className="btn btn-danger" disabled={busy} onClick={() => setConfirm({ tag: t, onRemote: false })}>
                Delete
              </button>
              <button
                className="btn btn-danger"
                disabled={busy || remote === ""}
                onClick={() => setConfirm({ tag: t, onRemote: true })}
              >
                Delete on remote
              </button>
            </div>
          </div>
        ))}
        {value.remote.length > 0 && <div className={styles.section}>Remote-tracking tags</div>}
        {value.remote.map((t, i) => (
          <div key={`${t.name}-${i}`} className={styles.row}>
            <div className={styles.rowTop}>
              <span className={styles.title}>{t.name}</span>
              <span className={`${styles.meta} ${styles.mono}`}>{t.short_oid}</span>
            </div>
          </div>
        ))}
      </div>
      {creating && (
        <CreateTagDialog
          existing={names}
          onClose={() => setCreating(false)}
          onCreate={async (name, message, commit) => {
            try {
              await refsApi.createTag(repoId, name, message, commit);
            } catch (e) {
              return commandErrorMessage(e) || String(e);
            }
            refreshRepoViews();
            await reload();
            return null;
          }}
        />
      )}
      {confirm && (
        <ConfirmDialog
          title={confirm.onRemote ? "Delete tag on remote" : "Delete tag"}
          message={
            confirm.onRemote
              ? `Delete the tag "${confirm.tag.name}" on ${remote}?`
              : `Delete the tag "${confirm.tag.name}"?`
          }
          confirmText="Delete"
          danger
          onCancel={() => setConfirm(null)}
          onConfirm={() => {
            const { tag, onRemote } = confirm;
            setConfirm(null);
            setError(null);
            void run(
              () => (onRemote ? refsApi.deleteRemoteTag(repoId, tag.name, remote) : refsApi.deleteTag(repoId, tag.name)),
              refreshRepoViews,
            );
          }}
        />
      )}
    </div>
  );
}
