// The settings tool's frame: a row of tabs over the chosen page, a footer with the version and
// the update check, and the sub-pages shown in place (the remotes and worktrees pages of the
// current repository, profiles, clone). A sub-page value that names a tab opens the tabs on it.
import { DEFAULT_SETTINGS_PAGE, useUiStore } from "../../core/uiStore";
import type { ShortcutDefinition } from "../../core/shortcuts";
import { CloneDialog } from "../../features/clone/CloneDialog";
import { WorktreesPanel } from "../../features/refs/WorktreesPanel";
import { RemotesPanel } from "../../features/remotes/RemotesPanel";
import { UpdateFooter } from "../../features/settings/UpdateFooter";
import { ProfilesDialog } from "../layout/ProfilesDialog";
import { Icon } from "../shared/icons";
import { SETTINGS_TABS } from "./settingsTabs";
import layout from "../layout/MainLayout.module.css";
import styles from "./Settings.module.css";

const REPO_PAGES: Record<string, () => JSX.Element> = { remotes: RemotesPanel, worktrees: WorktreesPanel };

export function SettingsPanel({ definitions, onShortcutsChanged }: { definitions: ShortcutDefinition[]; onShortcutsChanged: () => void }) {
  const { settingsSubView, openSettingsSubView, setActiveRailTool } = useUiStore();
  const onMain = settingsSubView === DEFAULT_SETTINGS_PAGE;
  const active = SETTINGS_TABS.find((t) => t.id === settingsSubView) ?? SETTINGS_TABS[0];
  const Page = active.component;
  const RepoPage = REPO_PAGES[settingsSubView];
  const backToMain = () => openSettingsSubView(DEFAULT_SETTINGS_PAGE);
  return (
    <section className={layout.settingsFullPanel} aria-label="Settings">
      <div className={layout.settingsHeader}>
        {!onMain && (
          <button className={layout.settingsBackBtn} aria-label="Back" onClick={backToMain}>
            <Icon name="back" size={14} />
          </button>
        )}
        <span className={layout.settingsHeaderTitle}>Settings</span>
        <span style={{ flex: 1 }} />
        <button className={layout.settingsCloseBtn} aria-label="Close settings" onClick={() => setActiveRailTool(null)}>
          <Icon name="close" size={12} />
        </button>
      </div>
      {RepoPage ? (
        <div className={layout.settingsBody}>
          <RepoPage />
        </div>
      ) : (
        <>
      <div className={styles.tabRow} aria-label="Settings pages">
        {SETTINGS_TABS.map((t, i) => (
          <button
            key={t.id}
            className={`${styles.tabButton} ${t.id === active.id ? styles.tabActive : ""}`}
            aria-pressed={t.id === active.id}
            onClick={() => openSettingsSubView(i === 0 ? DEFAULT_SETTINGS_PAGE : t.id)}
          >
            {t.label}
          </button>
        ))}
      </div>
      <div className={layout.settingsBody}>
        <Page definitions={definitions} onShortcutsChanged={onShortcutsChanged} />
      </div>
      <UpdateFooter />
        </>
      )}
      {settingsSubView === "profiles" && <ProfilesDialog onClose={backToMain} />}
      {settingsSubView === "clone" && <CloneDialog onClose={backToMain} />}
    </section>
  );
}
