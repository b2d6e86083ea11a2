// The settings tool's frame. Its pages arrive with their own work; the keyboard shortcuts page
// lives here already.
import { DEFAULT_SETTINGS_PAGE, useUiStore } from "../../core/uiStore";
import type { ShortcutDefinition } from "../../core/shortcuts";
import { Icon } from "../shared/icons";
import { ShortcutsSettings } from "./ShortcutsSettings";
import { AiSettings } from "../../features/settings/AiSettings";
import { AppearanceSettings } from "../../features/settings/AppearanceSettings";
import layout from "../layout/MainLayout.module.css";
import styles from "./Settings.module.css";

const PAGES: Record<string, string> = { shortcuts: "Keyboard shortcuts", ai: "AI", appearance: "Appearance" };

export function SettingsPanel({ definitions, onShortcutsChanged }: { definitions: ShortcutDefinition[]; onShortcutsChanged: () => void }) {
  const { settingsSubView, openSettingsSubView, setActiveRailTool } = useUiStore();
  const onMain = settingsSubView === DEFAULT_SETTINGS_PAGE;
  return (
    <section className={layout.settingsFullPanel} aria-label="Settings">
      <div className={layout.settingsHeader}>
        {!onMain && (
          <button className={layout.settingsBackBtn} aria-label="Back" onClick={() => openSettingsSubView(DEFAULT_SETTINGS_PAGE)}>
            <Icon name="back" size={14} />
          </button>
        )}
        <span className={layout.settingsHeaderTitle}>{onMain ? "Settings" : (PAGES[settingsSubView] ?? settingsSubView)}</span>
        <span style={{ flex: 1 }} />
        <button className={layout.settingsCloseBtn} aria-label="Close settings" onClick={() => setActiveRailTool(null)}>
          <Icon name="close" size={12} />
        </button>
      </div>
      <div className={layout.settingsBody}>
        {onMain ? (
          <div className={styles.page}>
            {Object.entries(PAGES).map(([id, label]) => (
              <button key={id} className={styles.pageLink} onClick={() => openSettingsSubView(id)}>
                {label}
              </button>
            ))}
          </div>
        ) : settingsSubView === "shortcuts" ? (
          <ShortcutsSettings definitions={definitions} onChanged={onShortcutsChanged} />
        ) : settingsSubView === "ai" ? (
          <AiSettings />
        ) : settingsSubView === "appearance" ? (
          <AppearanceSettings />
        ) : null}
      </div>
    </section>
  );
}
