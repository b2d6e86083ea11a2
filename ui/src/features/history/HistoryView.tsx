// The history view of the open repository: the graph view controller fed from the page's stores
// and the repository commands, with its toolbar, details panel, menus and dialogs.
import { useAzurePrStore } from "../azure/azurePrStore";
import { useCallback, useEffect, useMemo, useState } from "react";
import { useAppStore } from "../../core/appStore";
import type { BranchInfo } from "../../core/types";
import { copyText, invokeCommand } from "../../core/client";
import { useNotificationStore } from "../../core/notifications";
import { readKey, writeKey } from "../../core/storage";
import { useUiStore } from "../../core/uiStore";
import { TOOL_VIEWS } from "../../views/rail/toolViews";
import { ConfirmDialog } from "../../views/shared/ConfirmDialog";
import { FileCentre, FileMenuOverlay, useFileViewMode } from "../blame/FileViews";
import { CommitFileBrowser } from "../browse/CommitFileBrowser";
import { isImagePath } from "../browse/files";
import { ImageDiffViewer } from "../browse/ImageDiffViewer";
import { DiffViewer } from "../staging/DiffViewer";
import { BranchContextMenu } from "./BranchContextMenu";
import { checkNewBranchName } from "./branchMenu";
import { EditCommitMessageDialog, PromptDialog } from "./CommitDialogs";
import { CommitGraphView } from "./CommitGraphView";
import { graphOpsFromCommands, AUTO_STASH_COMMANDS_PRESENT } from "./commandOps";
import { GraphRefOverlays, stashOps, tagOps } from "../refs/GraphRefOverlays";
import { CommitDetailsPanel, GraphToolbar } from "./GraphPanels";
import { InteractiveRebaseDialog } from "./InteractiveRebaseDialog";
import { RebaseProgressBanner } from "./RebaseProgressBanner";
import { groupBranchesByName } from "./names";
import { MergePreviewDialog, PullDialog, PushDialog, type MergePrediction, type OutgoingCommit } from "./RemoteDialogs";
import { useGraphView, type GraphViewController, type PendingGitAction, type ToolName } from "./useGraphView";
import { storylineBaseBranch, type Invoke } from "./actions";
import { SquashPlanDialog } from "../ai/SquashPlanDialog";
import { StorylineDialog } from "../ai/StorylineDialog";
import { useAiAvailable } from "../ai/useAiAvailable";
import type { CommitGraph } from "./types";

const invoke: Invoke = (name, args) => invokeCommand(name, args);
const storage = { read: readKey, write: writeKey };
const PENDING_ACTIONS: ReadonlySet<string> = new Set(["fetch", "pull", "push"]);

export function HistoryView() {
  const repo = useAppStore((s) => s.currentRepo);
  const graph = useAppStore((s) => s.commitGraph) as CommitGraph | null;
  const graphLoading = useAppStore((s) => s.loading);
  const status = useAppStore((s) => s.repoStatus);
  const branches = useAppStore((s) => s.branches);
  const gitConfig = useAppStore((s) => s.gitConfig);
  const profile = useAppStore((s) => s.currentProfile);
  const hiddenBranches = useAppStore((s) => s.hiddenBranches);
  const remoteTagNames = useAppStore((s) => s.remoteTagNames);
  const tags = useAppStore((s) => s.tags);
  const tagNames = useMemo(() => (tags ?? []).map((t) => t.name), [tags]);
  const selectedBranchName = useAppStore((s) => s.selectedBranchName);
  const pendingGitAction = useUiStore((s) => s.pendingGitAction);
  const [opsError, setOpsError] = useState<string | null>(null);
  const fileView = useFileViewMode();

  const ops = useMemo(
    () =>
      ({
        ...graphOpsFromCommands(invoke, setOpsError, {
          setOperation: (m) => (m ? useAppStore.getState().setOperation(m) : useAppStore.getState().clearOperation()),
          notify: (type, title, message) => useNotificationStore.getState().addNotification({ type, title, message }),
        }),
        ...stashOps(invoke, setOpsError, () => useAppStore.getState().commitGraph?.stashes ?? []),
      }),
    [],
  );
  const tagActions = useMemo(() => tagOps(invoke, setOpsError), []);
  const reload = useMemo(() => {
    const app = () => useAppStore.getState();
    return {
      graph: () => app().loadCommitGraph(),
      status: () => app().loadRepoStatus(),
      branches: () => app().loadBranches(),
      tags: () => app().loadTags(),
      remoteTagNames: () => app().loadRemoteTagNames(),
    };
  }, []);
  const loadMore = useCallback(() => void useAppStore.getState().loadMoreCommits(), []);
  const openTool = useCallback((tool: ToolName, page?: string) => {
    const ui = useUiStore.getState();
    if (tool === "settings") {
      ui.openSettingsSubView(page ?? "main");
      return;
    }
    // a tool whose view is not built yet is not opened: it would show an empty panel
    const id = tool === "pull-requests" ? "prs" : tool;
    if (TOOL_VIEWS.has(id)) ui.setActiveRailTool(id);
  }, []);
  // checkout's automatic stash needs the stash commands; without them checkout runs plainly
  const checkoutConfig = useMemo(
    () =>
      gitConfig
        ? {
            auto_stash_on_checkout: gitConfig.auto_stash_on_checkout && AUTO_STASH_COMMANDS_PRESENT,
            auto_pull_on_checkout: gitConfig.auto_pull_on_checkout,
          }
        : null,
    [gitConfig],
  );

  const v = useGraphView({
    repoId: repo?.id ?? null,
    graph,
    status,
    branches,
    gitConfig: checkoutConfig,
    profileId: profile?.id ?? null,
    ops,
    tagOps: tagActions,
    opsError,
    invoke,
    reload,
    loadMore,
    notifyError: (title, message) => useNotificationStore.getState().addNotification({ type: "error", title, message }),
    copyText: (text) => copyText(text),
    openTool,
    setOperation: (m) => (m ? useAppStore.getState().setOperation(m) : useAppStore.getState().clearOperation()),
    selectedBranchName,
    clearSelectedBranch: () => useAppStore.getState().setSelectedBranch(null),
    pendingGitAction: pendingGitAction && PENDING_ACTIONS.has(pendingGitAction) ? (pendingGitAction as PendingGitAction) : null,
    clearPendingGitAction: () => useUiStore.getState().setPendingGitAction(null),
    storage,
  });

  // a file's diff opened from the details panel comes in front of a file view
  const setFileViewMode = fileView.setMode;
  useEffect(() => {
    if (v.selectedFileDiff) setFileViewMode(null);
  }, [v.selectedFileDiff, setFileViewMode]);

  // a failure text is shown once; the same text again later is a new failure
  useEffect(() => {
    if (opsError) setOpsError(null);
  }, [opsError]);

  // the status bar shows the size of the history
  const laneCount = v.layout?.laneCount ?? 0;
  useEffect(() => {
    const set = useUiStore.getState().setCommitStats;
    if (!graph || graph.nodes.length === 0) set(null);
    else set({ totalCommits: graph.total_commits, moreCommits: graph.has_more, laneCount });
  }, [graph, laneCount]);
  useEffect(() => () => useUiStore.getState().setCommitStats(null), []);

  const refresh = useCallback(() => void Promise.all([reload.status(), reload.graph()]), [reload]);
  const reloadAfterRebase = useCallback(
    () => void Promise.all([reload.status(), reload.graph(), reload.branches()]),
    [reload],
  );
  const [rebaseOnto, setRebaseOnto] = useState<string | null>(null);

  // The tool is handed one commit and compares it with its parent: a comparison of two commits or
  // a stash would open something other than what is shown, so it is offered for a commit only.
  const openExternalDiffTool = useCallback(
    async (repoId: string, filePath: string, commitOid: string | null) => {
      try {
        await invokeCommand("open_external_diff_tool", {
          repoId,
          filePath,
          commitOid,
          staged: null,
          tool: gitConfig?.external_diff_tool ?? null,
        });
      } catch (e) {
        setOpsError(typeof e === "string" ? e : e instanceof Error ? e.message : String(e));
      }
    },
    [gitConfig],
  );

  return (
    <CommitGraphView
      view={v}
      graph={graph}
      graphLoading={graphLoading}
      hiddenBranches={hiddenBranches}
      remoteTagNames={remoteTagNames}
      hasStagedChanges={(status?.staged_count ?? 0) > 0}
      copyText={(t) => void copyText(t)}
      onShowCommitView={() => useUiStore.getState().setActiveRailTool("commit")}
      renderToolbar={(view) => <GraphToolbar v={view} onRefresh={refresh} />}
      renderBanner={() => (
        <RebaseProgressBanner repoId={repo?.id ?? null} invoke={invoke} onRebaseEnd={reloadAfterRebase} onError={setOpsError} />
      )}
      canBrowseFiles
      renderCentre={(view) =>
        view.browseTreeOid && repo ? (
          <CommitFileBrowser
            repoId={repo.id}
            commitOid={view.browseTreeOid}
            commitMessage={graph?.nodes.find((n) => n.oid === view.browseTreeOid)?.message ?? ""}
            onClose={view.handleCloseBrowseTree}
          />
        ) : fileView.mode ? (
          <FileCentre v={view} mode={fileView.mode} setMode={fileView.setMode} />
        ) : view.selectedFileDiff && repo && view.selectedCommit && view.selectedFilePath && isImagePath(view.selectedFilePath) && !view.isCompareMode ? (
          <ImageDiffViewer
            key={`${view.selectedCommit.oid}:${view.selectedFilePath}`}
            repoId={repo.id}
            filePath={view.selectedFilePath}
            oldCommitOid={view.selectedCommit.parents[0] ?? null}
            newCommitOid={view.selectedCommit.oid}
            onClose={view.closeFileDiff}
          />
        ) : view.selectedFileDiff ? (
          <DiffViewer
            diff={view.selectedFileDiff as never}
            onClose={view.closeFileDiff}
            commitId={view.selectedCommit?.oid ?? null}
            repoId={repo?.id ?? null}
            ignoreWhitespace={view.ignoreWhitespace}
            onToggleIgnoreWhitespace={view.setIgnoreWhitespace}
            openExternalDiffTool={
              view.selectedCommit && !view.isCompareMode && !view.selectedStashData ? openExternalDiffTool : undefined
            }
            copyText={(t) => void copyText(t)}
          />
        ) : null
      }
      renderDetails={(view) => (view.selectedCommit || view.selectedStashData ? <CommitDetailsPanel v={view} /> : null)}
      renderOverlays={(view) => (
        <>
          <Overlays v={view} onInteractiveRebase={ops.predictRebaseConflicts ? setRebaseOnto : undefined} />
          <GraphRefOverlays v={view} repoId={repo?.id ?? null} tagNames={tagNames} />
          {rebaseOnto && repo && (
            <InteractiveRebaseDialog
              repoId={repo.id}
              ontoBranch={rebaseOnto}
              invoke={invoke}
              predict={ops.predictRebaseConflicts!}
              onClose={() => setRebaseOnto(null)}
              onComplete={() => {
                setRebaseOnto(null);
                reloadAfterRebase();
              }}
            />
          )}
          <FileMenuOverlay v={view} setMode={fileView.setMode} />
        </>
      )}
    />
  );
}

const NO_BRANCHES: BranchInfo[] = [];

function Overlays({ v, onInteractiveRebase }: { v: GraphViewController; onInteractiveRebase?(onto: string): void }) {
  const current = v.currentBranchName;
  const aiAvailable = useAiAvailable();
  const repoId = useAppStore((s) => s.currentRepo?.id ?? null);
  // A fresh empty list on every read would look like a change to the store's subscription and
  // re-render without end while the branches are being read again.
  const localBranches = useAppStore((s) => s.branches?.local ?? NO_BRANCHES);
  const [storyBranch, setStoryBranch] = useState<string | null>(null);
  const [squashBranch, setSquashBranch] = useState<string | null>(null);
  const branchGroup = v.branchContext ? groupBranchesByName(v.branchContext.item.branches)[0] : null;
  return (
    <>
      {v.branchContext && branchGroup && (
        <BranchContextMenu
          groupedBranch={branchGroup}
          position={{ x: v.branchContext.x, y: v.branchContext.y }}
          commitOid={v.branchContext.item.commit.oid}
          commitShortOid={v.branchContext.item.commit.short_oid}
          remotes={v.remotes}
          remoteServices={v.remoteServiceMap}
          currentBranch={current}
          onClose={() => v.setBranchContext(null)}
          onCheckout={v.handleBranchCheckout}
          onCreateBranch={v.handleCreateBranchFrom}
          onDeleteBranch={v.handleDeleteBranch}
          onRenameBranch={v.handleRenameBranch}
          onCopyName={v.handleCopyBranchName}
          onCopyCommitHash={v.handleCopyCommitHash}
          onSetUpstream={v.handleSetUpstream}
          onLoadRemotes={v.handleLoadRemotes}
          onMerge={v.handleMergeBranch}
          onRebase={v.handleRebaseBranch}
          onViewPr={(name) => {
            // the pull-request list opens filtered to the branch
            useAzurePrStore.getState().setPrFilterBranch(name);
            useUiStore.getState().setActiveRailTool("prs");
          }}
          onViewStoryline={aiAvailable ? (name) => setStoryBranch(name) : undefined}
          onSmartSquash={aiAvailable && current ? () => setSquashBranch(current) : undefined}
          onInteractiveRebase={onInteractiveRebase}
        />
      )}
      {storyBranch && repoId && (
        <StorylineDialog
          repoId={repoId}
          branchName={storyBranch}
          baseBranch={storylineBaseBranch(localBranches)}
          onClose={() => setStoryBranch(null)}
        />
      )}
      {squashBranch && repoId && (
        <SquashPlanDialog
          repoId={repoId}
          branchName={squashBranch}
          onClose={() => setSquashBranch(null)}
          onComplete={() => {
            const app = useAppStore.getState();
            void Promise.all([app.loadBranches(), app.loadCommitGraph(), app.loadRepoStatus()]);
          }}
        />
      )}
      {v.showPushDialog && current && (
        <PushDialog
          branchName={current}
          remotes={v.remotes}
          defaultRemote={v.defaultRemote}
          onConfirm={(remote, force, lease) => void v.handlePushConfirm(remote, force, lease)}
          onCancel={v.handlePushCancel}
          loading={v.pushLoading}
          error={v.pushError}
          showForceConfirm={v.showForceConfirm}
          onForceConfirm={(lease) => void v.handleForceConfirm(lease)}
          outgoingCommits={v.outgoingCommits as OutgoingCommit[]}
          loadingOutgoing={v.outgoingLoading}
          outgoingNote={v.outgoingNote}
          showSmartSquash={aiAvailable}
          onSmartSquash={() => {
            v.handlePushCancel();
            setSquashBranch(current);
          }}
        />
      )}
      {v.showPullDialog && current && (
        <PullDialog
          branchName={current}
          remotes={v.remotes}
          defaultRemote={v.defaultRemote}
          onPull={(remote) => void v.handlePullConfirm(remote)}
          onPullAll={v.handlePullAll ? () => void v.handlePullAll!() : undefined}
          onCancel={v.handlePullCancel}
          loading={v.pullLoading}
          error={v.pullError}
        />
      )}
      {v.mergePreview && (
        <MergePreviewDialog
          prediction={v.mergePreview.prediction as MergePrediction | null}
          loading={v.mergePreview.loading}
          onMerge={(message) => void v.handleMergeConfirm(message)}
          onCancel={v.handleMergeCancel}
        />
      )}
      {v.editCommitDialogState && (
        <EditCommitMessageDialog
          shortOid={v.editCommitDialogState.shortOid}
          originalMessage={v.editCommitDialogState.message}
          loading={v.editCommitSaving}
          onSave={(text) => void v.handleSaveCommitMessage(text)}
          onCancel={() => v.setEditCommitDialogState(null)}
        />
      )}
      {v.createBranchFromCommitOid && (
        <PromptDialog
          title="Create branch"
          label={`New branch at ${v.createBranchFromCommitOid.slice(0, 7)}`}
          placeholder="feature/name"
          confirmText="Create branch"
          validate={checkNewBranchName}
          onConfirm={(name) => void v.handleConfirmCreateBranch(name)}
          onCancel={() => v.setCreateBranchFromCommitOid(null)}
        />
      )}
      {v.deleteCommitConfirm && (
        <ConfirmDialog
          title="Delete commit"
          message="Delete this commit? Changes will be kept in the working tree."
          confirmText="Delete"
          cancelText="Keep commit"
          danger
          onConfirm={() => void v.handleConfirmDeleteCommit()}
          onCancel={() => v.setDeleteCommitConfirm(false)}
        />
      )}
    </>
  );
}
