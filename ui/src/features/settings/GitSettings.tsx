// The Git tab of the settings panel: which git runs, the timers of the store, behaviour on
// branch switches, learning mode and the external tools. Every control saves the whole record.
import { useCallback, useEffect, useRef, useState } from "react";
import { useAppStore } from "../../core/appStore";
import { FALLBACK_GIT_CONFIG, useGitSettings } from "../../core/hooks/useGitSettings";
import type { GitConfig } from "../../core/types";
import { Spinner } from "../../views/shared/Spinner";
import {
  AUTO_FETCH_CHOICES,
  customPath,
  edit,
  installHint,
  offersMinGit,
  NO_TOOLS_TEXT,
  parseSeconds,
  REFRESH_CHOICES,
  SAVED_NOTICE_MS,
  SNAPSHOT_CHOICES,
  toolChoice,
  withCurrent,
} from "./gitSettingsModel";
import styles from "./GitSettings.module.css";
import { DismissableAlert } from "../../views/shared/DismissableAlert";

interface GitInfo {
  path: string;
  version: { full: string };
}
interface ExternalTool {
  name: string;
  tool_id: string;
}

function Toggle({ label, checked, disabled, onChange, children }: { label: string; checked: boolean; disabled?: boolean; onChange: (v: boolean) => void; children?: React.ReactNode }) {
  return (
    <div className={styles.row}>
      <div className={styles.rowText}>
        <span className={styles.rowLabel}>{label}</span>
        {children && <span className={styles.rowHelp}>{children}</span>}
      </div>
      <input type="checkbox" role="switch" aria-label={label} className={styles.switch} checked={checked} disabled={disabled} onChange={(e) => onChange(e.target.checked)} />
    </div>
  );
}

function Choice({ label, value, choices, onChange, help }: { label: string; value: number; choices: [number, string][]; onChange: (v: number) => void; help?: string }) {
  return (
    <div className={styles.row}>
      <div className={styles.rowText}>
        <span className={styles.rowLabel}>{label}</span>
        {help && <span className={styles.rowHelp}>{help}</span>}
      </div>
      <select
        className={styles.select}
        aria-label={label}
        value={String(value)}
        onChange={(e) => {
          const n = parseSeconds(e.target.value);
          if (n !== null) onChange(n);
        }}
      >
        {withCurrent(choices, value).map(([v, text]) => (
          <option key={v} value={String(v)}>
            {text}
          </option>
        ))}
      </select>
    </div>
  );
}

// The tools found on this machine; a chosen one that is not found any more stays offered as such.
function ToolOptions({ chosen, tools }: { chosen: string | null | undefined; tools: ExternalTool[] }) {
  return (
    <>
      {chosen && !tools.some((t) => t.tool_id === chosen) && <option value={chosen}>{chosen} (not found)</option>}
      {tools.map((t) => (
        <option key={t.tool_id} value={t.tool_id}>
          {t.name}
        </option>
      ))}
    </>
  );
}

export function GitSettings() {
  const settings = useGitSettings();
  const [config, setConfig] = useState<GitConfig>({ ...FALLBACK_GIT_CONFIG });
  const [gitInfo, setGitInfo] = useState<GitInfo | null>(null);
  const [effectivePath, setEffectivePath] = useState<string | null>(null);
  const [tools, setTools] = useState<ExternalTool[]>([]);
  const [pathInput, setPathInput] = useState("");
  const [downloading, setDownloading] = useState(false);
  const [saved, setSaved] = useState(false);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (savedTimer.current && clearTimeout(savedTimer.current)), []);

  const reload = useCallback(async () => {
    const [c, info, path, found] = await Promise.all([settings.getConfig(), settings.detectSystemGit(), settings.getEffectiveGitPath(), settings.detectExternalTools()]);
    setConfig(c);
    setPathInput(c.git_path ?? "");
    setGitInfo((info as GitInfo | null) ?? null);
    setEffectivePath(path);
    setTools((found as ExternalTool[]) ?? []);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [settings.getConfig, settings.detectSystemGit, settings.getEffectiveGitPath, settings.detectExternalTools]);

  useEffect(() => {
    void reload();
  }, [reload]);

  const save = async (next: GitConfig, restartsTimers = true) => {
    setConfig(next);
    if (!(await settings.setConfig(next))) return false;
    if (restartsTimers) useAppStore.getState().setGitConfig(next);
    setSaved(true);
    if (savedTimer.current) clearTimeout(savedTimer.current);
    savedTimer.current = setTimeout(() => setSaved(false), SAVED_NOTICE_MS);
    return true;
  };
  const set = <K extends keyof GitConfig>(key: K, value: GitConfig[K]) => void save(edit(config, key, value));

  const useCustomPath = async () => {
    const path = customPath(pathInput);
    if (!path) return;
    if (await save(edit(config, "git_path", path), false)) await reload();
  };
  const clearCustomPath = async () => {
    setPathInput("");
    if (await save(edit(config, "git_path", null), false)) await reload();
  };
  const download = async () => {
    setDownloading(true);
    try {
      if (await settings.downloadBundledGit()) await reload();
    } finally {
      setDownloading(false);
    }
  };

  const available = effectivePath !== null;
  const platform = typeof navigator !== "undefined" ? navigator.platform : "";

  return (
    <div className={styles.page} data-testid="git-settings">
      <div className={styles.header}>
        <div>
          <h2 className={styles.title}>Git</h2>
          <p className={styles.subtitle}>Which git runs, how often the repository is refreshed, and the tools it opens.</p>
        </div>
        {saved && (
          <span className={styles.saved} role="status">
            ✓ Settings saved
          </span>
        )}
      </div>

      <section className={`${styles.card} ${available ? styles.ok : styles.missing}`} data-testid="git-status">
        <span className={styles.statusIcon}>{available ? "✓" : "!"}</span>
        <div>
          {available ? (
            <>
              <div className={styles.cardTitle}>Git is available</div>
              <div className={styles.rowHelp}>Version: {gitInfo?.version?.full ?? "unknown"}</div>
              <code className={styles.path}>{effectivePath}</code>
            </>
          ) : (
            <>
              <div className={styles.cardTitle}>Git was not found</div>
              <div className={styles.rowHelp}>{installHint(platform)}</div>
            </>
          )}
        </div>
      </section>

      <section className={styles.group}>
        <h3 className={styles.groupTitle}>Network</h3>
        <Toggle label="Use the git command line for network operations" checked={config.use_cli_for_network} disabled={!available} onChange={(v) => void save(edit(config, "use_cli_for_network", v), false)}>
          Fetch, pull and push through the system git, with its credential helpers and SSH set-up. Switching it off uses the built-in library, which does not know every set-up.
        </Toggle>
      </section>

      <section className={styles.group}>
        <h3 className={styles.groupTitle}>Refresh and fetch</h3>
        <Choice label="Refresh interval" value={config.refresh_interval_seconds} choices={REFRESH_CHOICES} onChange={(v) => set("refresh_interval_seconds", v)} help="How often the working tree's status is read again." />
        <Toggle label="Pull after switching branches" checked={config.auto_pull_on_checkout} onChange={(v) => set("auto_pull_on_checkout", v)} />
        <Toggle label="Automatic fetch" checked={config.auto_fetch_enabled} onChange={(v) => set("auto_fetch_enabled", v)}>
          Fetch every remote of the open repository in the background.
        </Toggle>
        {config.auto_fetch_enabled && (
          <Choice label="Automatic fetch interval" value={config.auto_fetch_interval_seconds} choices={AUTO_FETCH_CHOICES} onChange={(v) => set("auto_fetch_interval_seconds", v)} />
        )}
      </section>

      <section className={styles.group}>
        <h3 className={styles.groupTitle}>Branches and safety</h3>
        <Toggle label="Stash on switch" checked={config.auto_stash_on_checkout} onChange={(v) => set("auto_stash_on_checkout", v)}>
          Automatically stash uncommitted changes when switching branches and restore them when you return. Stash messages start with "sarovel-auto-stash:" for identification.
        </Toggle>
        <Toggle label="Auto-snapshot working tree" checked={config.snapshots_enabled} onChange={(v) => set("snapshots_enabled", v)}>
          Automatically snapshot your working tree to protect uncommitted changes. Snapshots are non-destructive and don&apos;t affect your index or working tree.
        </Toggle>
        {config.snapshots_enabled && (
          <Choice label="Snapshot interval" value={config.snapshot_interval_seconds} choices={SNAPSHOT_CHOICES} onChange={(v) => set("snapshot_interval_seconds", v)} />
        )}
        <Toggle label="Learning mode" checked={config.learning_mode_enabled} onChange={(v) => set("learning_mode_enabled", v)}>
          Explain each git command in the console in plain words.
        </Toggle>
        <Toggle label="Detect permission changes" checked={config.detect_permission_changes} onChange={(v) => set("detect_permission_changes", v)}>
          Show a file whose executable bit changed as modified.
        </Toggle>
      </section>

      <section className={styles.group}>
        <h3 className={styles.groupTitle}>External tools</h3>
        <div className={styles.row}>
          <span className={styles.rowLabel}>Diff tool</span>
          <select className={styles.select} aria-label="Diff tool" value={config.external_diff_tool ?? ""} onChange={(e) => set("external_diff_tool", toolChoice(e.target.value))}>
            <option value="">None</option>
            <ToolOptions chosen={config.external_diff_tool} tools={tools} />
          </select>
        </div>
        <div className={styles.row}>
          <span className={styles.rowLabel}>Merge tool</span>
          <select className={styles.select} aria-label="Merge tool" value={config.external_merge_tool ?? ""} onChange={(e) => set("external_merge_tool", toolChoice(e.target.value))}>
            <option value="">Git default</option>
            <ToolOptions chosen={config.external_merge_tool} tools={tools} />
          </select>
        </div>
        {tools.length === 0 && <p className={styles.rowHelp}>{NO_TOOLS_TEXT}</p>}
      </section>

      <section className={styles.group}>
        <h3 className={styles.groupTitle}>Custom git executable</h3>
        <div className={styles.pathRow}>
          <input
            className="input"
            aria-label="Custom git path"
            placeholder={/win/i.test(platform) ? "C:\\Program Files\\Git\\bin\\git.exe" : "/usr/local/bin/git"}
            value={pathInput}
            onChange={(e) => setPathInput(e.target.value)}
          />
          <button className="btn btn-primary" disabled={customPath(pathInput) === null || settings.loading} onClick={() => void useCustomPath()}>
            Use
          </button>
          <button className="btn btn-secondary" disabled={config.git_path === null && pathInput === ""} onClick={() => void clearCustomPath()}>
            Clear
          </button>
        </div>
      </section>

      {offersMinGit(platform) && (
      <section className={styles.group}>
        <h3 className={styles.groupTitle}>MinGit portable</h3>
        <p className={styles.rowHelp}>A portable git build that the program downloads for itself where no git is installed.</p>
        {config.bundled_git_path && <code className={styles.path}>{config.bundled_git_path}</code>}
        <div>
          <button className="btn btn-secondary" disabled={downloading} onClick={() => void download()}>
            {downloading ? <Spinner size={12} /> : null} Download MinGit
          </button>
        </div>
      </section>
      )}

      <DismissableAlert className={styles.error} text={settings.error} onDismiss={() => settings.setError(null)} />
    </div>
  );
}
