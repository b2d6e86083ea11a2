import { useAppStore } from "../../core/appStore";
import { useEffect, useState } from "react";
import { chipDetail, chipState, countingRemote, defaultBranchCandidates, headBranch } from "../../core/appChoice";
import { invokeCommand } from "../../core/client";
import type { BranchList } from "../../core/types";
import { useUiStore } from "../../core/uiStore";
import { countOf } from "../../core/counts";
import styles from "./RepoStatusBar.module.css";

// The commits of the checked-out branch that the remote's default branch lacks, while the branch
// has no upstream; counted again whenever the branch list is read anew.
function useNotPushedCount(repoId: string | null, branches: BranchList | null): number | null {
  const [count, setCount] = useState<number | null>(null);
  const head = headBranch(branches);
  const remote = countingRemote(branches);
  const counting = repoId && head && !head.upstream && remote ? head.name : null;
  useEffect(() => {
    setCount(null);
    if (!repoId || !counting || !remote) return;
    let live = true;
    void (async () => {
      for (const base of defaultBranchCandidates(remote)) {
        try {
          const cmp = await invokeCommand<{ ahead_count: number }>("compare_branches", { repoId, baseBranch: base, compareBranch: counting });
          if (live) setCount(cmp.ahead_count);
          return;
        } catch {
          // that name is not the remote's: the next one is tried
        }
      }
    })();
    return () => {
      live = false;
    };
  }, [repoId, counting, remote, branches]);
  return count;
}

export function RepoStatusBar() {
  const { openRepoTabs, currentRepo, repoStatus, branches, setCurrentRepo } = useAppStore();
  const notPushed = useNotPushedCount(currentRepo?.id ?? null, branches);
  const commitStats = useUiStore((s) => s.commitStats);
  if (openRepoTabs.length === 0) return null;
  return (
    <footer className={styles.bar} data-status-bar>
      <div className={styles.chips}>
        {openRepoTabs.map((repo) => {
          const isCurrent = repo.id === currentRepo?.id;
          const state = chipState(isCurrent, isCurrent ? repoStatus : null, isCurrent ? branches : null);
          const branch = isCurrent ? (branches?.current ?? null) : null;
          const detail = isCurrent && repoStatus ? chipDetail(repoStatus, branches, notPushed) : "not loaded";
          const tooltip = `${repo.name}${branch ? ` (${branch})` : ""} · ${detail}`;
          return (
            <button
              key={repo.id}
              className={`${styles.chip} ${isCurrent ? styles.current : ""}`}
              data-tooltip={tooltip}
              data-tooltip-pos="top"
              data-state={state}
              onClick={() => setCurrentRepo(repo)}
            >
              <span className={`${styles.dot} ${styles[state]}`} />
              <span className={styles.name}>{repo.name}</span>
              {isCurrent && branch && <span className={styles.branch}>{branch}</span>}
              {isCurrent && repoStatus && <span className={styles.detail}>{detail}</span>}
            </button>
          );
        })}
      </div>
      {commitStats && (
        <div className={styles.stats}>
          {commitStats.moreCommits
            ? `${commitStats.totalCommits}+ commits`
            : countOf(commitStats.totalCommits, "commit")}
          {typeof commitStats.totalContributors === "number" && <> · {countOf(commitStats.totalContributors, "contributor")}</>}
        </div>
      )}
    </footer>
  );
}
