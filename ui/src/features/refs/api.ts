// The commands of the stash, tag, reflog, worktree and branch-report views.
import { invokeCommand } from "../../core/client";
import { withOperationBanner } from "../../core/hooks/convention";
import { deleteRemoteTagBanner, pushTagBanner } from "./format";
import type {
  AuthoredBranch,
  CommitDiff,
  FileDiff,
  ReflogEntry,
  RemoteName,
  StaleBranch,
  StashInfo,
  TagInfo,
  TagList,
  WorktreeInfo,
} from "./types";

export const refsApi = {
  getStashes: (repoId: string) => invokeCommand<StashInfo[]>("get_stashes", { repoId }),
  createStash: (repoId: string, message: string | null) =>
    invokeCommand<boolean>("create_stash", message === null ? { repoId } : { repoId, message }),
  applyStash: (repoId: string, stashIndex: number) => invokeCommand<null>("apply_stash", { repoId, stashIndex }),
  popStash: (repoId: string, stashIndex: number) => invokeCommand<null>("pop_stash", { repoId, stashIndex }),
  dropStash: (repoId: string, stashIndex: number) => invokeCommand<null>("drop_stash", { repoId, stashIndex }),
  renameStash: (repoId: string, stashIndex: number, newMessage: string) =>
    invokeCommand<null>("rename_stash", { repoId, stashIndex, newMessage }),
  applyStashFiles: (repoId: string, stashIndex: number, filePaths: string[]) =>
    invokeCommand<null>("apply_stash_files", { repoId, stashIndex, filePaths }),
  getStashDiff: (repoId: string, stashIndex: number) => invokeCommand<CommitDiff>("get_stash_diff", { repoId, stashIndex }),
  getStashFileDiff: (repoId: string, stashIndex: number, filePath: string) =>
    invokeCommand<FileDiff>("get_stash_file_diff", { repoId, stashIndex, filePath }),

  getTags: (repoId: string) => invokeCommand<TagList>("get_tags", { repoId }),
  createTag: (repoId: string, tagName: string, message: string | null, commitOid: string | null) => {
    const args: Record<string, unknown> = { repoId, tagName };
    if (message !== null) args.message = message;
    if (commitOid !== null) args.commitOid = commitOid;
    return invokeCommand<TagInfo>("create_tag", args);
  },
  deleteTag: (repoId: string, tagName: string) => invokeCommand<null>("delete_tag", { repoId, tagName }),
  // network runs: the operation banner stands while they run
  pushTag: (repoId: string, tagName: string, remoteName: string) =>
    withOperationBanner(pushTagBanner(tagName, remoteName), () => invokeCommand<null>("push_tag", { repoId, tagName, remoteName })),
  deleteRemoteTag: (repoId: string, tagName: string, remoteName: string) =>
    withOperationBanner(deleteRemoteTagBanner(tagName, remoteName), () => invokeCommand<null>("delete_remote_tag", { repoId, tagName, remoteName })),
  getRemotes: (repoId: string) => invokeCommand<RemoteName[]>("get_remotes", { repoId }),

  getReflog: (repoId: string, refName: string) => invokeCommand<ReflogEntry[]>("get_reflog", { repoId, refName }),

  listWorktrees: (repoId: string) => invokeCommand<WorktreeInfo[]>("list_worktrees", { repoId }),
  addWorktree: (repoId: string, path: string, branch: string, createBranch: boolean) =>
    invokeCommand<WorktreeInfo>("add_worktree", { repoId, path, branch, createBranch }),
  removeWorktree: (repoId: string, name: string, force: boolean) =>
    invokeCommand<null>("remove_worktree", { repoId, name, force }),
  lockWorktree: (repoId: string, name: string) => invokeCommand<null>("lock_worktree", { repoId, name }),
  unlockWorktree: (repoId: string, name: string) => invokeCommand<null>("unlock_worktree", { repoId, name }),

  getStaleBranches: (repoId: string) => invokeCommand<StaleBranch[]>("get_stale_branches", { repoId }),
  getMyBranches: (repoId: string, authorEmail: string) =>
    invokeCommand<AuthoredBranch[]>("get_my_branches", { repoId, authorEmail }),
};
