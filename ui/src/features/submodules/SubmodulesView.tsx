// The submodules of the current repository with their state; add, initialise, update (one or
// all), sync their URLs and de-initialise. Commands name a submodule by its path.
import { useState } from "react";
import { useRepoReload } from "../../core/hooks/useRepoReload";
import { useAppStore } from "../../core/appStore";
import { useSubmodules, type SubmoduleInfo } from "../../core/hooks/useRepoTools";
import styles from "../../views/shared/ToolPage.module.css";
import { DismissableAlert } from "../../views/shared/DismissableAlert";
import { submitting } from "../../views/shared/submitting";

export function SubmodulesView() {
  const repo = useAppStore((s) => s.currentRepo);
  const sm = useSubmodules();
  const [list, setList] = useState<SubmoduleInfo[] | null>(null);
  const [adding, setAdding] = useState(false);
  const [url, setUrl] = useState("");
  const [path, setPath] = useState("");
  const repoId = repo?.id ?? null;

  const reload = useRepoReload(repoId, async (id) => setList(await sm.listSubmodules(id)));

  if (!repoId) return null;
  const after = async (ok: boolean) => {
    if (!ok) return;
    await reload();
    void useAppStore.getState().loadRepoStatus();
  };
  const add = async () => {
    const added = await sm.addSubmodule(repoId, url.trim(), path.trim());
    if (!added) return;
    setAdding(false);
    setUrl("");
    setPath("");
    await after(true);
  };

  return (
    <div className={styles.page} data-testid="submodules-view">
      <div className={styles.toolbar}>
        <span className={styles.toolbarTitle}>
          {list ? `${list.length} submodule${list.length === 1 ? "" : "s"}` : "Submodules"}
        </span>
        <button className="btn btn-secondary" disabled={sm.loading} onClick={() => setAdding((a) => !a)}>
          Add
        </button>
        <button className="btn btn-secondary" disabled={sm.loading} onClick={() => void sm.updateAllSubmodules(repoId, true).then(after)}>
          Update all
        </button>
        <button className="btn btn-ghost" disabled={sm.loading} onClick={() => void sm.syncSubmodules(repoId).then(after)}>
          Sync URLs
        </button>
        <button className="btn btn-ghost" aria-label="Refresh submodules" disabled={sm.loading} onClick={() => void reload()}>
          ↻
        </button>
      </div>
      <div className={styles.body}>
        <DismissableAlert className={styles.error} text={sm.error} explained onDismiss={() => sm.setError(null)} />
        {adding && (
          <form className={styles.form} onSubmit={submitting(add)}>
            <label className={styles.field}>
              Repository URL
              <input className="input" autoFocus value={url} placeholder="https://example.com/lib.git" onChange={(e) => setUrl(e.target.value)} />
            </label>
            <label className={styles.field}>
              Path
              <input className="input" value={path} placeholder="libs/lib" onChange={(e) => setPath(e.target.value)} />
            </label>
            <div className={styles.dialogButtons}>
              <button type="button" className="btn btn-secondary" onClick={() => setAdding(false)}>
                Cancel
              </button>
              <button type="submit" className="btn btn-primary" disabled={sm.loading || !url.trim() || !path.trim()}>
                {sm.loading ? "Adding..." : "Add submodule"}
              </button>
            </div>
          </form>
        )}
        {list?.length === 0 && <div className={styles.empty}>This repository has no submodules.</div>}
        {list?.map((s) => (
          <div key={s.path} className={styles.card} data-testid="submodule" data-path={s.path}>
            <div className={styles.cardHead}>
              <span className={styles.name}>{s.path}</span>
              <span className={`${styles.badge} ${styles[s.status_text]}`} data-testid="submodule-status">
                {s.status_text}
              </span>
            </div>
            <div className={styles.muted} title={s.url}>
              {s.url || "no URL"}
            </div>
            <div className={`${styles.muted} ${styles.mono}`}>
              {s.head_short_oid ?? "—"} {s.is_outdated && s.expected_short_oid ? `(recorded ${s.expected_short_oid})` : ""}
            </div>
            <div className={styles.actions}>
              {!s.is_initialized && (
                <button className="btn btn-secondary" disabled={sm.loading} onClick={() => void sm.initSubmodule(repoId, s.path).then(after)}>
                  Init
                </button>
              )}
              <button
                className="btn btn-secondary"
                disabled={sm.loading}
                onClick={() => void sm.updateSubmodule(repoId, s.path, !s.is_initialized).then(after)}
              >
                Update
              </button>
              {s.is_initialized && (
                <button className="btn btn-ghost" disabled={sm.loading} onClick={() => void sm.deinitSubmodule(repoId, s.path).then(after)}>
                  Deinit
                </button>
              )}
            </div>
          </div>
        ))}
      </div>
    </div>
  );
}
