// Records as the back end writes them (snake_case keys).
export interface Profile {
  id: string;
  name: string;
  git_name: string;
  git_email: string;
  github_username?: string | null;
  has_github_token?: boolean;
  is_default: boolean;
  workspace_path?: string | null;
  [more: string]: unknown;
}

export interface ProfileInput {
  name: string;
  git_name: string;
  git_email: string;
  workspace_path?: string | null;
}

export interface Collection {
  id: string;
  profile_id: string;
  name: string;
  is_default: boolean;
  sort_order: number;
}

// Where a folder the user names lies, and the repository that holds it (none for a folder
// outside every repository).
export interface FolderTarget {
  path: string;
  repository: string | null;
}

export interface Repository {
  id: string;
  name: string;
  path: string;
  remote_url?: string | null;
  profile_id?: string | null;
  last_opened?: number;
  is_open?: boolean;
  collection_id?: string | null;
  tab_order: number;
  issue_tracker?: string | null;
}

export interface FileStatusEntry {
  path: string;
  filename?: string;
  status: string;
}

export interface RepoOperationState {
  is_merging: boolean;
  is_rebasing: boolean;
  is_cherry_picking: boolean;
  is_reverting: boolean;
  merge_head?: string | null;
  merge_message?: string | null;
  conflicted_files: string[];
}

export interface RepoStatus {
  has_changes: boolean;
  staged_count: number;
  unstaged_count: number;
  untracked_count: number;
  staged_files: FileStatusEntry[];
  unstaged_files: FileStatusEntry[];
  merge_state?: RepoOperationState | null;
}

export interface BranchInfo {
  name: string;
  is_remote: boolean;
  is_head: boolean;
  upstream?: string | null;
  ahead: number;
  behind: number;
}

export interface BranchList {
  local: BranchInfo[];
  remote: BranchInfo[];
  current?: string | null;
}

export interface GitConfig {
  use_cli_for_network: boolean;
  git_path: string | null;
  bundled_git_path: string | null;
  refresh_interval_seconds: number;
  auto_pull_on_checkout: boolean;
  auto_fetch_enabled: boolean;
  auto_fetch_interval_seconds: number;
  auto_stash_on_checkout: boolean;
  external_diff_tool: string | null;
  external_merge_tool: string | null;
  learning_mode_enabled: boolean;
  snapshots_enabled: boolean;
  snapshot_interval_seconds: number;
  detect_permission_changes: boolean;
}

export interface RepoFsChanged {
  repo_id: string;
  change_type: string;
}

export type { CommitGraph } from "../features/history/types";
export type { StashInfo, TagInfo } from "../features/refs/types";
