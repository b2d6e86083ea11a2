import { useRef, useState } from "react";
import { useAppStore } from "../../core/appStore";
import { changedFileCount } from "../../core/appChoice";
import { SETTINGS_TOOL, useUiStore } from "../../core/uiStore";
import { Icon } from "../shared/icons";
import { ToolVisibilityPopover } from "./ToolVisibilityPopover";
import { changesBadge, readHiddenTools } from "./tools";
import { AVAILABLE_TOOLS, CAN_HIDE_TOOLS } from "./toolViews";
import styles from "./ToolRail.module.css";

export function ToolRail() {
  const currentRepo = useAppStore((s) => s.currentRepo);
  const repoStatus = useAppStore((s) => s.repoStatus);
  const { activeView, activeRailTool, setActiveView, setActiveRailTool, toggleRailTool } = useUiStore();
  const [hidden, setHidden] = useState(readHiddenTools);
  const [popoverOpen, setPopoverOpen] = useState(false);
  const overflow = useRef<HTMLButtonElement>(null);
  const badge = changesBadge(changedFileCount(repoStatus));
  const activeHidden = activeRailTool !== null && hidden.has(activeRailTool);

  return (
    <nav className={styles.rail} aria-label="Tools">
      <div className={styles.group}>
        <button
          className={`${styles.railButton} ${activeView === "dashboard" && !activeRailTool ? styles.active : ""}`}
          data-tooltip="Dashboard"
          data-tooltip-pos="right"
          aria-label="Dashboard"
          onClick={() => {
            setActiveView("dashboard");
            setActiveRailTool(null);
          }}
        >
          <Icon name="dashboard" size={18} />
        </button>
        <button
          className={`${styles.railButton} ${activeView === "repo" && !activeRailTool ? styles.active : ""}`}
          data-tooltip="Repository"
          data-tooltip-pos="right"
          aria-label="Repository"
          onClick={() => {
            setActiveView("repo");
            setActiveRailTool(null);
          }}
        >
          <Icon name="repo" size={18} />
        </button>
      </div>
      <div className={styles.separator} />
      <div className={`${styles.group} ${styles.tools}`}>
        {AVAILABLE_TOOLS.filter((t) => !hidden.has(t.id)).map((t) => (
          <button
            key={t.id}
            className={`${styles.railButton} ${activeRailTool === t.id ? styles.active : ""}`}
            data-tooltip={t.label}
            data-tooltip-pos="right"
            aria-label={t.label}
            disabled={!currentRepo}
            onClick={() => toggleRailTool(t.id)}
          >
            <Icon name={t.icon} size={18} />
            {t.id === "commit" && badge && <span className={styles.badge}>{badge}</span>}
          </button>
        ))}
      </div>
      {/* "More tools" and Settings stay in view below the tools, which scroll when the window is short */}
      <div className={`${styles.group} ${styles.fixed}`}>
        {CAN_HIDE_TOOLS && (
          <button
            ref={overflow}
            className={styles.railButton}
            data-tooltip="More tools"
            data-tooltip-pos="right"
            aria-label="More tools"
            onClick={() => setPopoverOpen(!popoverOpen)}
          >
            <Icon name="dots" size={18} />
            {activeHidden && <span className={styles.hiddenDot} />}
          </button>
        )}
        <button
          className={`${styles.railButton} ${activeRailTool === SETTINGS_TOOL ? styles.active : ""}`}
          data-tooltip="Settings"
          data-tooltip-pos="right"
          aria-label="Settings"
          onClick={() => toggleRailTool(SETTINGS_TOOL)}
        >
          <Icon name="settings" size={18} />
        </button>
      </div>
      {popoverOpen && (
        <ToolVisibilityPopover anchor={overflow.current} hidden={hidden} onChange={setHidden} onClose={() => setPopoverOpen(false)} />
      )}
    </nav>
  );
}
