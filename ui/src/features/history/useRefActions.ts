// The actions of the branch, stash and tag badges and their menus. Each reloads only what it can
// have changed, and a merge asks first whether it would conflict, so that the user can back out
// before the working tree is touched.
import { useCallback, useState } from "react";
import { all, ifSupported, runCheckout, storylineBaseBranch, succeeded, type RemoteInfo } from "./actions";
import type { GraphViewParams, MergePreviewState } from "./graphViewTypes";

export interface RefActionsContext {
  currentBranchName: string | null;
  remotes: RemoteInfo[];
  setRemotes(list: RemoteInfo[]): void;
  setSelectedStash(index: number | null): void;
  setSelectedFileDiff(diff: unknown | null): void;
  reloadAll(): Promise<void>;
  reloadBranchesGraph(): Promise<void>;
}

export function useRefActions(p: GraphViewParams, c: RefActionsContext) {
  const { repoId, ops, invoke, reload } = p;
  const { currentBranchName, remotes, setRemotes, setSelectedStash, setSelectedFileDiff, reloadAll, reloadBranchesGraph } = c;
  const [mergePreview, setMergePreview] = useState<MergePreviewState | null>(null);
  const [branchStoryline, setBranchStoryline] = useState<{ branchName: string; baseBranch: string; text: string } | null>(null);
  const [storylineError, setStorylineError] = useState<string | null>(null);
  const [stashFilePicker, setStashFilePicker] = useState<number | null>(null);

  // ---- branches ----
  const handleBranchCheckout = useCallback(
    async (branch: string) => {
      if (!repoId) return;
      await runCheckout(
        {
          repoId,
          profileId: p.profileId,
          currentBranch: currentBranchName,
          autoStash: p.gitConfig?.auto_stash_on_checkout ?? false,
          autoPull: p.gitConfig?.auto_pull_on_checkout ?? false,
          remotes,
          ops,
          invoke,
          notifyError: p.notifyError,
          reload: reloadAll,
        },
        branch,
      );
    },
    [repoId, p.profileId, currentBranchName, p.gitConfig, remotes, ops, invoke, p.notifyError, reloadAll],
  );

  // a branch created, deleted or renamed reloads the branches and the graph
  const changeBranches = useCallback(
    async <A extends unknown[]>(run: ((repoId: string, ...args: A) => Promise<boolean>) | undefined, ...args: A) => {
      if (!repoId || !run) return;
      if (await run(repoId, ...args)) await reloadBranchesGraph();
    },
    [repoId, reloadBranchesGraph],
  );
  const handleCreateBranchFrom = useCallback(
    (name: string, source: string) => changeBranches(ops.createBranchFrom, name, source),
    [changeBranches, ops],
  );
  const handleDeleteBranch = useCallback(
    (name: string, isRemote: boolean) => changeBranches(ops.deleteBranch, name, isRemote),
    [changeBranches, ops],
  );
  const handleRenameBranch = useCallback(
    (oldName: string, newName: string) => changeBranches(ops.renameBranch, oldName, newName),
    [changeBranches, ops],
  );
  const handleSetUpstream = useCallback(
    async (branch: string, remote: string) => {
      if (!repoId || !ops.setBranchUpstream) return;
      if (await ops.setBranchUpstream(repoId, branch, remote)) await reload.branches();
    },
    [repoId, ops, reload],
  );
  const handleLoadRemotes = useCallback(async () => {
    if (!repoId || !ops.getRemotes) return;
    setRemotes((await ops.getRemotes(repoId)) ?? []);
  }, [repoId, ops]);
  const handleCopyBranchName = useCallback((name: string) => void p.copyText(name), [p.copyText]); // eslint-disable-line react-hooks/exhaustive-deps
  const handleViewPr = useCallback(
    (branch: string) => {
      p.setPrFilterBranch?.(branch);
      p.openTool?.("pull-requests");
    },
    [p.setPrFilterBranch, p.openTool], // eslint-disable-line react-hooks/exhaustive-deps
  );

  // a merge or a rebase that stops on conflicts opens the conflicts tool
  const mergeOrRebase = useCallback(
    async (run: ((repoId: string, branch: string) => Promise<unknown>) | undefined, branch: string) => {
      if (!repoId || !run) return;
      const result = await run(repoId, branch);
      await reloadAll();
      if (!succeeded(result)) p.openTool?.("conflicts");
    },
    [repoId, reloadAll, p.openTool], // eslint-disable-line react-hooks/exhaustive-deps
  );
  const runMerge = useCallback((branch: string) => mergeOrRebase(ops.mergeBranch, branch), [mergeOrRebase, ops]);
  const handleMergeBranch = useCallback(
    async (branch: string) => {
      if (!repoId || !ops.mergeBranch) return;
      setMergePreview({ branch, loading: true, prediction: null });
      const prediction = ops.predictMergeConflicts ? await ops.predictMergeConflicts(repoId, branch) : null;
      if (prediction) {
        setMergePreview({ branch, loading: false, prediction });
        return;
      }
      setMergePreview(null);
      await runMerge(branch);
    },
    [repoId, ops, runMerge],
  );
  const handleMergeConfirm = useCallback(
    async (message?: string) => {
      if (!mergePreview || !ops.mergeBranch) return;
      setMergePreview({ ...mergePreview, loading: true });
      const merge = ops.mergeBranch;
      const text = message?.trim();
      await mergeOrRebase((id, branch) => merge(id, branch, text || undefined), mergePreview.branch);
      setMergePreview(null);
    },
    [mergePreview, mergeOrRebase, ops],
  );
  const handleMergeCancel = useCallback(() => setMergePreview(null), []);

  const handleRebaseBranch = useCallback((onto: string) => mergeOrRebase(ops.rebaseBranch, onto), [mergeOrRebase, ops]);

  const handleViewStoryline = useCallback(
    async (branchName: string) => {
      if (!repoId) return;
      const baseBranch = storylineBaseBranch(p.branches?.local ?? []);
      setStorylineError(null);
      try {
        const text = await invoke<string>("generate_branch_storyline", { repoId, branchName, baseBranch });
        setBranchStoryline({ branchName, baseBranch, text });
      } catch (e) {
        setStorylineError(typeof e === "string" ? e : e instanceof Error ? e.message : String(e));
      }
    },
    [repoId, invoke, p.branches],
  );

  // ---- stashes ----
  const clearStashSelection = useCallback(() => {
    setSelectedStash(null);
    setSelectedFileDiff(null);
  }, []);
  const handleApplyStash = useCallback(
    async (index: number) => {
      if (!repoId || !ops.applyStash) return;
      await ops.applyStash(repoId, index);
      await all(reload.graph(), reload.status());
    },
    [repoId, ops, reload],
  );
  const handlePopStash = useCallback(
    async (index: number) => {
      if (!repoId || !ops.popStash) return;
      if (await ops.popStash(repoId, index)) clearStashSelection();
      await all(reload.graph(), reload.status());
    },
    [repoId, ops, reload, clearStashSelection],
  );
  const handleDropStash = useCallback(
    async (index: number) => {
      if (!repoId || !ops.dropStash) return;
      if (await ops.dropStash(repoId, index)) {
        clearStashSelection();
        await reload.graph();
      }
    },
    [repoId, ops, reload, clearStashSelection],
  );
  const handleRenameStash = useCallback(
    async (index: number, message: string) => {
      if (!repoId || !ops.renameStash) return;
      await ops.renameStash(repoId, index, message);
      await reload.graph();
    },
    [repoId, ops, reload],
  );
  const handleOpenStashFilePicker = useCallback((index: number) => setStashFilePicker(index), []);
  const handleApplyStashFiles = useCallback(
    async (index: number, files: string[]) => {
      if (!repoId || !ops.applyStashFiles) return;
      if (await ops.applyStashFiles(repoId, index, files)) {
        setStashFilePicker(null);
        await reload.status();
      }
    },
    [repoId, ops, reload],
  );

  // ---- tags ----
  const reloadTags = useCallback(() => all(reload.tags?.(), reload.remoteTagNames?.(), reload.graph()), [reload]);
  const handlePushTag = useCallback(
    async (tag: string, remote: string) => {
      if (!repoId || !p.tagOps?.pushTag) return;
      if (await p.tagOps.pushTag(repoId, tag, remote)) {
        p.setOperation?.(`Pushed tag ${tag} to ${remote}`);
        await reloadTags();
        p.setOperation?.(null);
      }
    },
    [repoId, p.tagOps, p.setOperation, reloadTags], // eslint-disable-line react-hooks/exhaustive-deps
  );
  const handleDeleteLocalTag = useCallback(
    async (tag: string) => {
      if (!repoId || !p.tagOps?.deleteTag) return;
      if (await p.tagOps.deleteTag(repoId, tag)) await reloadTags();
    },
    [repoId, p.tagOps, reloadTags],
  );
  const handleDeleteRemoteTag = useCallback(
    async (tag: string, remote: string) => {
      if (!repoId || !p.tagOps?.deleteRemoteTag) return;
      if (await p.tagOps.deleteRemoteTag(repoId, tag, remote)) await reloadTags();
    },
    [repoId, p.tagOps, reloadTags],
  );

  return {
    mergePreview,
    branchStoryline,
    setBranchStoryline,
    storylineError,
    stashFilePicker,
    setStashFilePicker,
    handleViewStoryline,
    // branches
    handleBranchCheckout: ifSupported(ops.checkoutBranch, handleBranchCheckout),
    handleCreateBranchFrom: ifSupported(ops.createBranchFrom, handleCreateBranchFrom),
    handleDeleteBranch: ifSupported(ops.deleteBranch, handleDeleteBranch),
    handleRenameBranch: ifSupported(ops.renameBranch, handleRenameBranch),
    handleSetUpstream: ifSupported(ops.setBranchUpstream, handleSetUpstream),
    handleLoadRemotes: ifSupported(ops.getRemotes, handleLoadRemotes),
    handleCopyBranchName,
    handleViewPr: ifSupported(p.openTool, handleViewPr),
    handleMergeBranch: ifSupported(ops.mergeBranch, handleMergeBranch),
    handleMergeConfirm,
    handleMergeCancel,
    handleRebaseBranch: ifSupported(ops.rebaseBranch, handleRebaseBranch),
    // stashes
    handleApplyStash: ifSupported(ops.applyStash, handleApplyStash),
    handlePopStash: ifSupported(ops.popStash, handlePopStash),
    handleDropStash: ifSupported(ops.dropStash, handleDropStash),
    handleRenameStash: ifSupported(ops.renameStash, handleRenameStash),
    handleOpenStashFilePicker: ifSupported(ops.applyStashFiles, handleOpenStashFilePicker),
    handleApplyStashFiles: ifSupported(ops.applyStashFiles, handleApplyStashFiles),
    // tags
    handlePushTag: ifSupported(p.tagOps?.pushTag, handlePushTag),
    handleDeleteLocalTag: ifSupported(p.tagOps?.deleteTag, handleDeleteLocalTag),
    handleDeleteRemoteTag: ifSupported(p.tagOps?.deleteRemoteTag, handleDeleteRemoteTag),
  };
}
