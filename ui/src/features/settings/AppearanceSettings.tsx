// The colour theme: one card per theme; a click applies it at once and remembers it.
import { useUiStore } from "../../core/uiStore";
import { THEMES, applyTheme, findTheme } from "../../core/themes";
import styles from "./AiSettings.module.css";

export function AppearanceSettings() {
  const themeId = useUiStore((s) => s.themeId);
  const setTheme = useUiStore((s) => s.setTheme);
  const current = findTheme(themeId).id;
  return (
    <div className={styles.aiSettings} data-testid="appearance-settings">
      <div>
        <h3 className={styles.themeTitle}>Theme</h3>
        <div className={styles.themes} role="radiogroup" aria-label="Theme">
          {THEMES.map((t) => (
            <button
              key={t.id}
              type="button"
              role="radio"
              aria-checked={t.id === current}
              className={`${styles.themeCard} ${t.id === current ? styles.selected : ""}`}
              onClick={() => {
                setTheme(t.id);
                applyTheme(t.id);
              }}
            >
              <span className={styles.swatches}>
                {(["bg-primary", "accent-blue", "accent-green"] as const).map((k) => (
                  <span key={k} className={styles.swatch} style={{ background: t.colors[k] }} />
                ))}
              </span>
              <span>
                <div className={styles.themeName}>{t.name}</div>
                <div className={styles.themeType}>{t.type === "light" ? "Light theme" : "Dark theme"}</div>
              </span>
            </button>
          ))}
        </div>
      </div>
    </div>
  );
}
