import { useMemo } from "react";
import type { GitConfig } from "../types";
import { useCommandRunner } from "./convention";

// What the page works with when the back end cannot read its settings.
export const FALLBACK_GIT_CONFIG: GitConfig = Object.freeze({
  use_cli_for_network: true,
  git_path: null,
  bundled_git_path: null,
  refresh_interval_seconds: 30,
  auto_pull_on_checkout: false,
  auto_fetch_enabled: false,
  auto_fetch_interval_seconds: 600,
  auto_stash_on_checkout: false,
  external_diff_tool: null,
  external_merge_tool: null,
  learning_mode_enabled: false,
  snapshots_enabled: false,
  snapshot_interval_seconds: 300,
  detect_permission_changes: false,
});

export function useGitSettings() {
  const r = useCommandRunner();
  const actions = useMemo(
    () => ({
      getConfig: () => r.run<GitConfig>("get_git_config", {}, { silent: true, neutral: { ...FALLBACK_GIT_CONFIG } }),
      setConfig: (config: GitConfig) => r.run("set_git_config", { config }, { tracked: true, neutral: false, map: () => true }),
      detectSystemGit: () => r.run<unknown>("detect_system_git", {}, { silent: true, neutral: null }),
      getVersion: () => r.run<unknown>("get_git_version", {}, { silent: true, neutral: null }),
      isCliAvailable: () => r.run<boolean>("is_git_cli_available", {}, { silent: true, neutral: false }),
      downloadBundledGit: () => r.run<unknown>("download_bundled_git", {}, { tracked: true, neutral: null }),
      isMingitAvailable: () => r.run<boolean>("is_mingit_available", {}, { silent: true, neutral: false }),
      getEffectiveGitPath: () => r.run<string | null>("get_effective_git_path", {}, { silent: true, neutral: null }),
      detectExternalTools: () => r.run<unknown[]>("detect_external_tools", {}, { silent: true, neutral: [] }),
    }),
    [r.run],
  );
  return { loading: r.loading, error: r.error, setError: r.setError, ...actions };
}
