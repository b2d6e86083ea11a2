import { useAppStore } from "../../core/appStore";
import { chipDetail, chipState } from "../../core/appChoice";
import { useUiStore } from "../../core/uiStore";
import { countOf } from "../../core/counts";
import styles from "./RepoStatusBar.module.css";

export function RepoStatusBar() {
  const { openRepoTabs, currentRepo, repoStatus, branches, setCurrentRepo } = useAppStore();
  const commitStats = useUiStore((s) => s.commitStats);
  if (openRepoTabs.length === 0) return null;
  return (
    <footer className={styles.bar} data-status-bar>
      <div className={styles.chips}>
        {openRepoTabs.map((repo) => {
          const isCurrent = repo.id === currentRepo?.id;
          const state = chipState(isCurrent, isCurrent ? repoStatus : null, isCurrent ? branches : null);
          const branch = isCurrent ? (branches?.current ?? null) : null;
          const detail = isCurrent && repoStatus ? chipDetail(repoStatus, branches) : "not loaded";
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
