// The tag tool: create a lightweight or annotated tag (at HEAD or a commit), and per tag push it
// to a remote, delete it, or delete it on a remote.
import { useEffect, useState } from "react";
import { useLayer } from "../../core/layers";
import { commandErrorMessage } from "../../core/client";
import { ConfirmFor } from "../../views/shared/ConfirmDialog";
import { refsApi } from "./api";
import { deleteTagQuestion, shortTime } from "./format";
import type { TagInfo, TagList } from "./types";
import { refreshRepoViews, usePanelList } from "./usePanelState";
import styles from "./RefPanels.module.css";
import { AlertLine } from "../../views/shared/AlertLine";
import { NameOptions } from "../../views/shared/Options";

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

const CHOICE = { display: "flex", alignItems: "baseline", gap: 8, margin: "4px 0" } as const;

// Also opened from the history's commit menu with the commit given: the dialog then names it
// and tags that commit; from the tag tool the commit may be typed, or left empty for HEAD.
export function CreateTagDialog({ existing, commitOid = null, onCreate, onClose }: CreateTagDialogProps) {
  const [name, setName] = useState("");
  const [type, setType] = useState<"lightweight" | "annotated">("lightweight");
  const [message, setMessage] = useState("");
  const [target, setTarget] = useState(commitOid ?? "");
  const [problem, setProblem] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const annotated = type === "annotated";
  const submit = async () => {
    if (creating) return;
    const n = name.trim();
    const p = tagNameProblem(n, existing);
    if (p) return setProblem(p);
    if (annotated && message.trim() === "") return setProblem("Message is required for annotated tags");
    const t = target.trim();
    if (t !== "" && !/^[0-9a-f]{40}$/i.test(t)) return setProblem("Enter the full 40-character commit id, or leave it empty for HEAD.");
    setCreating(true);
    const failed = await onCreate(n, annotated ? message.trim() : null, t === "" ? null : t.toLowerCase());
    setCreating(false);
    if (failed === null) onClose();
    else setProblem(failed);
  };
  const layer = useLayer(true, onClose);
  return (
    <div className="modal-overlay" onClick={() => !creating && onClose()}>
      <div ref={layer} aria-modal="true" className="modal" role="dialog" aria-label="Create tag" onClick={(e) => e.stopPropagation()}>
        <div className="modal-header">
          <h3 className="modal-title">Create tag</h3>
          <button className="btn btn-ghost" aria-label="Close" disabled={creating} onClick={onClose}>
            ✕
          </button>
        </div>
        <div className="modal-body">
          {commitOid && (
            <div className={`${styles.meta} ${styles.mono}`} style={{ marginBottom: 12 }} data-testid="tag-commit">
              Commit: {commitOid.slice(0, 7)}
            </div>
          )}
          <div className="form-group">
            <label className="label" htmlFor="tag-name">
              Tag name
            </label>
            <input
              id="tag-name"
              className="input"
              autoFocus
              placeholder="v1.0.0"
              value={name}
              onChange={(e) => {
                setName(e.target.value);
                setProblem(null);
              }}
              onKeyDown={(e) => e.key === "Enter" && void submit()}
            />
          </div>
          {!commitOid && (
            <div className="form-group">
              <label className="label" htmlFor="tag-target">
                Commit (empty for HEAD)
              </label>
              <input id="tag-target" className="input mono" value={target} onChange={(e) => setTarget(e.target.value)} />
            </div>
          )}
          <div className="form-group" role="radiogroup" aria-labelledby="tag-type">
            <div className="label" id="tag-type">
              Type
            </div>
            <label style={CHOICE}>
              <input type="radio" name="tag-type" checked={!annotated} onChange={() => setType("lightweight")} /> Lightweight
              <span className={styles.meta}>a name for the commit, nothing more</span>
            </label>
            <label style={CHOICE}>
              <input type="radio" name="tag-type" checked={annotated} onChange={() => setType("annotated")} /> Annotated
              <span className={styles.meta}>with a message, your name and the date</span>
            </label>
          </div>
          {annotated && (
            <div className="form-group">
              <label className="label" htmlFor="tag-message">
                Message
              </label>
              <textarea
                id="tag-message"
                className="input"
                rows={3}
                placeholder="What this tag marks"
                value={message}
                onChange={(e) => {
                  setMessage(e.target.value);
                  setProblem(null);
                }}
              />
            </div>
          )}
          {problem && (
            <div className={styles.error} role="alert">
              ⚠ {problem}
            </div>
          )}
        </div>
        <div className="modal-footer">
          <button className="btn btn-secondary" disabled={creating} onClick={onClose}>
            Cancel
          </button>
          <button className="btn btn-primary" disabled={creating || name.trim() === ""} onClick={() => void submit()}>
            {creating ? "Creating…" : "Create"}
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
              <NameOptions names={remotes} />
            </select>
          )}
        </div>
      </div>
      <AlertLine className={styles.error} text={error} />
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
      <ConfirmFor
        subject={confirm}
        ask={({ tag, onRemote }) => deleteTagQuestion(tag.name, onRemote, remote)}
        danger
        onClose={() => setConfirm(null)}
        onConfirm={({ tag, onRemote }) => {
          setError(null);
          void run(
            () => (onRemote ? refsApi.deleteRemoteTag(repoId, tag.name, remote) : refsApi.deleteTag(repoId, tag.name)),
            refreshRepoViews,
          );
        }}
      />
    </div>
  );
}
