// What the graph view's controller takes from the page, and the shapes of its menus. They sit
// apart from the controller so that the hooks it is composed of can name them without importing
// the controller itself.
import type { GraphOps, Invoke } from "./actions";
import type { CommitGraph, GraphNode, StatusSummary } from "./types";

export type PendingGitAction = "fetch" | "pull" | "push";
export type FileViewMode = "list" | "tree";
export type ToolName = "conflicts" | "pull-requests" | "settings";

export interface BranchListLike {
  local: { name: string }[];
  remote: { name: string }[];
  current?: string | null;
}

export interface TagOps {
  createTag?(repoId: string, tagName: string, commitOid: string, message: string | null): Promise<unknown>;
  pushTag?(repoId: string, tagName: string, remoteName: string): Promise<boolean>;
  deleteTag?(repoId: string, tagName: string): Promise<boolean>;
  deleteRemoteTag?(repoId: string, tagName: string, remoteName: string): Promise<boolean>;
}

export interface GraphViewParams {
  repoId: string | null;
  graph: CommitGraph | null;
  status: StatusSummary | null;
  branches: BranchListLike | null;
  gitConfig: { auto_stash_on_checkout: boolean; auto_pull_on_checkout: boolean } | null;
  profileId: string | null;
  ops: GraphOps;
  // the repository hook's latest failure text, shown in the banner
  opsError?: string | null;
  tagOps?: TagOps;
  invoke: Invoke;
  reload: {
    graph(): Promise<void> | void;
    status(): Promise<void> | void;
    branches(): Promise<void> | void;
    tags?(): Promise<void> | void;
    remoteTagNames?(): Promise<void> | void;
  };
  // asks for the next step of a long history (the graph's `has_more`); called again freely
  // while one is on its way
  loadMore?(): void;
  notifyError(title: string, message: string): void;
  copyText(text: string): Promise<boolean> | void;
  openTool?(tool: ToolName, page?: string): void;
  setOperation?(message: string | null): void;
  setPrFilterBranch?(branch: string): void;
  selectedBranchName?: string | null;
  clearSelectedBranch?(): void;
  pendingGitAction?: PendingGitAction | null;
  clearPendingGitAction?(): void;
  storage?: { read(key: string): string | null; write(key: string, value: string): void };
  devicePixelRatio?: number;
}

export interface MenuAt<T> {
  item: T;
  x: number;
  y: number;
}

export interface CommitMenuState {
  commit: GraphNode;
  row: number;
  x: number;
  y: number;
  isAncestor: boolean;
  isHead: boolean;
}

export interface MergePreviewState {
  branch: string;
  loading: boolean;
  prediction: unknown | null;
}
