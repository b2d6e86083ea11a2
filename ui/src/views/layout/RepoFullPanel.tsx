// The statistics or "File Ownership" panel in the place of the repository view, with its header
// and a close button that clears its flag.
import { useUiStore } from "../../core/uiStore";
import { FileOwnershipView, RepoStatsView } from "../../features/stats/StatsPanels";
import { Icon } from "../shared/icons";
import styles from "./MainLayout.module.css";

export function RepoFullPanel({ repoId }: { repoId: string }) {
  const stats = useUiStore((s) => s.repoStatsOpen);
  const close = () => {
    const ui = useUiStore.getState();
    if (stats) ui.setRepoStatsOpen(false);
    else ui.setFileOwnershipOpen(false);
  };
  return (
    <div className={styles.statsFullPanel} data-testid={stats ? "stats-panel" : "ownership-panel"}>
      <div className={styles.statsHeader}>
        <span className={styles.statsHeaderTitle}>{stats ? "Repository statistics" : "File Ownership"}</span>
        <span style={{ flex: 1 }} />
        <button className={styles.statsCloseBtn} aria-label="Close panel" title="Close" onClick={close}>
          <Icon name="close" size={12} />
        </button>
      </div>
      <div className={styles.statsBody}>{stats ? <RepoStatsView repoId={repoId} /> : <FileOwnershipView repoId={repoId} />}</div>
    </div>
  );
}
