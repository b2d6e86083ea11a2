// The stale-branch and own-branch tools: branches without recent commits, and the branches whose
// last commit is the profile's.
import { useCallback } from "react";
import { useAppStore } from "../../core/appStore";
import { refsApi } from "./api";
import { shortTime } from "./format";
import type { AuthoredBranch, StaleBranch } from "./types";
import { usePanelList } from "./usePanelState";
import styles from "./RefPanels.module.css";
import { AlertLine } from "../../views/shared/AlertLine";

export function StaleBranchesPanel() {
  const { repoId, value, error } = usePanelList<StaleBranch[]>(refsApi.getStaleBranches, []);
  if (!repoId) return <div className={styles.empty}>Open a repository to see its stale branches.</div>;
  return (
    <div className={styles.panel} data-testid="stale-branches-panel">
      <AlertLine className={styles.error} text={error} />
      <div className={styles.list}>
        {value.length === 0 && <div className={styles.empty}>No stale branches</div>}
        {value.map((b) => (
          <div key={`${b.is_remote}-${b.name}`} className={styles.row} data-testid="stale-row" data-branch={b.name}>
            <div className={styles.rowTop}>
              <span className={styles.title}>{b.name}</span>
              {b.is_merged && <span className={styles.badge}>merged</span>}
              {b.is_remote && <span className={styles.badge}>remote</span>}
            </div>
            <div className={styles.meta}>
              {b.days_inactive} days without commits · {b.last_commit_short_oid} {b.last_commit_message} · {b.author}
            </div>
          </div>
        ))}
      </div>
    </div>
  );
}

export function MyBranchesPanel() {
  const email = useAppStore((s) => s.currentProfile?.git_email ?? "");
  const load = useCallback((repoId: string) => refsApi.getMyBranches(repoId, email), [email]);
  const { repoId, value, error } = usePanelList<AuthoredBranch[]>(load, []);
  if (!repoId) return <div className={styles.empty}>Open a repository to see your branches.</div>;
  if (email === "") return <div className={styles.empty}>The profile has no Git e-mail to find your branches by.</div>;
  return (
    <div className={styles.panel} data-testid="my-branches-panel">
      <AlertLine className={styles.error} text={error} />
      <div className={styles.list}>
        {value.length === 0 && <div className={styles.empty}>No branches with your last commit</div>}
        {value.map((b) => (
          <div key={b.name} className={styles.row} data-testid="my-branch-row" data-branch={b.name}>
            <div className={styles.rowTop}>
              <span className={styles.title}>{b.name}</span>
              {b.is_head && <span className={styles.badge}>current</span>}
              {(b.ahead > 0 || b.behind > 0) && (
                <span className={styles.meta}>
                  ↑{b.ahead} ↓{b.behind}
                </span>
              )}
            </div>
            <div className={styles.meta}>
              {b.last_commit_short_oid} {b.last_commit_message} · {shortTime(b.last_commit_timestamp)}
            </div>
          </div>
        ))}
      </div>
    </div>
  );
}
