// The command hooks of the repository tools: submodules, Git LFS, subtrees, .gitignore and
// git-flow. Each follows the convention of `useCommandRunner`.
import { useMemo } from "react";
import { orNull, useCommandRunner } from "./convention";

export interface SubmoduleInfo {
  name: string;
  path: string;
  url: string;
  head_oid: string | null;
  head_short_oid: string | null;
  expected_oid: string | null;
  expected_short_oid: string | null;
  is_initialized: boolean;
  is_dirty: boolean;
  is_outdated: boolean;
  status_text: "uninitialized" | "dirty" | "outdated" | "clean";
}

export interface LfsFile {
  oid: string;
  path: string;
  cached: boolean;
}
export interface LfsStatus {
  installed: boolean;
  version: string | null;
  initialized: boolean;
  tracked_patterns: string[];
  files: LfsFile[];
}
export interface LfsLock {
  id: string;
  path: string;
  owner: string;
  locked_at: string;
}

export interface SubtreeInfo {
  prefix: string;
  remote_url: string;
  remote_ref: string;
}

export interface GitignoreContent {
  exists: boolean;
  content: string;
  path: string;
  global_exists: boolean;
  global_content: string;
  global_path: string;
}
export interface GitignoreTemplate {
  name: string;
  content: string;
}

export interface GitFlowConfig {
  initialized: boolean;
  master_branch: string;
  develop_branch: string;
  feature_prefix: string;
  release_prefix: string;
  hotfix_prefix: string;
  support_prefix: string;
  version_tag_prefix: string;
}
export interface GitFlowStatus {
  config: GitFlowConfig;
  current_branch: string | null;
  current_type: string | null;
  active_features: string[];
  active_releases: string[];
  active_hotfixes: string[];
}

const done = () => true;

export function useSubmodules() {
  const r = useCommandRunner();
  const actions = useMemo(
    () => ({
      listSubmodules: (repoId: string) =>
        r.run<SubmoduleInfo[]>("list_submodules", { repoId }, { silent: true, neutral: [] }),
      addSubmodule: (repoId: string, url: string, path: string) =>
        r.run<SubmoduleInfo | null>(
          "add_submodule",
          { repoId, url, path },
          { tracked: true, banner: `Adding submodule "${path}"...`, neutral: null },
        ),
      initSubmodule: (repoId: string, name: string) =>
        r.run("init_submodule", { repoId, name }, { tracked: true, banner: `Initializing "${name}"...`, neutral: false, map: done }),
      updateSubmodule: (repoId: string, name: string, init = false) =>
        r.run("update_submodule", { repoId, name, init }, { tracked: true, banner: `Updating "${name}"...`, neutral: false, map: done }),
      updateAllSubmodules: (repoId: string, init = false) =>
        r.run("update_all_submodules", { repoId, init }, { tracked: true, banner: "Updating submodules...", neutral: false, map: done }),
      syncSubmodules: (repoId: string) =>
        r.run("sync_submodules", { repoId }, { tracked: true, banner: "Syncing submodule URLs...", neutral: false, map: done }),
      deinitSubmodule: (repoId: string, name: string) =>
        r.run("deinit_submodule", { repoId, name }, { tracked: true, banner: `Deinitializing "${name}"...`, neutral: false, map: done }),
    }),
    [r.run],
  );
  return { ...actions, loading: r.loading, error: r.error, setError: r.setError };
}

export function useLfs() {
  const r = useCommandRunner();
  const actions = useMemo(
    () => ({
      checkInstalled: () =>
        r.run<{ installed: boolean; version: string | null }>("check_lfs_installed", {}, { neutral: { installed: false, version: null } }),
      getStatus: (repoId: string) => r.run<LfsStatus | null>("get_lfs_status", { repoId }, { silent: true, neutral: null }),
      installLfs: (repoId: string) =>
        r.run("install_lfs", { repoId }, { tracked: true, banner: "Initializing LFS...", neutral: false, map: done }),
      trackPattern: (repoId: string, pattern: string) =>
        r.run("track_lfs_pattern", { repoId, pattern }, { tracked: true, neutral: false, map: done }),
      untrackPattern: (repoId: string, pattern: string) =>
        r.run("untrack_lfs_pattern", { repoId, pattern }, { tracked: true, neutral: false, map: done }),
      listFiles: (repoId: string) => r.run<LfsFile[]>("list_lfs_files", { repoId }, { silent: true, neutral: [] }),
      pull: (repoId: string) =>
        r.run("lfs_pull", { repoId }, { tracked: true, banner: "Pulling LFS files...", neutral: false, map: done }),
      prune: (repoId: string) =>
        r.run("lfs_prune", { repoId }, { tracked: true, banner: "Pruning LFS files...", neutral: false, map: done }),
      getLocks: (repoId: string) => r.run<LfsLock[]>("get_lfs_locks", { repoId }, { silent: true, neutral: [] }),
      lockFile: (repoId: string, path: string) =>
        r.run<LfsLock | null>("lock_lfs_file", { repoId, path }, { tracked: true, banner: `Locking "${path}"...`, neutral: null }),
      unlockFile: (repoId: string, path: string, force = false, id: string | null = null) =>
        r.run(
          "unlock_lfs_file",
          { repoId, path, force, id: orNull(id) },
          { tracked: true, banner: `Unlocking "${path}"...`, neutral: false, map: done },
        ),
    }),
    [r.run],
  );
  return { ...actions, loading: r.loading, error: r.error, setError: r.setError };
}

export function useSubtrees() {
  const r = useCommandRunner();
  const actions = useMemo(
    () => ({
      listSubtrees: (repoId: string) => r.run<SubtreeInfo[]>("list_subtrees", { repoId }, { tracked: true, neutral: [] }),
      subtreeAdd: (repoId: string, prefix: string, remoteUrl: string, remoteRef: string, squash: boolean) =>
        r.run<string | null>("subtree_add", { repoId, prefix, remoteUrl, remoteRef, squash }, { tracked: true, neutral: null }),
      subtreePull: (repoId: string, prefix: string, remoteUrl: string, remoteRef: string, squash: boolean) =>
        r.run<string | null>("subtree_pull", { repoId, prefix, remoteUrl, remoteRef, squash }, { tracked: true, neutral: null }),
      subtreePush: (repoId: string, prefix: string, remoteUrl: string, remoteRef: string) =>
        r.run<string | null>("subtree_push", { repoId, prefix, remoteUrl, remoteRef }, { tracked: true, neutral: null }),
      subtreeSplit: (repoId: string, prefix: string, branchName: string | null) =>
        r.run<string | null>("subtree_split", { repoId, prefix, branchName: orNull(branchName) }, { tracked: true, neutral: null }),
    }),
    [r.run],
  );
  return { ...actions, loading: r.loading, error: r.error, setError: r.setError };
}

export function useGitignore() {
  const r = useCommandRunner();
  const actions = useMemo(
    () => ({
      getGitignore: (repoId: string) => r.run<GitignoreContent | null>("get_gitignore", { repoId }, { tracked: true, neutral: null }),
      saveGitignore: (repoId: string, content: string) =>
        r.run<boolean>("save_gitignore", { repoId, content }, { tracked: true, neutral: false }),
      addGitignorePattern: (repoId: string, pattern: string) =>
        r.run<boolean>("add_gitignore_pattern", { repoId, pattern }, { tracked: true, neutral: false }),
      appendGitignoreTemplate: (repoId: string, templateName: string) =>
        r.run<boolean>("append_gitignore_template", { repoId, templateName }, { tracked: true, neutral: false }),
      checkPathIgnored: (repoId: string, filePath: string) =>
        r.run<boolean>("check_path_ignored", { repoId, filePath }, { neutral: false }),
      getGitignoreTemplates: () => r.run<GitignoreTemplate[]>("get_gitignore_templates", {}, { neutral: [] }),
    }),
    [r.run],
  );
  return { ...actions, loading: r.loading, error: r.error, setError: r.setError };
}

export function useGitFlow() {
  const r = useCommandRunner();
  const actions = useMemo(
    () => ({
      getConfig: (repoId: string) => r.run<GitFlowConfig | null>("get_gitflow_config", { repoId }, { silent: true, neutral: null }),
      getStatus: (repoId: string) => r.run<GitFlowStatus | null>("get_gitflow_status", { repoId }, { silent: true, neutral: null }),
      initGitFlow: (repoId: string, config: GitFlowConfig) =>
        r.run<GitFlowConfig | null>("init_gitflow", { repoId, config }, { tracked: true, neutral: null }),
      startFeature: (repoId: string, name: string) =>
        r.run<string | null>("gitflow_start_feature", { repoId, name }, { tracked: true, banner: `Starting feature "${name}"...`, neutral: null }),
      finishFeature: (repoId: string, name: string) =>
        r.run<string | null>("gitflow_finish_feature", { repoId, name }, { tracked: true, banner: `Finishing feature "${name}"...`, neutral: null }),
      startRelease: (repoId: string, version: string) =>
        r.run<string | null>("gitflow_start_release", { repoId, version }, { tracked: true, banner: `Starting release "${version}"...`, neutral: null }),
      startHotfix: (repoId: string, version: string) =>
        r.run<string | null>("gitflow_start_hotfix", { repoId, version }, { tracked: true, banner: `Starting hotfix "${version}"...`, neutral: null }),
      finishRelease: (repoId: string, version: string, tagMessage: string | null) =>
        r.run<string | null>(
          "gitflow_finish_release",
          { repoId, version, tagMessage: orNull(tagMessage) },
          { tracked: true, banner: `Finishing release "${version}"...`, neutral: null },
        ),
      finishHotfix: (repoId: string, version: string, tagMessage: string | null) =>
        r.run<string | null>(
          "gitflow_finish_hotfix",
          { repoId, version, tagMessage: orNull(tagMessage) },
          { tracked: true, banner: `Finishing hotfix "${version}"...`, neutral: null },
        ),
    }),
    [r.run],
  );
  return { ...actions, loading: r.loading, error: r.error, setError: r.setError };
}
