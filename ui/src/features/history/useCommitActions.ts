// The graph's context menus and what the commit menu and the commit toolbar do: resets, cherry
// picks and reverts, fixups, patches, new branches and tags at a commit, rewording and dropping
// the head commit, comparing and browsing. The menu closes before its action runs, so that a slow
// action never leaves a stale menu on screen.
import { useCallback, useState } from "react";
import { all, ifSupported, succeeded, type ResetMode } from "./actions";
import type { CommitMenuState, GraphViewParams, MenuAt } from "./graphViewTypes";
import type { GraphNode, StashNode } from "./types";

export interface CommitActionsContext {
  headNodeIndex: number | null;
  headAncestors: Set<string>;
  selectedNode: number | null;
  selectedCommit: GraphNode | null;
  selectCommit(index: number | null): void;
  setCompareNode(index: number | null): void;
  setSelectedFileDiff(diff: unknown | null): void;
  reloadBranchesGraph(): Promise<void>;
  // the view's error banner
  showBanner?(text: string): void;
}

function pointOf(e: { clientX: number; clientY: number }): { x: number; y: number } {
  return { x: e.clientX, y: e.clientY };
}

export function useCommitActions(p: GraphViewParams, c: CommitActionsContext) {
  const { repoId, graph, ops, invoke, reload } = p;
  const { headNodeIndex, headAncestors, selectedNode, selectedCommit, selectCommit, setCompareNode, setSelectedFileDiff, reloadBranchesGraph } = c;
  const [branchContext, setBranchContext] = useState<MenuAt<{ branches: GraphNode["branches"]; commit: GraphNode }> | null>(null);
  const [commitContext, setCommitContext] = useState<CommitMenuState | null>(null);
  const [stashContext, setStashContext] = useState<MenuAt<StashNode> | null>(null);
  const [tagContext, setTagContext] = useState<MenuAt<{ name: string; is_annotated: boolean }> | null>(null);
  const [editCommitDialogState, setEditCommitDialogState] = useState<{ shortOid: string; message: string } | null>(null);
  const [editCommitSaving, setEditCommitSaving] = useState(false);
  const [createTagCommitOid, setCreateTagCommitOid] = useState<string | null>(null);
  const [createBranchFromCommitOid, setCreateBranchFromCommitOid] = useState<string | null>(null);
  const [deleteCommitConfirm, setDeleteCommitConfirm] = useState(false);
  const [showSmartSquash, setShowSmartSquash] = useState(false);
  const [commitExplanation, setCommitExplanation] = useState<string | null>(null);
  const [browseTreeOid, setBrowseTreeOid] = useState<string | null>(null);

  // ---- menus ----
  const handleCommitContextMenu = useCallback(
    (e: { clientX: number; clientY: number; preventDefault?(): void }, commit: GraphNode, row: number) => {
      e.preventDefault?.();
      if (!repoId) return;
      const headOid = headNodeIndex !== null ? graph?.nodes[headNodeIndex]?.oid : undefined;
      const isHead = commit.oid === headOid;
      setCommitContext({
        commit,
        row,
        ...pointOf(e),
        isHead,
        // a reset moves the current branch back along its own history only
        isAncestor: !isHead && headAncestors.has(commit.oid),
      });
    },
    [repoId, headNodeIndex, graph, headAncestors],
  );
  const closeCommitMenu = useCallback(() => setCommitContext(null), []);
  const handleBranchContextMenu = useCallback(
    (e: { clientX: number; clientY: number; preventDefault?(): void }, commit: GraphNode, branches: GraphNode["branches"]) => {
      e.preventDefault?.();
      if (repoId) setBranchContext({ item: { branches, commit }, ...pointOf(e) });
    },
    [repoId],
  );
  const handleStashContextMenu = useCallback(
    (e: { clientX: number; clientY: number; preventDefault?(): void }, stash: StashNode) => {
      e.preventDefault?.();
      if (repoId) setStashContext({ item: stash, ...pointOf(e) });
    },
    [repoId],
  );
  const handleTagContextMenu = useCallback(
    (e: { clientX: number; clientY: number; preventDefault?(): void }, tag: { name: string; is_annotated: boolean }) => {
      e.preventDefault?.();
      if (repoId) setTagContext({ item: tag, ...pointOf(e) });
    },
    [repoId],
  );

  // ---- commit actions ----
  const handleResetToCommit = useCallback(
    async (oid: string, mode: ResetMode) => {
      closeCommitMenu();
      if (!repoId || !ops.resetToCommit) return;
      // the menu offers a reset only on the head's ancestors; a stale menu is held to the same rule
      if (!headAncestors.has(oid)) return;
      if (await ops.resetToCommit(repoId, oid, mode)) {
        selectCommit(null);
        await all(reload.graph(), reload.status(), reload.branches());
      }
    },
    [repoId, ops, headAncestors, reload, selectCommit, closeCommitMenu],
  );
  const handleCopyCommitHash = useCallback((oid: string) => void p.copyText(oid), [p.copyText]); // eslint-disable-line react-hooks/exhaustive-deps
  const handleCreateBranchFromCommit = useCallback((oid: string) => {
    setCommitContext(null);
    setCreateBranchFromCommitOid(oid);
  }, []);
  const handleConfirmCreateBranch = useCallback(
    async (name: string) => {
      const oid = createBranchFromCommitOid;
      setCreateBranchFromCommitOid(null);
      if (!repoId || !oid || !ops.createBranchFrom) return;
      if (await ops.createBranchFrom(repoId, name, oid)) await reloadBranchesGraph();
    },
    [repoId, createBranchFromCommitOid, ops, reloadBranchesGraph],
  );
  const handleCreateTagFromCommit = useCallback((oid: string) => {
    setCommitContext(null);
    setCreateTagCommitOid(oid);
  }, []);
  const openEditMessage = useCallback((commit: GraphNode | null) => {
    setCommitContext(null);
    if (commit) setEditCommitDialogState({ shortOid: commit.short_oid, message: commit.message });
  }, []);
  const handleEditCommitMessage = useCallback(() => openEditMessage(commitContext?.commit ?? null), [commitContext, openEditMessage]);
  const handleToolbarEditMessage = useCallback(
    (oid: string) => {
      if (selectedCommit && selectedCommit.oid === oid) openEditMessage(selectedCommit);
    },
    [selectedCommit, openEditMessage],
  );
  const handleSaveCommitMessage = useCallback(
    async (text: string) => {
      if (!repoId || !ops.editCommitMessage) return;
      setEditCommitSaving(true);
      const result = await ops.editCommitMessage(repoId, text);
      setEditCommitSaving(false);
      if (succeeded(result)) {
        setEditCommitDialogState(null);
        await all(reload.graph(), reload.status());
      }
    },
    [repoId, ops, reload],
  );
  const handleDeleteCommit = useCallback(() => {
    setCommitContext(null);
    setDeleteCommitConfirm(true);
  }, []);
  const handleConfirmDeleteCommit = useCallback(async () => {
    setDeleteCommitConfirm(false);
    if (!repoId || !ops.deleteHeadCommit) return;
    if (await ops.deleteHeadCommit(repoId)) {
      selectCommit(null);
      await all(reload.graph(), reload.status(), reload.branches());
    }
  }, [repoId, ops, reload, selectCommit]);

  // A pick or revert that stops on conflicts answers false (a failure comes as an error, which
  // the banner shows already): the history view says so, as it does for a merge.
  const pickOrRevert = useCallback(
    async (run: ((repoId: string, oid: string) => Promise<unknown>) | undefined, oid: string, word: string) => {
      closeCommitMenu();
      if (!repoId || !run) return;
      const result = await run(repoId, oid);
      if (succeeded(result)) await all(reload.graph(), reload.status(), reload.branches());
      else {
        if (result === false) c.showBanner?.(`${word} of ${oid.slice(0, 7)} stopped on conflicts`);
        await all(reload.graph(), reload.status());
      }
    },
    [repoId, reload, closeCommitMenu, c.showBanner], // eslint-disable-line react-hooks/exhaustive-deps
  );
  const handleCherryPick = useCallback((oid: string) => pickOrRevert(ops.cherryPick, oid, "Cherry-pick"), [pickOrRevert, ops]);
  const handleRevertCommit = useCallback((oid: string) => pickOrRevert(ops.revertCommit, oid, "Revert"), [pickOrRevert, ops]);

  const handleCreatePatch = useCallback(
    async (oid: string) => {
      closeCommitMenu();
      if (repoId && ops.createPatch) await ops.createPatch(repoId, oid, oid.slice(0, 7));
    },
    [repoId, ops, closeCommitMenu],
  );
  const handleCreatePatchRange = useCallback(
    async (oid: string) => {
      closeCommitMenu();
      if (repoId && ops.createPatchRange) await ops.createPatchRange(repoId, oid);
    },
    [repoId, ops, closeCommitMenu],
  );
  const handleApplyPatch = useCallback(async () => {
    if (!repoId || !ops.applyPatch) return;
    if (succeeded(await ops.applyPatch(repoId))) await all(reload.graph(), reload.status());
  }, [repoId, ops, reload]);
  const handleBrowseFiles = useCallback((oid: string) => {
    setCommitContext(null);
    setBrowseTreeOid(oid);
  }, []);
  const handleCloseBrowseTree = useCallback(() => setBrowseTreeOid(null), []);
  const handleCompareWith = useCallback(
    (oid: string) => {
      setCommitContext(null);
      if (!graph) return;
      const index = graph.nodes.findIndex((n) => n.oid === oid);
      if (index < 0) return;
      if (selectedNode === null) selectCommit(index);
      else if (selectedNode !== index) setCompareNode(index);
    },
    [graph, selectedNode, selectCommit],
  );
  const handleClearCompare = useCallback(() => {
    setCompareNode(null);
    setSelectedFileDiff(null);
  }, []);
  const handleCreateFixup = useCallback(
    async (oid: string) => {
      closeCommitMenu();
      const target = graph?.nodes.find((n) => n.oid === oid);
      if (!repoId || !target || !ops.createFixupCommit) return;
      if (succeeded(await ops.createFixupCommit(repoId, target.message))) await all(reload.graph(), reload.status());
    },
    [repoId, graph, ops, reload, closeCommitMenu],
  );
  const handleFixupAndSquash = useCallback(
    async (oid: string) => {
      closeCommitMenu();
      const target = graph?.nodes.find((n) => n.oid === oid);
      if (!repoId || !target || !ops.createFixupCommit || !ops.autosquashRebase) return;
      if (!succeeded(await ops.createFixupCommit(repoId, target.message))) return;
      if (succeeded(await ops.autosquashRebase(repoId, oid))) await all(reload.graph(), reload.status(), reload.branches());
    },
    [repoId, graph, ops, reload, closeCommitMenu],
  );

  const handleExplainCommit = useCallback(async () => {
    if (!repoId || !selectedCommit) return;
    try {
      setCommitExplanation(await invoke<string>("explain_commit", { repoId, commitOid: selectedCommit.oid }));
    } catch {
      setCommitExplanation(null);
    }
  }, [repoId, selectedCommit, invoke]);

  return {
    // menus
    branchContext,
    setBranchContext,
    commitContext,
    setCommitContext,
    stashContext,
    setStashContext,
    tagContext,
    setTagContext,
    handleCommitContextMenu,
    closeCommitMenu,
    handleBranchContextMenu,
    handleStashContextMenu,
    handleTagContextMenu,
    // dialogs
    editCommitDialogState,
    setEditCommitDialogState,
    editCommitSaving,
    createTagCommitOid,
    setCreateTagCommitOid,
    createBranchFromCommitOid,
    setCreateBranchFromCommitOid,
    deleteCommitConfirm,
    setDeleteCommitConfirm,
    showSmartSquash,
    setShowSmartSquash,
    commitExplanation,
    setCommitExplanation,
    browseTreeOid,
    // commits
    handleExplainCommit,
    handleResetToCommit: ifSupported(ops.resetToCommit, handleResetToCommit),
    handleCopyCommitHash,
    handleCreateBranchFromCommit: ifSupported(ops.createBranchFrom, handleCreateBranchFromCommit),
    handleConfirmCreateBranch,
    handleCreateTagFromCommit: ifSupported(p.tagOps?.createTag, handleCreateTagFromCommit),
    handleEditCommitMessage: ifSupported(ops.editCommitMessage, handleEditCommitMessage),
    handleToolbarEditMessage: ifSupported(ops.editCommitMessage, handleToolbarEditMessage),
    handleSaveCommitMessage,
    handleDeleteCommit: ifSupported(ops.deleteHeadCommit, handleDeleteCommit),
    handleConfirmDeleteCommit,
    handleCherryPick: ifSupported(ops.cherryPick, handleCherryPick),
    handleRevertCommit: ifSupported(ops.revertCommit, handleRevertCommit),
    handleCreatePatch: ifSupported(ops.createPatch, handleCreatePatch),
    handleCreatePatchRange: ifSupported(ops.createPatchRange, handleCreatePatchRange),
    handleApplyPatch: ifSupported(ops.applyPatch, handleApplyPatch),
    handleBrowseFiles,
    handleCloseBrowseTree,
    handleCompareWith,
    handleClearCompare,
    handleCreateFixup: ifSupported(ops.createFixupCommit, handleCreateFixup),
    handleFixupAndSquash: ifSupported(ops.createFixupCommit && ops.autosquashRebase, handleFixupAndSquash),
  };
}
