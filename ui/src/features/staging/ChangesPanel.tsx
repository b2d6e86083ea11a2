// The commit tool's panel: the staging panel and the commit area over the current repository's
// status, wired to the page's stores and the working-tree hook. The diff of the selected file
// goes to the interface store, which the diff host shows in the centre.
import { useEffect, useMemo, useState } from "react";
import { changedFileCount } from "../../core/appChoice";
import { useAppStore } from "../../core/appStore";
import { commandErrorMessage, copyText, invokeCommand } from "../../core/client";
import { useNotificationStore } from "../../core/notifications";
import { useGpg } from "../../core/hooks/useGpg";
import { useWorkingTree } from "../../core/hooks/useWorkingTree";
import { useUiStore } from "../../core/uiStore";
import { CommitArea, type CommitAreaActions, type CommitAreaReloads } from "./CommitArea";
import { IndexLockOffer } from "./IndexLockOffer";
import { InterruptedCheckoutBanner } from "./InterruptedCheckoutBanner";
import type { GraphNodeLike } from "./commitMessages";
import { StagingPanel, type OperationKind, type StagingPanelActions } from "./StagingPanel";
import { stagingCommands } from "./stagingCommands";
import { TemplateManager } from "./TemplateManager";
import { ChangeGroupingDialog } from "../ai/ChangeGroupingDialog";
import { useAiAvailable } from "../ai/useAiAvailable";
import type { HeadCommitInfo, StagingContext } from "./types";
import styles from "./StagingPanel.module.css";

// The operations whose abort the back end offers.
const ABORTABLE: ReadonlySet<OperationKind> = new Set(["merge", "rebase", "cherry-pick", "revert"]);

export function ChangesPanel() {
  const repo = useAppStore((s) => s.currentRepo);
  const status = useAppStore((s) => s.repoStatus);
  const graph = useAppStore((s) => s.commitGraph);
  const context = useUiStore((s) => s.stagingDiffContext) as StagingContext | null;
  const wt = useWorkingTree();
  const gpg = useGpg();
  const [managerOpen, setManagerOpen] = useState(false);
  const [grouping, setGrouping] = useState(false);
  const aiAvailable = useAiAvailable();
  const repoId = repo?.id ?? null;
  // An open dialog belongs to the repository it was opened for; another repository closes it.
  useEffect(() => {
    setManagerOpen(false);
    setGrouping(false);
  }, [repoId]);

  const reload: CommitAreaReloads = useMemo(() => {
    const app = () => useAppStore.getState();
    return {
      status: () => void app().loadRepoStatus(),
      graph: () => void app().loadCommitGraph(),
      branches: () => void app().loadBranches(),
      stashes: () => {
        void app().loadStashes();
        void app().loadCommitGraph();
      },
    };
  }, []);

  const panelActions: StagingPanelActions | null = useMemo(() => {
    if (!repoId) return null;
    return {
      stageFiles: (paths) => wt.stageFiles(repoId, paths),
      unstageFiles: (paths) => wt.unstageFiles(repoId, paths),
      stageAll: () => wt.stageAll(repoId),
      unstageAll: () => wt.unstageAll(repoId),
      discardChanges: (paths) => wt.discardChanges(repoId, paths),
      discardAllChanges: () => wt.discardAllChanges(repoId),
      deleteFiles: (paths) => wt.deleteFiles(repoId, paths),
      canAbort: (kind) => ABORTABLE.has(kind),
      abortOperation: (kind) => {
        switch (kind) {
          case "merge":
            return wt.abortMerge(repoId);
          case "rebase":
            return wt.abortRebase(repoId);
          case "cherry-pick":
            return wt.abortCherryPick(repoId);
          case "revert":
            return wt.abortRevert(repoId);
        }
      },
      markConflictResolved: (path) => wt.markConflictResolved(repoId, path),
      isRerereEnabled: () => wt.isRerereEnabled(repoId),
      setRerereEnabled: (flag) => wt.setRerereEnabled(repoId, flag),
      runRerere: () => wt.runRerere(repoId),
      getFileFullPath: (path) => wt.getFileFullPath(repoId, path),
      openInFileManager: (path) => wt.openInFileManager(path),
      copyText: (text) => void copyText(text),
      addToGitignore: (path) =>
        stagingCommands()
          .addToGitignore(repoId, path)
          .catch((e: unknown) => {
            wt.setError(commandErrorMessage(e));
            throw e;
          }),
      reloadStatus: reload.status,
      reloadGraph: reload.graph,
      reloadBranches: reload.branches,
    };
    // the actions of the hook are stable; only the repository changes them
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [repoId, reload]);

  const commitActions: CommitAreaActions = useMemo(
    () => ({
      getHeadCommit: (id) => wt.getHeadCommit<HeadCommitInfo>(id),
      createCommit: (id, message, description) => wt.createCommit(id, message, description),
      amendCommit: (id, message, description) => wt.amendCommit(id, message, description),
      commitMerge: (id, message) => wt.commitMerge(id, message),
      generateCommitMessage: (id) => invokeCommand<string>("generate_commit_message", { repoId: id }),
      createStash: async (id, message) => {
        try {
          await invokeCommand("create_stash", message === null ? { repoId: id } : { repoId: id, message });
          return true;
        } catch (e) {
          useNotificationStore.getState().addNotification({ type: "error", title: "Stash", message: commandErrorMessage(e) || String(e) });
          return false;
        }
      },
      continueRebase: (id) => wt.continueRebase(id),
      continueCherryPick: (id) => wt.continueCherryPick(id),
      continueRevert: (id) => wt.continueRevert(id),
      redoCherryPick: (id) => wt.redoCherryPick(id),
      redoRevert: (id) => wt.redoRevert(id),
      // one commit's pick skipped is the pick given up: its files go back as they were
      skipCherryPick: (id) => wt.abortCherryPick(id),
      skipRevert: (id) => wt.abortRevert(id),
      cachePassphrase: (passphrase, id) => gpg.cachePassphrase(passphrase, id),
    }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );

  // The dialogs stay mounted whatever the panel shows behind them: a split that commits every
  // change leaves a clean tree, and the "done" screen must stay until the user closes it. A
  // dialog that unmounted with its flag still set would come back by itself on the next change
  // and ask the assistant again without the user asking.
  const dialogs = (
    <>
      {managerOpen && <TemplateManager onClose={() => setManagerOpen(false)} />}
      {grouping && repo && (
        <ChangeGroupingDialog
          repoId={repo.id}
          onClose={() => setGrouping(false)}
          onComplete={() => {
            setGrouping(false);
            reload.status();
            reload.graph();
            reload.branches();
          }}
        />
      )}
    </>
  );
  const body = panelBody();
  return (
    <>
      {body}
      {dialogs}
    </>
  );

  function panelBody() {
    if (!repo || !panelActions) return <div className={styles.emptyState}>Open a repository to see its changes.</div>;
    if (!status) return <div className={styles.emptyState}>Loading changes…</div>;

    const m = status.merge_state;
    const operation = !!m && (m.is_merging || m.is_rebasing || m.is_cherry_picking || m.is_reverting);
    const clean = status.staged_files.length === 0 && status.unstaged_files.length === 0 && !operation;
    const interrupted = (
      <InterruptedCheckoutBanner
        repoId={repo.id}
        refreshKey={status}
        onResolved={() => {
          reload.status();
          reload.graph();
          reload.branches();
        }}
      />
    );
    if (clean)
      return (
        <div className={styles.host}>
          {interrupted}
          <div className={styles.emptyState} data-testid="staging-clean">
            <span className={styles.emptyIcon}>✓</span>
            <div>No changes</div>
            <div>The working tree matches the last commit.</div>
          </div>
        </div>
      );

    const selectFile = async (path: string, staged: boolean) => {
      const diff = await wt.getWorkingFileDiff(repo.id, path, staged);
      if (diff) useUiStore.getState().setStagingFileDiff(diff, { staged, filePath: path });
    };
    const openConflict = async (path: string, rerereResolved: boolean) => {
      // a side without the file is a modify/delete conflict: no markers to merge, a choice to make
      const sides = await invokeCommand<{ ours: boolean; theirs: boolean }>("get_conflict_sides", { repoId: repo.id, filePath: path }).catch(() => null);
      if (sides && (!sides.ours || !sides.theirs)) {
        const content = await invokeCommand<string>("get_conflict_content", { repoId: repo.id, filePath: path }).catch(() => null);
        useUiStore.getState().setConflictFile({ path, content, deletedBy: sides.ours ? "them" : "us" });
        return;
      }
      const content = await wt.getConflictContent(repo.id, path);
      if (content) useUiStore.getState().setConflictFile({ path, content, rerereResolved });
    };

    return (
      <div className={styles.host}>
        {interrupted}
        <StagingPanel
          status={status}
          actions={panelActions}
          selectedPath={context?.filePath ?? null}
          selectedStaged={context?.staged ?? false}
          onSelectFile={(path, staged) => void selectFile(path, staged)}
          onOpenConflict={(path, resolved) => void openConflict(path, resolved)}
          commitArea={
            <CommitArea
              key={repo.id}
              repoId={repo.id}
              stagedCount={status.staged_files.length}
              changedCount={changedFileCount(status)}
              mergeState={m}
              historyNodes={(graph?.nodes ?? []) as readonly GraphNodeLike[]}
              actions={commitActions}
              reload={reload}
              busy={wt.loading}
              onManageTemplates={() => setManagerOpen(true)}
              aiAvailable={aiAvailable}
              onGroupChanges={() => setGrouping(true)}
            />
          }
        />
        {wt.error && (
          <div className={styles.errorBar} role="alert">
            <span>{wt.error}</span>
            <IndexLockOffer
              repoId={repo.id}
              error={wt.error}
              onRemoved={() => {
                wt.setError(null);
                reload.status();
              }}
            />
            <button aria-label="Dismiss" onClick={() => wt.setError(null)}>
              ×
            </button>
          </div>
        )}
      </div>
    );
  }
}
