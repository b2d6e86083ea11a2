// Git LFS of the current repository: whether it is set up, the tracked patterns, the files it
// manages, pull and prune, and file locks.
import { useState, type ReactNode } from "react";
import { useRepoReload } from "../../core/hooks/useRepoReload";
import { useAppStore } from "../../core/appStore";
import { useLfs, type LfsLock, type LfsStatus } from "../../core/hooks/useRepoTools";
import styles from "../../views/shared/ToolPage.module.css";
import { DismissableAlert } from "../../views/shared/DismissableAlert";
import { submitting } from "../../views/shared/submitting";

// A pattern or a path typed and sent with the button beside it, which waits for some text.
function OneFieldForm(p: { label: string; placeholder: string; value: string; onChange(value: string): void; busy: boolean; onSubmit(): unknown; children: ReactNode }) {
  return (
    <form className={styles.row} onSubmit={submitting(p.onSubmit)}>
      <input className="input" aria-label={p.label} placeholder={p.placeholder} value={p.value} onChange={(e) => p.onChange(e.target.value)} />
      <button type="submit" className="btn btn-primary" disabled={p.busy || !p.value.trim()}>
        {p.children}
      </button>
    </form>
  );
}

export function LfsView() {
  const repo = useAppStore((s) => s.currentRepo);
  const lfs = useLfs();
  const [status, setStatus] = useState<LfsStatus | null>(null);
  const [locks, setLocks] = useState<LfsLock[]>([]);
  const [pattern, setPattern] = useState("");
  const [lockPath, setLockPath] = useState("");
  const [loaded, setLoaded] = useState(false);
  const repoId = repo?.id ?? null;

  const reload = useRepoReload(repoId, async (id) => {
    const st = await lfs.getStatus(id);
    setStatus(st);
    setLocks(st?.installed ? await lfs.getLocks(id) : []);
    setLoaded(true);
  });
  if (!repoId) return null;

  const then = async (ok: unknown) => {
    if (ok === false || ok === null) return;
    await reload();
    void useAppStore.getState().loadRepoStatus();
  };
  const track = async () => {
    const p = pattern.trim();
    if (!p) return;
    if (await lfs.trackPattern(repoId, p)) setPattern("");
    await then(true);
  };
  const lock = async () => {
    const p = lockPath.trim();
    if (!p) return;
    const made = await lfs.lockFile(repoId, p);
    if (made) setLockPath("");
    await then(made);
  };

  return (
    <div className={styles.page} data-testid="lfs-view">
      <div className={styles.toolbar}>
        <span className={styles.toolbarTitle}>{status?.version ?? "Git LFS"}</span>
        {status?.installed && (
          <>
            <button className="btn btn-secondary" disabled={lfs.loading} onClick={() => void lfs.pull(repoId).then(then)}>
              Pull
            </button>
            <button className="btn btn-ghost" disabled={lfs.loading} onClick={() => void lfs.prune(repoId).then(then)}>
              Prune
            </button>
          </>
        )}
        <button className="btn btn-ghost" aria-label="Refresh LFS" disabled={lfs.loading} onClick={() => void reload()}>
          ↻
        </button>
      </div>
      <div className={styles.body}>
        <DismissableAlert className={styles.error} text={lfs.error} onDismiss={() => lfs.setError(null)} />
        {loaded && status && !status.installed && (
          <div className={styles.empty}>The Git LFS extension is not installed on this machine.</div>
        )}
        {status?.installed && (
          <>
            <div className={styles.row}>
              <span className={styles.muted}>{status.initialized ? "LFS is set up for this repository." : "LFS hooks and filters are not set up yet."}</span>
              <button className="btn btn-secondary" disabled={lfs.loading} onClick={() => void lfs.installLfs(repoId).then(then)}>
                {status.initialized ? "Reinstall" : "Install LFS"}
              </button>
            </div>
            <div className={styles.section}>
              <div className={styles.sectionTitle}>
                Tracked patterns <span className={styles.count}>{status.tracked_patterns.length}</span>
              </div>
              <OneFieldForm label="Pattern to track" placeholder="*.psd" value={pattern} onChange={setPattern} busy={lfs.loading} onSubmit={track}>
                Track
              </OneFieldForm>
              {status.tracked_patterns.map((p) => (
                <div key={p} className={styles.cardHead} data-testid="lfs-pattern">
                  <span className={`${styles.name} ${styles.mono}`}>{p}</span>
                  <button className="btn btn-ghost" disabled={lfs.loading} onClick={() => void lfs.untrackPattern(repoId, p).then(then)}>
                    Untrack
                  </button>
                </div>
              ))}
            </div>
            <div className={styles.section}>
              <div className={styles.sectionTitle}>
                Files <span className={styles.count}>{status.files.length}</span>
              </div>
              {status.files.length === 0 && <div className={styles.muted}>No LFS files in the working tree.</div>}
              {status.files.map((f) => (
                <div key={f.path} className={styles.cardHead} data-testid="lfs-file">
                  <span className={styles.name}>{f.path}</span>
                  <span className={styles.badge}>{f.cached ? "downloaded" : "pointer"}</span>
                  <span className={`${styles.muted} ${styles.mono}`}>{f.oid.slice(0, 10)}</span>
                </div>
              ))}
            </div>
            <div className={styles.section}>
              <div className={styles.sectionTitle}>
                Locks <span className={styles.count}>{locks.length}</span>
              </div>
              <OneFieldForm label="Path to lock" placeholder="assets/logo.psd" value={lockPath} onChange={setLockPath} busy={lfs.loading} onSubmit={lock}>
                Lock
              </OneFieldForm>
              {locks.map((l) => (
                <div key={l.id} className={styles.card} data-testid="lfs-lock" data-path={l.path}>
                  <div className={styles.cardHead}>
                    <span className={styles.name}>{l.path}</span>
                    <span className={styles.badge}>{l.owner}</span>
                  </div>
                  <div className={styles.muted}>
                    ID {l.id}
                    {l.locked_at ? ` · ${l.locked_at}` : ""}
                  </div>
                  <div className={styles.actions}>
                    <button className="btn btn-secondary" disabled={lfs.loading} onClick={() => void lfs.unlockFile(repoId, l.path).then(then)}>
                      Unlock
                    </button>
                    <button
                      className="btn btn-danger"
                      disabled={lfs.loading}
                      onClick={() => void lfs.unlockFile(repoId, l.path, true, l.id).then(then)}
                    >
                      Force unlock
                    </button>
                  </div>
                </div>
              ))}
            </div>
          </>
        )}
      </div>
    </div>
  );
}
