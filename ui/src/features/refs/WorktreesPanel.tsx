// The worktree tool: the main working tree and each linked one, adding one for a new or existing
// branch, locking, unlocking and removing.
import { useState } from "react";
import { useGitOperations } from "../../core/hooks/useGitOperations";
import { ConfirmFor } from "../../views/shared/ConfirmDialog";
import { refsApi } from "./api";
import { worktreeBranchName, worktreeFolderName } from "./format";
import type { WorktreeInfo } from "./types";
import { refreshRepoViews, usePanelList } from "./usePanelState";
import styles from "./RefPanels.module.css";
import { AlertLine } from "../../views/shared/AlertLine";

// Beside the repository's folder: /src/app + "my-work" -> /src/app-my-work.
export function proposedWorktreePath(repoPath: string, folder: string): string {
  const trimmed = repoPath.replace(/\/+$/, "");
  return folder === "" ? "" : `${trimmed}-${folder}`;
}

export function WorktreesPanel() {
  const { repo, repoId, value, error, busy, run } = usePanelList<WorktreeInfo[]>(refsApi.listWorktrees, []);
  const [work, setWork] = useState("");
  const [path, setPath] = useState("");
  const [pathEdited, setPathEdited] = useState(false);
  const [createBranch, setCreateBranch] = useState(true);
  const [formOpen, setFormOpen] = useState(false);
  const ops = useGitOperations();
  const [removing, setRemoving] = useState<{ wt: WorktreeInfo; force: boolean } | null>(null);

  if (!repoId || !repo) return <div className={styles.empty}>Open a repository to see its worktrees.</div>;
  const branch = createBranch ? worktreeBranchName(work) : work.trim();
  const shownPath = pathEdited ? path : proposedWorktreePath(repo.path, worktreeFolderName(work));

  const reset = () => {
    setWork("");
    setPath("");
    setPathEdited(false);
    setCreateBranch(true);
    setFormOpen(false);
  };
  const add = () =>
    void run(
      () => refsApi.addWorktree(repoId, shownPath.trim(), branch, createBranch),
      () => {
        reset();
        refreshRepoViews();
      },
    );
  const browse = async () => {
    const chosen = await ops.selectFolder("Choose the worktree folder", async (p) => ({ value: p }));
    if (!chosen) return;
    setPath(chosen);
    setPathEdited(true);
    const last = chosen.replace(/\/+$/, "").split("/").pop() ?? "";
    if (work.trim() === "" && createBranch) setWork(worktreeBranchName(last));
  };

  return (
    <div className={styles.panel} data-testid="worktrees-panel">
      {!formOpen ? (
        <div className={styles.formRow}>
          <button className="btn btn-secondary" onClick={() => setFormOpen(true)}>
            Add worktree
          </button>
        </div>
      ) : (
        <div className={styles.form} data-testid="worktree-form">
          <div className={styles.formRow}>
            <input
              className="input"
              aria-label="Worktree folder"
              placeholder="Folder (absolute path)"
              value={shownPath}
              onChange={(e) => {
                setPath(e.target.value);
                setPathEdited(true);
              }}
            />
            <button className="btn btn-secondary" onClick={() => void browse()} title="Choose the folder">
              Browse…
            </button>
          </div>
          <div className={styles.formRow}>
            <input
              className="input"
              aria-label="Worktree branch"
              title={createBranch ? "New branch" : "Existing branch"}
              placeholder={createBranch ? "New branch, e.g. hotfix/login" : "main"}
              value={work}
              onChange={(e) => setWork(e.target.value)}
            />
          </div>
          {createBranch && work.trim() !== "" && (
            <div className={styles.meta} data-testid="worktree-branch-proposal">
              Branch: {branch}
            </div>
          )}
          <div className={styles.formRow}>
            <label className={styles.meta}>
              <input type="checkbox" checked={createBranch} onChange={(e) => setCreateBranch(e.target.checked)} /> Create new branch
            </label>
          </div>
          {ops.error && <div className={styles.error}>{ops.error}</div>}
          <div className={styles.formRow}>
            <button className="btn btn-secondary" onClick={reset}>
              Cancel
            </button>
            <button className="btn btn-primary" disabled={busy || branch === "" || shownPath.trim() === ""} onClick={add}>
              Add
            </button>
          </div>
        </div>
      )}
      <AlertLine className={styles.error} text={error} />
      <div className={styles.list}>
        {value.length === 0 && <div className={styles.empty}>No worktrees</div>}
        {value.map((w) => (
          <div key={w.name + w.path} className={styles.row} data-testid="worktree-row" data-name={w.name}>
            <div className={styles.rowTop}>
              <span className={styles.title}>{w.is_main ? "Main working tree" : w.name}</span>
              <span className={styles.badge}>{w.head}</span>
              {w.locked && <span className={styles.badge}>Locked</span>}
            </div>
            <div className={`${styles.meta} ${styles.mono}`} title={w.path}>
              {w.path}
            </div>
            {!w.is_main && (
              <div className={styles.actions}>
                <button
                  className="btn btn-secondary"
                  disabled={busy}
                  onClick={() =>
                    void run(() => (w.locked ? refsApi.unlockWorktree(repoId, w.name) : refsApi.lockWorktree(repoId, w.name)))
                  }
                >
                  {w.locked ? "Unlock" : "Lock"}
                </button>
                <button className="btn btn-danger" disabled={busy} onClick={() => setRemoving({ wt: w, force: false })}>
                  Remove
                </button>
              </div>
            )}
          </div>
        ))}
      </div>
      <ConfirmFor
        subject={removing}
        ask={({ wt, force }) => ({
          title: "Remove worktree",
          message: force
            ? `Remove the worktree "${wt.name}" and delete its folder with everything in it, uncommitted work included?`
            : `Remove the worktree "${wt.name}"? Files in the worktree folder will be deleted.`,
          confirmText: force ? "Remove anyway" : "Remove",
        })}
        danger
        onClose={() => setRemoving(null)}
        onConfirm={({ wt, force }) =>
          void run(() => refsApi.removeWorktree(repoId, wt.name, force)).then((ok) => {
            // Refused for a lock or for work in it: offer the forced removal, named as such.
            if (!ok && !force) setRemoving({ wt, force: true });
          })
        }
      />
    </div>
  );
}
