// The view's repository operations over the back-end commands that exist today, following the
// command-hook convention (a failure resolves to the neutral value and its text goes to
// `setError`). Operations whose commands are not there yet are left out, so their menu items and
// buttons do not appear.
import type { GraphOps, Invoke, OpsFeedback, PushResult, RemoteInfo, ResetMode, UpstreamInfo } from "./actions";
import { patchOps } from "./patchOps";

// Checkout's automatic stash runs on create_stash, get_stashes and pop_stash.
export const AUTO_STASH_COMMANDS_PRESENT = true;

export function graphOpsFromCommands(invoke: Invoke, setError: (text: string) => void, feedback: OpsFeedback = {}): GraphOps {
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
  const textOf = (e: unknown) => (typeof e === "string" ? e : e instanceof Error ? e.message : String(e));
  // The banner goes up before the command is sent and down in the same step as its answer, so a
  // failure never leaves it standing.
  const withBanner = async <T,>(banner: string, body: () => Promise<T>): Promise<T> => {
    feedback.setOperation?.(banner);
    try {
      return await body();
    } finally {
      feedback.setOperation?.(null);
    }
  };
  return {
    getRemotes: (repoId) => run<RemoteInfo[]>("get_remotes", { repoId }, [], true),
    getOutgoingCommits: (repoId, branchName) => run<unknown[] | null>("get_outgoing_commits", { repoId, branchName }, null, true),
    compareBranches: (repoId, baseBranch, compareBranch) =>
      run<{ ahead_commits: unknown[] } | null>("compare_branches", { repoId, baseBranch, compareBranch }, null, true),
    fetchAllRemotes: (repoId, profileId) =>
      withBanner("Fetching changes from all remotes...", () =>
        run<unknown[]>("fetch_all_remotes", { repoId, profileId: profileId ?? null }, []),
      ),
    pushBranch: (repoId, branchName, remoteName, profileId, force, forceWithLease) =>
      withBanner(`Pushing ${branchName} to ${remoteName}…`, async (): Promise<PushResult> => {
        try {
          await invoke("push_branch", { repoId, branchName, remoteName, profileId: profileId ?? null, force, forceWithLease });
          feedback.notify?.("success", "Pushed", `${branchName} was pushed to ${remoteName}`);
          return { success: true };
        } catch (e) {
          const error = textOf(e);
          setError(error);
          return { success: false, error };
        }
      }),
    pullBranch: (repoId, branchName, remoteName, profileId) =>
      withBanner(`Pulling ${remoteName}/${branchName}…`, async () => {
        const ok = await flag("pull_branch", { repoId, branchName, remoteName, profileId: profileId ?? null });
        if (ok) feedback.notify?.("success", "Pulled", `${remoteName}/${branchName}`);
        return ok;
      }),
    getCommitDiff: (repoId, commitOid) => run("get_commit_diff", { repoId, commitOid }, null),
    diffBetweenCommits: (repoId, oidA, oidB) => run("diff_between_commits", { repoId, oidA, oidB }, null),
    getFileDiff: (repoId, commitOid, filePath, ignoreWhitespace) =>
      run("get_file_diff", { repoId, commitOid, filePath, ignoreWhitespace }, null),
    getFileDiffBetweenCommits: (repoId, oidA, oidB, filePath, ignoreWhitespace) =>
      run("get_file_diff_between_commits", { repoId, oidA, oidB, filePath, ignoreWhitespace }, null),
    getCommitParent: (repoId, commitOid) => run("get_commit_parent", { repoId, commitOid }, null, true),
    // a probe: a failed check leaves the signature as the graph gave it
    verifyCommitSignature: (repoId, commitOid) => run("verify_commit_signature", { repoId, commitOid }, null, true),
    ...patchOps(invoke, report, feedback),
    getFileBlame: (repoId, filePath, commitOid) => run("get_file_blame", { repoId, filePath, commitOid }, null),
    getFileHistory: (repoId, filePath, maxCommits) => run("get_file_history", { repoId, filePath, maxCommits }, null),
    getFileHistoryForRange: (repoId, filePath, startLine, endLine, maxCommits) =>
      run("get_file_history_for_range", { repoId, filePath, startLine, endLine, maxCommits }, null),
    getCommitsForFile: (repoId, filePath, maxCommits) => run<unknown[]>("get_commits_for_file", { repoId, filePath, maxCommits }, []),
    checkoutBranch: (repoId, branchName) => withBanner(`Checking out ${branchName}…`, () => flag("checkout_branch", { repoId, branchName })),
    createBranchFrom: (repoId, branchName, sourceBranch) => flag("create_branch_from", { repoId, branchName, sourceBranch }),
    deleteBranch: (repoId, branchName, isRemote) => flag("delete_branch", { repoId, branchName, isRemote }),
    renameBranch: (repoId, oldName, newName) => flag("rename_branch", { repoId, oldName, newName }),
    setBranchUpstream: (repoId, branchName, remoteName) => flag("set_branch_upstream", { repoId, branchName, remoteName }),
    getBranchUpstream: (repoId, branchName) =>
      run<UpstreamInfo | null>("get_branch_upstream", { repoId, branchName }, null, true),
    // the command answers false when the merge stopped on conflicts
    mergeBranch: (repoId, branchName, message) =>
      withBanner(`Merging ${branchName}...`, () => run<unknown>("merge_branch", message ? { repoId, branchName, message } : { repoId, branchName }, false)),
    predictMergeConflicts: (repoId, incomingBranch) => run("predict_merge_conflicts", { repoId, incomingBranch }, null),
    // the rebase, cherry-pick and revert commands answer false when they stopped on conflicts
    rebaseBranch: (repoId, ontoBranch) =>
      withBanner(`Rebasing onto ${ontoBranch}...`, () => run<unknown>("rebase_branch", { repoId, ontoBranch }, false)),
    cherryPick: (repoId, commitOid) =>
      withBanner(`Cherry-picking ${commitOid.slice(0, 7)}...`, () => run<unknown>("cherry_pick", { repoId, commitOid }, false)),
    revertCommit: (repoId, commitOid) =>
      withBanner(`Reverting ${commitOid.slice(0, 7)}...`, () => run<unknown>("revert_commit", { repoId, commitOid }, false)),
    autosquashRebase: (repoId, targetCommitOid) => run<unknown>("autosquash_rebase", { repoId, targetCommitOid }, false),
    predictRebaseConflicts: (repoId, ontoBranch, planOids) =>
      run<boolean[]>("predict_rebase_conflicts", { repoId, ontoBranch, planOids }, [], true),
    resetToCommit: (repoId, commitOid, mode: ResetMode) => flag("reset_to_commit", { repoId, commitOid, mode }),
    editCommitMessage: (repoId, newMessage) => run("edit_commit_message", { repoId, newMessage }, null),
    deleteHeadCommit: (repoId) => flag("delete_head_commit", { repoId }),
    createFixupCommit: (repoId, targetMessage) => run("create_fixup_commit", { repoId, targetMessage }, null),
  };
}
