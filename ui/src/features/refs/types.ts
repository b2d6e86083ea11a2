// Records of the stash, tag, reflog, worktree and branch-report views, as the back end writes them.
import type { ChangeKind } from "../staging/types";

export interface StashInfo {
  index: number;
  message: string;
  branch_name: string | null;
  timestamp: number;
}

// A stash's file diff is the record the diff views read.
export type { ChangeKind, DiffHunk, DiffLine, FileDiff } from "../staging/types";

export interface ChangedFile {
  path: string;
  filename: string;
  status: ChangeKind;
}

export interface CommitDiff {
  oid: string;
  stats: { added: number; modified: number; deleted: number; total: number };
  files: ChangedFile[];
}

export interface TagInfo {
  name: string;
  is_annotated: boolean;
  message: string | null;
  author: string | null;
  email: string | null;
  timestamp: number;
  commit_oid: string;
  short_oid: string;
}

export interface TagList {
  local: TagInfo[];
  remote: TagInfo[];
}

export interface ReflogEntry {
  index: number;
  oid_new: string;
  short_oid_new: string;
  oid_old: string;
  short_oid_old: string;
  message: string;
  summary: string;
  author: string;
  email: string;
  timestamp: number;
}

export interface WorktreeInfo {
  name: string;
  path: string;
  head: string;
  is_main: boolean;
  locked: boolean;
}

export interface StaleBranch {
  name: string;
  is_remote: boolean;
  last_commit_short_oid: string;
  last_commit_timestamp: number;
  last_commit_message: string;
  author: string;
  days_inactive: number;
  is_merged: boolean;
}

export interface AuthoredBranch {
  name: string;
  is_head: boolean;
  upstream: string | null;
  ahead: number;
  behind: number;
  last_commit_short_oid: string;
  last_commit_message: string;
  last_commit_timestamp: number;
  days_inactive: number;
}

export interface RemoteName {
  name: string;
}
