import { useRef, useState, type MouseEvent } from "react";
import { useAppStore } from "../../core/appStore";
import { changedFileCount } from "../../core/appChoice";
import { countOf } from "../../core/counts";
import { invokeCommand } from "../../core/client";
import { Icon } from "../shared/icons";
import { ChangesPopover } from "./ChangesPopover";
import { CommandPalette } from "../../features/palette/CommandPalette";
import { FetchMenu } from "./FetchMenu";
import { WindowControls } from "./WindowControls";
import styles from "./Header.module.css";
import { NotificationsButton } from "./NotificationsPanel";

const isMac = () => typeof navigator !== "undefined" && /mac/i.test(navigator.platform);

function Logo() {
  return (
    <svg width="24" height="24" viewBox="0 0 24 24" fill="none" aria-hidden="true">
      <path d="M6 3v18" stroke="var(--accent-blue)" strokeWidth="2" strokeLinecap="round" />
      <path d="M6 15c0-5 12-3 12-9" stroke="var(--accent-green)" strokeWidth="2" strokeLinecap="round" />
      <path d="M6 9c4 0 6 2 6 6v3" stroke="var(--accent-blue)" strokeWidth="2" strokeLinecap="round" opacity="0.7" />
      <circle cx="6" cy="4" r="2" fill="var(--accent-blue)" />
      <circle cx="6" cy="20" r="2" fill="var(--accent-blue)" />
      <circle cx="18" cy="5" r="2" fill="var(--accent-green)" />
      <circle cx="12" cy="19" r="2" fill="var(--accent-blue)" />
      <circle cx="6" cy="12" r="2" fill="var(--accent-green)" />
    </svg>
  );
}

export function Header({ onOpenProfiles, onCompareBranches }: { onOpenProfiles: () => void; onCompareBranches?: () => void }) {
  const currentRepo = useAppStore((s) => s.currentRepo);
  const currentProfile = useAppStore((s) => s.currentProfile);
  const repoStatus = useAppStore((s) => s.repoStatus);
  const branches = useAppStore((s) => s.branches);
  const [changesOpen, setChangesOpen] = useState(false);
  const changesBtn = useRef<HTMLButtonElement>(null);
  const mac = isMac();

  // A press on the bar itself (not on a control) moves the window.
  const onMouseDown = (e: MouseEvent<HTMLElement>) => {
    if (e.button !== 0) return;
    const target = e.target as HTMLElement;
    if (target.closest("button, a, input, select, textarea, [data-no-drag]")) return;
    invokeCommand("plugin:window|start_dragging").catch(() => {});
  };

  const branch = branches?.current ?? null;
  const count = changedFileCount(repoStatus);
  const initial = currentProfile?.name?.trim()?.[0]?.toUpperCase() ?? "?";

  return (
    <header className={`${styles.header} ${mac ? styles.headerMac : ""}`} onMouseDown={onMouseDown}>
      <div className={styles.left}>
        <div className={styles.logo}>
          <Logo />
          <span className={styles.logoText}>Sarovel</span>
        </div>
        {currentRepo && (
          <div className={styles.repoInfo}>
            <span className={styles.repoName}>{currentRepo.name}</span>
            {branch && (
              <span className={styles.branchBadge} data-tooltip={branch}>
                <Icon name="branch" size={11} /> <span className={styles.branchName}>{branch}</span>
              </span>
            )}
            {repoStatus?.has_changes && (
              <div className={styles.changesContainer}>
                <button ref={changesBtn} className={styles.changesBadge} onClick={() => setChangesOpen(!changesOpen)}>
                  {countOf(count, "change")}
                </button>
                {changesOpen && <ChangesPopover status={repoStatus} anchor={changesBtn.current} onClose={() => setChangesOpen(false)} />}
              </div>
            )}
          </div>
        )}
      </div>
      <div className={styles.center} data-no-drag>
        <CommandPalette onOpenProfiles={onOpenProfiles} onCompareBranches={onCompareBranches ?? (() => {})} />
        <FetchMenu />
      </div>
      <div className={styles.right}>
        <NotificationsButton />
        <button className={styles.profileButton} onClick={onOpenProfiles} aria-label="Profiles">
          <span className={styles.profileAvatar}>{initial}</span>
          <span className={styles.profileName}>{currentProfile?.name ?? "No profile"}</span>
          <Icon name="chevron" size={12} />
        </button>
        {!mac && <WindowControls />}
      </div>
    </header>
  );
}
