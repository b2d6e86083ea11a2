// Fetch, pull and push and their dialogs, and the repository's remotes they choose from. The
// remotes are read again whenever a dialog opens, so that one added in the settings meanwhile is
// offered. A pull with a single remote runs at once; a push that the remote rejects as not a
// fast-forward asks whether to force it.
import { useCallback, useEffect, useMemo, useState, type MutableRefObject } from "react";
import {
  FETCH_FAILED,
  NO_REMOTE_TO_FETCH,
  MISSING_UPSTREAM,
  all,
  defaultRemoteOf,
  fetchSummary,
  remoteTips,
  ifSupported,
  isNonFastForward,
  pullFailedText,
  type GraphOps,
  type OutgoingNote,
  type RemoteInfo,
} from "./actions";
import type { GraphViewParams, PendingGitAction } from "./graphViewTypes";
import { detectRemoteService, type RemoteService } from "./names";
import { defaultBranchCandidates } from "../../core/appChoice";
import { useAppStore } from "../../core/appStore";
import { useNotificationStore } from "../../core/notifications";

export interface RemoteActionsContext {
  opsRef: MutableRefObject<GraphOps>;
  // raised when the repository changes; a load that finishes under an older value is dropped
  repoGen: MutableRefObject<number>;
  currentBranchName: string | null;
  showBanner(text: string | null | undefined): void;
  setErrorMessage(text: string | null): void;
  reloadAll(): Promise<void>;
  reloadBranchesGraph(): Promise<void>;
}

// The commits of a branch without an upstream that the remote's default branch lacks: its own
// HEAD first, then the usual names. None when the remote has no such branch.
async function notPushedAgainst(
  ops: GraphOps,
  repoId: string,
  branch: string,
  remote: string | null,
): Promise<{ base: string; commits: unknown[] } | null> {
  if (!remote || !ops.compareBranches) return null;
  for (const base of defaultBranchCandidates(remote)) {
    const cmp = await ops.compareBranches(repoId, base, branch);
    if (cmp) return { base, commits: cmp.ahead_commits ?? [] };
  }
  return null;
}

export function useRemoteActions(p: GraphViewParams, c: RemoteActionsContext) {
  const { repoId, ops, reload } = p;
  const { opsRef, repoGen, currentBranchName, showBanner, setErrorMessage, reloadAll, reloadBranchesGraph } = c;
  const [remotes, setRemotes] = useState<RemoteInfo[]>([]);
  const [defaultRemote, setDefaultRemote] = useState<string | null>(null);
  const [outgoingCommits, setOutgoingCommits] = useState<unknown[]>([]);
  const [outgoingLoading, setOutgoingLoading] = useState(false);
  const [outgoingNote, setOutgoingNote] = useState<OutgoingNote | null>(null);
  const [pushLoading, setPushLoading] = useState(false);
  const [pushError, setPushError] = useState<string | null>(null);
  const [pullLoading, setPullLoading] = useState(false);
  const [pullError, setPullError] = useState<string | null>(null);
  const [showPushDialog, setShowPushDialog] = useState(false);
  const [showPullDialog, setShowPullDialog] = useState(false);
  const [showForceConfirm, setShowForceConfirm] = useState(false);
  const [pendingPushRemote, setPendingPushRemote] = useState<string | null>(null);

  // ---- repository changes: remotes ----
  useEffect(() => {
    repoGen.current += 1;
    const gen = repoGen.current;
    setRemotes([]);
    const getRemotes = opsRef.current.getRemotes;
    if (!repoId || !getRemotes) return;
    void getRemotes(repoId).then((list) => {
      if (repoGen.current === gen) setRemotes(list ?? []);
    });
  }, [repoId]);
  const remoteServiceMap = useMemo(
    () => new Map<string, RemoteService>(remotes.map((r) => [r.name, detectRemoteService(r.url)])),
    [remotes],
  );

  const loadRemotesAndUpstream = useCallback(async () => {
    if (!repoId) return { list: [] as RemoteInfo[], remote: null as string | null };
    const list = ops.getRemotes ? ((await ops.getRemotes(repoId)) ?? []) : [];
    const upstream = currentBranchName && ops.getBranchUpstream ? await ops.getBranchUpstream(repoId, currentBranchName) : null;
    setRemotes(list);
    const remote = defaultRemoteOf(upstream, list);
    setDefaultRemote(remote);
    return { list, remote };
  }, [repoId, ops, currentBranchName]);

  // ---- push ----
  const handleOpenPushDialog = useCallback(async () => {
    if (!repoId || !ops.pushBranch) return;
    setPushError(null);
    setShowForceConfirm(false);
    setPendingPushRemote(null);
    setShowPushDialog(true);
    setOutgoingNote(null);
    const remotesRead = loadRemotesAndUpstream();
    const branch = currentBranchName;
    const getOutgoing = ops.getOutgoingCommits;
    if (branch && getOutgoing) {
      setOutgoingLoading(true);
      void (async () => {
        const list = await getOutgoing(repoId, branch);
        if (list) {
          setOutgoingCommits(list);
        } else {
          setOutgoingCommits([]);
          const upstream = ops.getBranchUpstream ? await ops.getBranchUpstream(repoId, branch) : null;
          if (upstream && !upstream.remote_name) {
            const { list: known, remote } = await remotesRead;
            const found = await notPushedAgainst(ops, repoId, branch, remote ?? known[0]?.name ?? null);
            setOutgoingCommits(found?.commits ?? []);
            setOutgoingNote({ kind: "no-upstream", against: found?.base ?? null });
          } else setOutgoingNote({ kind: "unreadable" });
        }
        setOutgoingLoading(false);
      })();
    } else setOutgoingCommits([]);
    await remotesRead;
  }, [repoId, ops, currentBranchName, loadRemotesAndUpstream]);

  const handlePushConfirm = useCallback(
    async (remote: string, force = false, forceWithLease = false) => {
      if (!repoId || !currentBranchName || !ops.pushBranch) return;
      setPushError(null);
      setShowForceConfirm(false);
      setPushLoading(true);
      const result = await ops.pushBranch(repoId, currentBranchName, remote, p.profileId, force, forceWithLease);
      setPushLoading(false);
      if (result.success) {
        setShowPushDialog(false);
        setPushError(null);
        setPendingPushRemote(null);
        await reloadBranchesGraph();
        return;
      }
      if (!force && !forceWithLease && isNonFastForward(result.error)) {
        setPendingPushRemote(remote);
        setShowForceConfirm(true);
      }
      setPushError(result.error ?? "Push failed");
    },
    [repoId, currentBranchName, ops, p.profileId, reloadBranchesGraph],
  );
  const handleForceConfirm = useCallback(
    async (useLease: boolean) => {
      if (!pendingPushRemote) return;
      await handlePushConfirm(pendingPushRemote, !useLease, useLease);
    },
    [pendingPushRemote, handlePushConfirm],
  );
  const handlePushCancel = useCallback(() => {
    if (pushLoading) return;
    setShowPushDialog(false);
    setShowForceConfirm(false);
    setPendingPushRemote(null);
    setPushError(null);
  }, [pushLoading]);

  // ---- pull ----
  const pullFrom = useCallback(
    async (remote: string): Promise<boolean> => {
      if (!repoId || !currentBranchName || !ops.pullBranch) return false;
      setPullLoading(true);
      const ok = await ops.pullBranch(repoId, currentBranchName, remote, p.profileId);
      setPullLoading(false);
      if (ok) await reloadAll();
      return ok;
    },
    [repoId, currentBranchName, ops, p.profileId, reloadAll],
  );

  const handleOpenPullDialog = useCallback(async () => {
    if (!repoId || !ops.pullBranch) return;
    setPullError(null);
    const { list, remote } = await loadRemotesAndUpstream();
    if (list.length <= 1) {
      if (!remote) {
        showBanner(MISSING_UPSTREAM);
        return;
      }
      await pullFrom(remote);
      return;
    }
    setShowPullDialog(true);
  }, [repoId, ops, loadRemotesAndUpstream, pullFrom, showBanner]);

  const handlePullConfirm = useCallback(
    async (remote: string) => {
      setPullError(null);
      if (await pullFrom(remote)) setShowPullDialog(false);
      else setPullError(pullFailedText(remote));
    },
    [pullFrom],
  );
  const handlePullAll = useCallback(async () => {
    if (!repoId || !ops.fetchAllRemotes) return;
    setPullError(null);
    setPullLoading(true);
    const fetched = await ops.fetchAllRemotes(repoId, p.profileId);
    setPullLoading(false);
    if (!fetched || fetched.length === 0) {
      setPullError(FETCH_FAILED);
      return;
    }
    const upstream = currentBranchName && ops.getBranchUpstream ? await ops.getBranchUpstream(repoId, currentBranchName) : null;
    const remote = upstream?.remote_name;
    if (!remote) {
      setPullError(MISSING_UPSTREAM);
      return;
    }
    if (await pullFrom(remote)) setShowPullDialog(false);
    else setPullError(pullFailedText(remote));
  }, [repoId, ops, p.profileId, currentBranchName, pullFrom]);
  const handlePullCancel = useCallback(() => {
    if (pullLoading) return;
    setShowPullDialog(false);
    setPullError(null);
  }, [pullLoading]);

  // ---- fetch ----
  const handleFetch = useCallback(async () => {
    if (!repoId || !ops.fetchAllRemotes) return;
    setErrorMessage(null);
    const known = ops.getRemotes ? await ops.getRemotes(repoId) : null;
    if (known && known.length === 0) {
      setErrorMessage(NO_REMOTE_TO_FETCH);
      return;
    }
    const before = remoteTips(useAppStore.getState().commitGraph?.nodes ?? []);
    const fetched = await ops.fetchAllRemotes(repoId, p.profileId);
    if (!fetched || fetched.length === 0) {
      setErrorMessage(FETCH_FAILED);
      return;
    }
    await all(reload.branches(), reload.graph(), reload.status(), reload.remoteTagNames?.());
    // the fetch ends saying what it brought, read from the graph it reloaded
    const after = remoteTips(useAppStore.getState().commitGraph?.nodes ?? []);
    useNotificationStore.getState().addNotification({ type: "success", title: `Fetched ${fetched.join(", ")}`, message: fetchSummary(before, after) });
  }, [repoId, ops, p.profileId, reload]);

  const handleOpenRemotes = useCallback(() => p.openTool?.("settings", "remotes"), [p.openTool]); // eslint-disable-line react-hooks/exhaustive-deps

  // an action asked for by the tool rail or a shortcut, with this render's handlers
  const runGitAction = (action: PendingGitAction) => {
    if (action === "fetch") void handleFetch();
    else if (action === "pull") void handleOpenPullDialog();
    else if (action === "push") void handleOpenPushDialog();
  };

  return {
    remotes,
    setRemotes,
    remoteServiceMap,
    defaultRemote,
    outgoingCommits,
    outgoingLoading,
    outgoingNote,
    pushLoading,
    pushError,
    pullLoading,
    pullError,
    showPushDialog,
    showPullDialog,
    showForceConfirm,
    pendingPushRemote,
    runGitAction,
    handleOpenPushDialog: ifSupported(ops.pushBranch, handleOpenPushDialog),
    handlePushConfirm,
    handleForceConfirm,
    handlePushCancel,
    handleOpenPullDialog: ifSupported(ops.pullBranch, handleOpenPullDialog),
    handlePullConfirm,
    handlePullAll: ifSupported(ops.fetchAllRemotes, handlePullAll),
    handlePullCancel,
    handleFetch: ifSupported(ops.fetchAllRemotes, handleFetch),
    handleOpenRemotes: ifSupported(p.openTool, handleOpenRemotes),
  };
}
