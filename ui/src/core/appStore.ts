// The page's main store: profiles, collections, repository tabs and the state of the current
// repository, kept fresh by a refresh timer and the back end's file-watch events.
import { create } from "zustand";
import { commandErrorMessage, invokeCommand, listen, type Unlisten } from "./client";
import {
  HIDDEN_BRANCHES_PREFIX,
  LAST_COLLECTION_PREFIX,
  LAST_PROFILE_KEY,
  LAST_REPO_PREFIX,
  applyTabOrders,
  chooseCollection,
  chooseProfile,
  chooseRepository,
  sortByTabOrder,
  statusChanged,
  type TabOrder,
} from "./appChoice";
import { readJson, readKey, removeKey, writeKey } from "./storage";
import type {
  BranchList,
  Collection,
  CommitGraph,
  GitConfig,
  Profile,
  RepoFsChanged,
  RepoStatus,
  Repository,
  StashInfo,
  TagInfo,
} from "./types";

export interface AppState {
  profiles: Profile[];
  currentProfile: Profile | null;
  collections: Collection[];
  currentCollection: Collection | null;
  repositories: Repository[];
  openRepoTabs: Repository[];
  currentRepo: Repository | null;
  loading: boolean;
  error: string | null;

  branches: BranchList | null;
  commitGraph: CommitGraph | null;
  // The row limit that the graph is asked for with: the first step for every repository shown,
  // raised a step at a time as the history view's list reaches the end of the loaded rows.
  commitGraphLimit: number;
  loadingMoreCommits: boolean;
  // The graph whose next step failed; it is not asked for again until another graph arrives.
  _moreCommitsFailedFor: CommitGraph | null;
  repoStatus: RepoStatus | null;
  stashes: StashInfo[];
  tags: TagInfo[] | null;
  remoteTagNames: string[] | null;
  selectedBranchName: string | null;
  gitConfig: GitConfig | null;
  refreshIntervalId: ReturnType<typeof setInterval> | null;
  // How many snapshots the timer has taken, so a shown timeline knows to read its list again.
  autoSnapshots: number;
  autoFetchIntervalId: ReturnType<typeof setInterval> | null;
  snapshotIntervalId: ReturnType<typeof setInterval> | null;
  fsUnlistenFn: Unlisten | null;
  _pollGeneration: number;
  // Raised on every change of the current repository; a load that started under an older value
  // belongs to a repository that is no longer shown and is dropped.
  _repoGeneration: number;
  hiddenBranches: Set<string>;
  operationInProgress: boolean;
  operationMessage: string | null;
  operationProgress: unknown;

  loadProfiles(): Promise<void>;
  setCurrentProfile(profile: Profile | null): Promise<void>;
  loadRepositories(): Promise<void>;
  setCurrentRepo(repo: Repository | null): void;
  openRepoTab(repo: Repository): void;
  closeRepoTab(repoId: string): void;
  loadCollections(): Promise<void>;
  setCurrentCollection(collection: Collection | null): Promise<void>;
  createCollection(name: string): Promise<Collection | null>;
  updateCollection(id: string, name: string): Promise<boolean>;
  deleteCollection(id: string): Promise<boolean>;
  moveRepoToCollection(repoId: string, collectionId: string): Promise<boolean>;
  reorderTabs(repoOrders: TabOrder[]): Promise<boolean>;
  setRepoIssueTracker(repoId: string, tracker: string | null): Promise<void>;
  setError(text: string | null): void;
  clearError(): void;

  loadBranches(): Promise<void>;
  loadStashes(): Promise<void>;
  loadTags(): Promise<void>;
  loadRemoteTagNames(): Promise<void>;
  loadCommitGraph(maxCommits?: number, silent?: boolean): Promise<void>;
  loadMoreCommits(): Promise<void>;
  loadRepoStatus(): Promise<void>;
  setSelectedBranch(name: string | null): void;
  loadGitConfig(): Promise<void>;
  setGitConfig(config: GitConfig): void;
  checkAndUpdateRepoStatus(): Promise<void>;
  startPolling(): void;
  stopPolling(): void;
  toggleBranchVisibility(name: string): void;
  showAllBranches(): void;
  setOperation(message: string): void;
  clearOperation(): void;
  setOperationProgress(progress: unknown): void;
}

// The first step of a history, and the rows added by each next one: twice as many, so that the
// whole of a long history is reached in a few requests.
export const FIRST_GRAPH_STEP = 500;
const MAX_GRAPH_LIMIT = 0xffff_ffff;
export const nextGraphStep = (limit: number) => Math.min(MAX_GRAPH_LIMIT, Math.max(FIRST_GRAPH_STEP, limit * 2));

// How many rows of history each repository had loaded when its tab was left.
const loadedLimits = new Map<string, number>();

const repoReset = {
  branches: null,
  commitGraph: null,
  commitGraphLimit: FIRST_GRAPH_STEP,
  loadingMoreCommits: false,
  _moreCommitsFailedFor: null,
  repoStatus: null,
  tags: null,
  remoteTagNames: null,
  stashes: [] as StashInfo[],
};

function readHidden(repoId: string): Set<string> {
  const list = readJson<unknown>(HIDDEN_BRANCHES_PREFIX + repoId);
  return new Set(Array.isArray(list) ? list.filter((x): x is string => typeof x === "string") : []);
}

function writeHidden(repoId: string, hidden: Set<string>): void {
  if (hidden.size === 0) removeKey(HIDDEN_BRANCHES_PREFIX + repoId);
  else writeKey(HIDDEN_BRANCHES_PREFIX + repoId, JSON.stringify([...hidden]));
}

let lastPollGeneration = 0;
// Raised by every graph request: only the latest one's answer is shown, so that a shorter graph
// asked for earlier never replaces a longer one.
let graphRequest = 0;

// Some store commands answer a success with true, others with nothing at all; only an explicit
// false is a refusal.
const succeeded = (result: unknown) => result !== false;

export const useAppStore = create<AppState>()((set, get) => {
  const report = (e: unknown) => {
    const text = commandErrorMessage(e);
    if (text) set({ error: text });
  };

  // The newest request of each list: answers travel on connections of their own and can come
  // back in any order, so an older answer must not replace a newer one.
  const newest = new Map<string, number>();

  // Runs `load` for the current repository and hands its result to `apply` only if that
  // repository is still the current one when the answer arrives and, with a `list`, only if no
  // later request for that list was made meanwhile.
  async function forCurrentRepo<T>(
    load: (repoId: string) => Promise<T>,
    apply: (value: T) => void,
    fail: (e: unknown) => void,
    list?: string,
  ): Promise<void> {
    const repo = get().currentRepo;
    if (!repo) return;
    const generation = get()._repoGeneration;
    const ticket = list ? (newest.get(list) ?? 0) + 1 : 0;
    if (list) newest.set(list, ticket);
    const fresh = () =>
      get()._repoGeneration === generation && get().currentRepo?.id === repo.id && (!list || newest.get(list) === ticket);
    try {
      const value = await load(repo.id);
      if (fresh()) apply(value);
    } catch (e) {
      if (fresh()) fail(e);
    }
  }

  // Asks for the graph with `limit` rows (which becomes the limit of later requests). Gives
  // "shown", "failed" (the error is shown instead), or "dropped" when a later request or another
  // repository took its place.
  function loadGraph(limit: number, silent: boolean): Promise<"shown" | "failed" | "dropped"> {
    if (!get().currentRepo) return Promise.resolve("dropped");
    const request = ++graphRequest;
    set({ commitGraphLimit: limit });
    if (!silent) set({ loading: true });
    const done = () => {
      if (!silent) set({ loading: false });
    };
    let outcome: "shown" | "failed" | "dropped" = "dropped";
    return forCurrentRepo(
      (repoId) => invokeCommand<CommitGraph>("get_commit_graph", { repoId, maxCommits: limit }),
      (commitGraph) => {
        if (request === graphRequest) {
          set({ commitGraph });
          outcome = "shown";
        }
        done();
      },
      (e) => {
        if (request === graphRequest) {
          set({ error: commandErrorMessage(e) || null });
          outcome = "failed";
        }
        done();
      },
    ).then(() => outcome);
  }

  function clearTimers(): void {
    const { refreshIntervalId, autoFetchIntervalId, snapshotIntervalId, fsUnlistenFn } = get();
    if (refreshIntervalId !== null) clearInterval(refreshIntervalId);
    if (autoFetchIntervalId !== null) clearInterval(autoFetchIntervalId);
    if (snapshotIntervalId !== null) clearInterval(snapshotIntervalId);
    fsUnlistenFn?.();
    set({ refreshIntervalId: null, autoFetchIntervalId: null, snapshotIntervalId: null, fsUnlistenFn: null });
  }

  return {
    profiles: [],
    currentProfile: null,
    collections: [],
    currentCollection: null,
    repositories: [],
    openRepoTabs: [],
    currentRepo: null,
    loading: false,
    error: null,

    ...repoReset,
    selectedBranchName: null,
    gitConfig: null,
    refreshIntervalId: null,
    autoSnapshots: 0,
    autoFetchIntervalId: null,
    snapshotIntervalId: null,
    fsUnlistenFn: null,
    _pollGeneration: 0,
    _repoGeneration: 0,
    hiddenBranches: new Set<string>(),
    operationInProgress: false,
    operationMessage: null,
    operationProgress: null,

    async loadProfiles() {
      let profiles: Profile[];
      try {
        profiles = await invokeCommand<Profile[]>("get_profiles");
      } catch (e) {
        report(e);
        return;
      }
      const currentProfile = chooseProfile(profiles, readKey(LAST_PROFILE_KEY));
      set({ profiles, currentProfile });
      if (currentProfile) await get().loadCollections();
    },

    async setCurrentProfile(profile) {
      if (profile) writeKey(LAST_PROFILE_KEY, profile.id);
      else removeKey(LAST_PROFILE_KEY);
      get().stopPolling();
      set({
        currentProfile: profile,
        currentRepo: null,
        collections: [],
        currentCollection: null,
        ...repoReset,
        _repoGeneration: get()._repoGeneration + 1,
      });
      await get().loadCollections();
    },

    async loadRepositories() {
      const profile = get().currentProfile;
      if (!profile) {
        set({ repositories: [], openRepoTabs: [] });
        return;
      }
      const collection = get().currentCollection;
      let rows: Repository[];
      try {
        rows = collection
          ? await invokeCommand<Repository[]>("get_repositories_by_collection", { collectionId: collection.id })
          : await invokeCommand<Repository[]>("get_repositories_by_profile", { profileId: profile.id });
      } catch (e) {
        report(e);
        return;
      }
      // A list asked for another profile or collection than the one now shown is stale.
      if (get().currentProfile?.id !== profile.id || get().currentCollection?.id !== collection?.id) return;
      const sorted = sortByTabOrder(rows);
      set({ repositories: sorted, openRepoTabs: sorted });
      const current = get().currentRepo;
      // A current repository that left the shown list (moved to another collection, or gone)
      // no longer has a tab; the choice is made afresh as if none were current.
      if (current && !sorted.some((r) => r.id === current.id)) get().setCurrentRepo(null);
      if (!get().currentRepo && sorted.length > 0) {
        get().setCurrentRepo(chooseRepository(sorted, readKey(LAST_REPO_PREFIX + profile.id)));
      }
    },

    setCurrentRepo(repo) {
      get().stopPolling();
      // each tab keeps the history it had loaded: coming back loads as many rows again
      const leaving = get().currentRepo;
      if (leaving) loadedLimits.set(leaving.id, get().commitGraphLimit);
      set({
        currentRepo: repo,
        ...repoReset,
        commitGraphLimit: (repo && loadedLimits.get(repo.id)) || FIRST_GRAPH_STEP,
        // an indicator left on by a dropped load of the previous repository goes off here
        loading: false,
        hiddenBranches: repo ? readHidden(repo.id) : new Set<string>(),
        _repoGeneration: get()._repoGeneration + 1,
      });
      if (!repo) return;
      const profile = get().currentProfile;
      if (profile) writeKey(LAST_REPO_PREFIX + profile.id, repo.id);
      if (!get().openRepoTabs.some((t) => t.id === repo.id)) set({ openRepoTabs: [...get().openRepoTabs, repo] });
      void get().loadBranches();
      void get().loadCommitGraph();
      void get().loadRepoStatus();
      void get().loadStashes();
      void get().loadTags().then(() => get().loadRemoteTagNames());
      get().startPolling();
    },

    openRepoTab(repo) {
      if (!get().openRepoTabs.some((t) => t.id === repo.id)) set({ openRepoTabs: [...get().openRepoTabs, repo] });
      // Opening a folder reloads the repository list first, which may already have made this
      // repository the current one; switching to it again would load everything twice.
      if (get().currentRepo?.id === repo.id) return;
      get().setCurrentRepo(repo);
    },

    closeRepoTab(repoId) {
      const remaining = get().openRepoTabs.filter((t) => t.id !== repoId);
      set({ openRepoTabs: remaining });
      invokeCommand("close_repository", { id: repoId }).catch((e) => console.error("close_repository failed", e));
      if (get().currentRepo?.id === repoId) get().setCurrentRepo(remaining[remaining.length - 1] ?? null);
    },

    async loadCollections() {
      const profile = get().currentProfile;
      if (!profile) {
        set({ collections: [], currentCollection: null });
        return;
      }
      let collections: Collection[];
      let defaultCollection: Collection;
      try {
        defaultCollection = await invokeCommand<Collection>("get_or_create_default_collection", { profileId: profile.id });
        collections = await invokeCommand<Collection[]>("get_collections", { profileId: profile.id });
      } catch (e) {
        report(e);
        return;
      }
      if (get().currentProfile?.id !== profile.id) return;
      const currentCollection = chooseCollection(collections, readKey(LAST_COLLECTION_PREFIX + profile.id), defaultCollection);
      set({ collections, currentCollection });
      await get().loadRepositories();
    },

    async setCurrentCollection(collection) {
      const profile = get().currentProfile;
      if (collection && profile) writeKey(LAST_COLLECTION_PREFIX + profile.id, collection.id);
      get().stopPolling();
      set({ currentCollection: collection, currentRepo: null, ...repoReset, _repoGeneration: get()._repoGeneration + 1 });
      await get().loadRepositories();
    },

    async createCollection(name) {
      const profile = get().currentProfile;
      if (!profile) return null;
      try {
        const created = await invokeCommand<Collection>("create_collection", { profileId: profile.id, name });
        set({ collections: [...get().collections, created] });
        return created;
      } catch (e) {
        report(e);
        return null;
      }
    },

    async updateCollection(id, name) {
      try {
        const ok = succeeded(await invokeCommand<boolean | null>("update_collection", { id, name }));
        if (ok) {
          const rename = (c: Collection) => (c.id === id ? { ...c, name } : c);
          const current = get().currentCollection;
          set({ collections: get().collections.map(rename), currentCollection: current ? rename(current) : current });
        }
        return ok;
      } catch (e) {
        report(e);
        return false;
      }
    },

    async deleteCollection(id) {
      let ok: boolean;
      try {
        ok = succeeded(await invokeCommand<boolean | null>("delete_collection", { id }));
      } catch (e) {
        report(e);
        return false;
      }
      if (!ok) return ok;
      const wasCurrent = get().currentCollection?.id === id;
      const remaining = get().collections.filter((c) => c.id !== id);
      if (remaining.some((c) => c.is_default)) set({ collections: remaining });
      else await get().loadCollections();
      if (wasCurrent) {
        const list = get().collections;
        await get().setCurrentCollection(list.find((c) => c.is_default) ?? list[0] ?? null);
      }
      await get().loadRepositories();
      return ok;
    },

    async moveRepoToCollection(repoId, collectionId) {
      try {
        const ok = succeeded(await invokeCommand<boolean | null>("set_repository_collection", { repoId, collectionId }));
        if (ok) await get().loadRepositories();
        return ok;
      } catch (e) {
        report(e);
        return false;
      }
    },

    async reorderTabs(repoOrders) {
      try {
        const ok = succeeded(await invokeCommand<boolean | null>("update_tab_order", { repoOrders }));
        if (ok) set({ openRepoTabs: applyTabOrders(get().openRepoTabs, repoOrders) });
        return ok;
      } catch (e) {
        report(e);
        return false;
      }
    },

    async setRepoIssueTracker(repoId, tracker) {
      try {
        await invokeCommand("set_issue_tracker", { repoId, tracker });
      } catch (e) {
        report(e);
        return;
      }
      const patch = (r: Repository) => (r.id === repoId ? { ...r, issue_tracker: tracker } : r);
      const current = get().currentRepo;
      set({
        currentRepo: current ? patch(current) : current,
        openRepoTabs: get().openRepoTabs.map(patch),
        repositories: get().repositories.map(patch),
      });
    },

    setError(text) {
      set({ error: text });
    },
    clearError() {
      set({ error: null });
    },

    loadBranches() {
      return forCurrentRepo(
        (repoId) => invokeCommand<BranchList>("get_branches", { repoId }),
        (branches) => set({ branches }),
        report,
        "branches",
      );
    },

    // The stash, tag and remote-tag lists fail quietly: the views show an empty list, and the
    // console keeps the reason.
    loadStashes() {
      return forCurrentRepo(
        (repoId) => invokeCommand<StashInfo[]>("get_stashes", { repoId }),
        (stashes) => set({ stashes }),
        (e) => {
          console.error("Failed to load stashes:", commandErrorMessage(e));
          set({ stashes: [] });
        },
      );
    },

    loadTags() {
      return forCurrentRepo(
        (repoId) => invokeCommand<{ local: TagInfo[] }>("get_tags", { repoId }),
        (list) => set({ tags: list.local }),
        (e) => {
          console.error("Failed to load tags:", commandErrorMessage(e));
          set({ tags: null });
        },
      );
    },

    // The remote's names only say which local tags are pushed: without local tags the remote is
    // not asked (a network round trip on every switch of repository for nothing).
    loadRemoteTagNames() {
      const tags = get().tags;
      if (tags !== null && tags.length === 0) {
        set({ remoteTagNames: [] });
        return Promise.resolve();
      }
      return forCurrentRepo(
        (repoId) => invokeCommand<string[]>("list_remote_tags", { repoId }),
        (names) => set({ remoteTagNames: Array.isArray(names) ? names : null }),
        () => set({ remoteTagNames: null }),
      );
    },

    loadCommitGraph(maxCommits, silent = false) {
      return loadGraph(maxCommits ?? get().commitGraphLimit, silent).then(() => undefined);
    },

    async loadMoreCommits() {
      const { commitGraph, commitGraphLimit, loadingMoreCommits, _moreCommitsFailedFor } = get();
      if (!commitGraph?.has_more || loadingMoreCommits || _moreCommitsFailedFor === commitGraph) return;
      const generation = get()._repoGeneration;
      set({ loadingMoreCommits: true });
      const outcome = await loadGraph(nextGraphStep(commitGraphLimit), true);
      if (get()._repoGeneration !== generation) return;
      set({ loadingMoreCommits: false });
      // a failed step leaves the limit where it was and is not asked for again for this graph
      if (outcome === "failed") set({ commitGraphLimit, _moreCommitsFailedFor: commitGraph });
    },

    loadRepoStatus() {
      return forCurrentRepo(
        (repoId) => invokeCommand<RepoStatus>("get_repo_status", { repoId }),
        (repoStatus) => set({ repoStatus }),
        report,
        "status",
      );
    },

    setSelectedBranch(name) {
      set({ selectedBranchName: name });
    },

    async loadGitConfig() {
      try {
        const gitConfig = await invokeCommand<GitConfig>("get_git_config");
        set({ gitConfig });
      } catch (e) {
        console.error("get_git_config failed", e);
        return;
      }
      get().startPolling();
    },

    setGitConfig(config) {
      set({ gitConfig: config });
      get().startPolling();
    },

    checkAndUpdateRepoStatus() {
      return forCurrentRepo(
        (repoId) => invokeCommand<RepoStatus>("get_repo_status", { repoId }),
        (next) => {
          if (statusChanged(get().repoStatus, next)) set({ repoStatus: next });
        },
        (e) => console.warn("status refresh failed", e),
      );
    },

    startPolling() {
      clearTimers();
      const { currentRepo, gitConfig } = get();
      if (!currentRepo || !gitConfig || !(gitConfig.refresh_interval_seconds > 0)) return;
      // Strictly increasing even within one millisecond and across stops (which reset the field
      // to 0), so two quick restarts never share a cycle.
      const generation = (lastPollGeneration = Math.max(Date.now(), lastPollGeneration + 1));
      set({ _pollGeneration: generation });
      const repoId = currentRepo.id;
      invokeCommand("start_file_watcher", { repoId })
        .then(() =>
          listen<RepoFsChanged>("repo-fs-changed", ({ payload }) => {
            const current = get().currentRepo;
            if (!current || !payload || payload.repo_id !== current.id) return;
            void get().checkAndUpdateRepoStatus();
            if (payload.change_type === "refs") {
              void get().loadCommitGraph(undefined, true);
              void get().loadBranches();
              // a stash made elsewhere shifts every index the page shows
              void get().loadStashes();
              void get().loadTags();
            }
          }),
        )
        .then((unlisten) => {
          if (get()._pollGeneration === generation) set({ fsUnlistenFn: unlisten });
          else unlisten();
        })
        .catch(() => {
          // without a watcher the refresh timer still keeps the status current
        });
      const refreshIntervalId = setInterval(() => {
        void get().checkAndUpdateRepoStatus();
      }, gitConfig.refresh_interval_seconds * 1000);
      set({ refreshIntervalId });
      // The automatic fetch: only the repository id goes, so it runs as the repository's own
      // profile; "automatic" keeps the repository's hooks and file-system monitor out of it. Its
      // result is left alone (the watcher brings the new references in).
      if (gitConfig.auto_fetch_enabled && gitConfig.auto_fetch_interval_seconds > 0) {
        const autoFetchIntervalId = setInterval(() => {
          if (get().currentRepo?.id !== repoId) return;
          invokeCommand("fetch_all_remotes", { repoId, automatic: true }).catch((e) => console.warn("automatic fetch failed", e));
        }, gitConfig.auto_fetch_interval_seconds * 1000);
        set({ autoFetchIntervalId });
      }
      if (gitConfig.snapshots_enabled && gitConfig.snapshot_interval_seconds > 0) {
        let busy = false;
        const snapshotIntervalId = setInterval(() => {
          const repo = get().currentRepo;
          if (busy || !repo) return;
          busy = true;
          invokeCommand<unknown>("create_snapshot", { repoId: repo.id })
            .then((taken) => {
              if (taken !== null && get()._pollGeneration === generation) set({ autoSnapshots: get().autoSnapshots + 1 });
            })
            .catch(() => {
              // a failed timed snapshot is tried again on the next tick
            })
            .finally(() => {
              busy = false;
            });
        }, gitConfig.snapshot_interval_seconds * 1000);
        set({ snapshotIntervalId });
      }
    },

    stopPolling() {
      set({ _pollGeneration: 0 });
      clearTimers();
      const repo = get().currentRepo;
      if (repo) invokeCommand("stop_file_watcher", { repoId: repo.id }).catch(() => {});
    },

    toggleBranchVisibility(name) {
      const hidden = new Set(get().hiddenBranches);
      if (hidden.has(name)) hidden.delete(name);
      else hidden.add(name);
      set({ hiddenBranches: hidden });
      const repo = get().currentRepo;
      if (repo) writeHidden(repo.id, hidden);
    },

    showAllBranches() {
      set({ hiddenBranches: new Set<string>() });
      const repo = get().currentRepo;
      if (repo) removeKey(HIDDEN_BRANCHES_PREFIX + repo.id);
    },

    setOperation(message) {
      set({ operationInProgress: true, operationMessage: message, operationProgress: null });
    },
    clearOperation() {
      set({ operationInProgress: false, operationMessage: null, operationProgress: null });
    },
    setOperationProgress(progress) {
      set({ operationProgress: progress });
    },
  };
});
