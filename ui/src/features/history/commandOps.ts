// The view's repository operations over the back-end commands that exist today, following the
// command-hook convention (a failure resolves to the neutral value and its text goes to
// `setError`). Operations whose commands are not there yet are left out, so their menu items and
// buttons do not appear.
import type { GraphOps, Invoke, ResetMode, UpstreamInfo } from "./actions";

export function graphOpsFromCommands(invoke: Invoke, setError: (text: string) => void): GraphOps {
  const report = (e: unknown) => setError(typeof e === "string" ? e : e instanceof Error ? e.message : String(e));
  const run = async <T,>(name: string, args: Record<string, unknown>, neutral: T, silent = false): Promise<T> => {
    try {
      return (await invoke<T>(name, args)) ?? neutral;
    } catch (e) {
      if (!silent) report(e);
      return neutral;
    }
  };
  const flag = async (name: string, args: Record<string, unknown>): Promise<boolean> => {
    try {
      await invoke(name, args);
      return true;
    } catch (e) {
      report(e);
      return false;
    }
  };
  return {
    getCommitDiff: (repoId, commitOid) => run("get_commit_diff", { repoId, commitOid }, null),
    diffBetweenCommits: (repoId, oidA, oidB) => run("diff_between_commits", { repoId, oidA, oidB }, null),
    getFileDiff: (repoId, commitOid, filePath, ignoreWhitespace) =>
      run("get_file_diff", { repoId, commitOid, filePath, ignoreWhitespace }, null),
    getFileDiffBetweenCommits: (repoId, oidA, oidB, filePath, ignoreWhitespace) =>
      run("get_file_diff_between_commits", { repoId, oidA, oidB, filePath, ignoreWhitespace }, null),
    getCommitParent: (repoId, commitOid) => run("get_commit_parent", { repoId, commitOid }, null, true),
    checkoutBranch: (repoId, branchName) => flag("checkout_branch", { repoId, branchName }),
    createBranchFrom: (repoId, branchName, sourceBranch) => flag("create_branch_from", { repoId, branchName, sourceBranch }),
    deleteBranch: (repoId, branchName, isRemote) => flag("delete_branch", { repoId, branchName, isRemote }),
    renameBranch: (repoId, oldName, newName) => flag("rename_branch", { repoId, oldName, newName }),
    setBranchUpstream: (repoId, branchName, remoteName) => flag("set_branch_upstream", { repoId, branchName, remoteName }),
    getBranchUpstream: (repoId, branchName) =>
      run<UpstreamInfo | null>("get_branch_upstream", { repoId, branchName }, null, true),
    mergeBranch: (repoId, branchName) => run<unknown>("merge_branch", { repoId, branchName }, false),
    predictMergeConflicts: (repoId, incomingBranch) => run("predict_merge_conflicts", { repoId, incomingBranch }, null),
    resetToCommit: (repoId, commitOid, mode: ResetMode) => flag("reset_to_commit", { repoId, commitOid, mode }),
    editCommitMessage: (repoId, newMessage) => run("edit_commit_message", { repoId, newMessage }, null),
    deleteHeadCommit: (repoId) => flag("delete_head_commit", { repoId }),
    createFixupCommit: (repoId, targetMessage) => run("create_fixup_commit", { repoId, targetMessage }, null),
  };
}
