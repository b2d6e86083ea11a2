// The tab bar's toggles of the statistics and file-ownership panels of the open repository.
import { useAppStore } from "../../core/appStore";
import { useUiStore } from "../../core/uiStore";
import { Icon } from "../shared/icons";
import styles from "./RepoTabs.module.css";

export function StatsToggles() {
  const repo = useAppStore((s) => s.currentRepo);
  const statsOpen = useUiStore((s) => s.repoStatsOpen);
  const ownershipOpen = useUiStore((s) => s.fileOwnershipOpen);
  if (!repo) return null;
  return (
    <>
      <button
        className={`${styles.actionBtn} ${statsOpen ? styles.actionActive : ""}`}
        aria-label="Repository statistics"
        aria-pressed={statsOpen}
        data-tooltip="Repository statistics"
        data-tooltip-pos="left"
        onClick={() => useUiStore.getState().toggleRepoStats()}
      >
        <Icon name="stats" size={14} />
      </button>
      <button
        className={`${styles.actionBtn} ${ownershipOpen ? styles.actionActive : ""}`}
        aria-label="File ownership"
        aria-pressed={ownershipOpen}
        data-tooltip="File ownership"
        data-tooltip-pos="left"
        onClick={() => useUiStore.getState().toggleFileOwnership()}
      >
        <Icon name="people" size={14} />
      </button>
    </>
  );
}
