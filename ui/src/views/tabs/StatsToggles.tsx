// The tab bar's toggles of the statistics and file-ownership panels of the open repository.
import { useAppStore } from "../../core/appStore";
import { useUiStore } from "../../core/uiStore";
import { Icon } from "../shared/icons";
import styles from "./RepoTabs.module.css";

function Toggle(p: { label: string; icon: string; open: boolean; onToggle(): void }) {
  return (
    <button
      className={`${styles.actionBtn} ${p.open ? styles.actionActive : ""}`}
      aria-label={p.label}
      aria-pressed={p.open}
      data-tooltip={p.label}
      data-tooltip-pos="left"
      onClick={p.onToggle}
    >
      <Icon name={p.icon} size={14} />
    </button>
  );
}

export function StatsToggles() {
  const repo = useAppStore((s) => s.currentRepo);
  const statsOpen = useUiStore((s) => s.repoStatsOpen);
  const ownershipOpen = useUiStore((s) => s.fileOwnershipOpen);
  if (!repo) return null;
  return (
    <>
      <Toggle label="Repository statistics" icon="stats" open={statsOpen} onToggle={() => useUiStore.getState().toggleRepoStats()} />
      <Toggle label="File ownership" icon="people" open={ownershipOpen} onToggle={() => useUiStore.getState().toggleFileOwnership()} />
    </>
  );
}
