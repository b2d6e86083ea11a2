// The subtrees the history records; add one from another repository, and pull, push or split
// each. The history does not say where a subtree came from, so pull and push ask for the URL.
import { useState } from "react";
import { useRepoReload } from "../../core/hooks/useRepoReload";
import { useAppStore } from "../../core/appStore";
import { useSubtrees, type SubtreeInfo } from "../../core/hooks/useRepoTools";
import styles from "../../views/shared/ToolPage.module.css";
import { DismissableAlert } from "../../views/shared/DismissableAlert";
import { submitting } from "../../views/shared/submitting";

type Action = { kind: "pull" | "push" | "split"; prefix: string };

export function SubtreesView() {
  const repo = useAppStore((s) => s.currentRepo);
  const st = useSubtrees();
  const [list, setList] = useState<SubtreeInfo[]>([]);
  const [adding, setAdding] = useState(false);
  const [prefix, setPrefix] = useState("");
  const [url, setUrl] = useState("");
  const [ref, setRef] = useState("");
  const [squash, setSquash] = useState(true);
  const [action, setAction] = useState<Action | null>(null);
  const [actUrl, setActUrl] = useState("");
  const [actRef, setActRef] = useState("");
  const [actSquash, setActSquash] = useState(true);
  const [branch, setBranch] = useState("");
  const [output, setOutput] = useState<string | null>(null);
  const [success, setSuccess] = useState<string | null>(null);
  const repoId = repo?.id ?? null;

  const reload = useRepoReload(repoId, async (id) => setList(await st.listSubtrees(id)));
  if (!repoId) return null;

  const refreshRepo = () => {
    const app = useAppStore.getState();
    void app.loadCommitGraph();
    void app.loadRepoStatus();
    void app.loadBranches();
  };
  const finished = async (out: string | null, line: string, again: boolean) => {
    if (out === null) return false;
    setOutput(out);
    setSuccess(line);
    if (again) await reload();
    refreshRepo();
    return true;
  };
  const add = async () => {
    const p = prefix.trim();
    const out = await st.subtreeAdd(repoId, p, url.trim(), ref.trim(), squash);
    if (await finished(out, `Added subtree "${p}"`, true)) {
      setAdding(false);
      setPrefix("");
      setUrl("");
      setRef("");
      setSquash(true);
    }
  };
  const open = (kind: Action["kind"], s: SubtreeInfo) => {
    setAction({ kind, prefix: s.prefix });
    setActUrl(s.remote_url);
    setActRef("");
    setActSquash(true);
    setBranch("");
  };
  const run = async () => {
    if (!action) return;
    const p = action.prefix;
    let ok = false;
    if (action.kind === "pull")
      ok = await finished(await st.subtreePull(repoId, p, actUrl.trim(), actRef.trim(), actSquash), `Pulled updates for "${p}"`, true);
    else if (action.kind === "push")
      ok = await finished(await st.subtreePush(repoId, p, actUrl.trim(), actRef.trim()), `Pushed "${p}"`, false);
    else ok = await finished(await st.subtreeSplit(repoId, p, branch.trim() || null), `Split "${p}"`, false);
    if (ok) setAction(null);
  };

  return (
    <div className={styles.page} data-testid="subtrees-view">
      <div className={styles.toolbar}>
        <span className={styles.toolbarTitle}>{`${list.length} subtree${list.length === 1 ? "" : "s"}`}</span>
        <button className="btn btn-secondary" data-tooltip="Add a subtree" disabled={st.loading} onClick={() => setAdding((a) => !a)}>
          Add
        </button>
        <button className="btn btn-ghost" aria-label="Refresh subtrees" data-tooltip="Refresh" disabled={st.loading} onClick={() => void reload()}>
          ↻
        </button>
      </div>
      <div className={styles.body}>
        <DismissableAlert className={styles.error} text={st.error} onDismiss={() => st.setError(null)} />
        {success && <div className={styles.success}>{success}</div>}
        {output && <pre className={styles.output} data-testid="subtree-output">{output}</pre>}
        {adding && (
          <form className={styles.form} onSubmit={submitting(add)}>
            <label className={styles.field}>
              Prefix
              <input className="input" autoFocus value={prefix} placeholder="lib/external" onChange={(e) => setPrefix(e.target.value)} />
            </label>
            <label className={styles.field}>
              Repository URL
              <input className="input" value={url} placeholder="https://example.com/lib.git" onChange={(e) => setUrl(e.target.value)} />
            </label>
            <label className={styles.field}>
              Ref
              <input className="input" value={ref} placeholder="main" onChange={(e) => setRef(e.target.value)} />
            </label>
            <label className={styles.check}>
              <input type="checkbox" data-testid="subtree-squash" checked={squash} onChange={(e) => setSquash(e.target.checked)} />
              Squash history
            </label>
            <div className={styles.dialogButtons}>
              <button type="button" className="btn btn-secondary" onClick={() => setAdding(false)}>
                Cancel
              </button>
              <button type="submit" className="btn btn-primary" disabled={st.loading || !prefix.trim() || !url.trim() || !ref.trim()}>
                {st.loading ? "Adding..." : "Add subtree"}
              </button>
            </div>
          </form>
        )}
        {list.length === 0 && !st.loading && <div className={styles.empty}>No subtrees in this repository's history.</div>}
        {list.map((s) => (
          <div key={s.prefix} className={styles.card} data-testid="subtree" data-prefix={s.prefix}>
            <div className={styles.cardHead}>
              <span className={styles.name}>{s.prefix}/</span>
              <span className={styles.muted}>{s.remote_url}</span>
            </div>
            {s.remote_ref && <div className={`${styles.muted} ${styles.mono}`}>split {s.remote_ref.slice(0, 10)}</div>}
            <div className={styles.actions}>
              <button className="btn btn-secondary" disabled={st.loading} onClick={() => open("pull", s)}>
                Pull
              </button>
              <button className="btn btn-secondary" disabled={st.loading} onClick={() => open("push", s)}>
                Push
              </button>
              <button className="btn btn-secondary" disabled={st.loading} onClick={() => open("split", s)}>
                Split
              </button>
            </div>
            {action?.prefix === s.prefix && (
              <form className={styles.form} onSubmit={submitting(run)}>
                <strong>
                  {action.kind === "pull" ? `Pull into ${s.prefix}` : action.kind === "push" ? `Push ${s.prefix}` : `Split ${s.prefix}`}
                </strong>
                {action.kind !== "split" ? (
                  <>
                    <label className={styles.field}>
                      Repository URL
                      <input className="input" autoFocus value={actUrl} onChange={(e) => setActUrl(e.target.value)} />
                    </label>
                    <label className={styles.field}>
                      Ref
                      <input className="input" value={actRef} placeholder="main" onChange={(e) => setActRef(e.target.value)} />
                    </label>
                    {action.kind === "pull" && (
                      <label className={styles.check}>
                        <input type="checkbox" checked={actSquash} onChange={(e) => setActSquash(e.target.checked)} />
                        Squash history
                      </label>
                    )}
                  </>
                ) : (
                  <label className={styles.field}>
                    Branch name (optional)
                    <input className="input" autoFocus value={branch} placeholder="lib-only" onChange={(e) => setBranch(e.target.value)} />
                  </label>
                )}
                <div className={styles.dialogButtons}>
                  <button type="button" className="btn btn-secondary" onClick={() => setAction(null)}>
                    Cancel
                  </button>
                  <button
                    type="submit"
                    className="btn btn-primary"
                    disabled={st.loading || (action.kind !== "split" && (!actUrl.trim() || !actRef.trim()))}
                  >
                    {action.kind === "pull" ? "Pull" : action.kind === "push" ? "Push" : "Split"}
                  </button>
                </div>
              </form>
            )}
          </div>
        ))}
      </div>
    </div>
  );
}
