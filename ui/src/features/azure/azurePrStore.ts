// The Azure DevOps pull requests of the current repository, its open pull request and threads,
// and the people offered as reviewers. Every action takes the repository it works on; an answer
// that arrives after the repository changed is dropped, and so is a list that a later one of the
// same repository has overtaken (after a switch away and back, the older answer may come last).
import { create } from "zustand";
import { invokeCommand } from "../../core/client";
import { useNotificationStore } from "../../core/notifications";
import { trackedRequest } from "../hosting/trackedRequest";
import type {
  AzureIdentity,
  AzurePrComment,
  AzurePrThread,
  AzurePullRequest,
  AzureRepoRef,
  AzureUserInfo,
  AzureWorkItemRef,
  CreateAzurePrInput,
} from "./types";

const text = (e: unknown) => (e instanceof Error ? e.message : String(e));
const notify = (type: string, title: string, message: string) =>
  useNotificationStore.getState().addNotification({ type, title, message });
const key = (r: AzureRepoRef) => JSON.stringify([r.token, r.organization, r.project, r.repoId]);
const teamKey = (r: { organization: string; project: string }) => `${r.organization}\u0000${r.project}`;

interface AzurePrState {
  pullRequests: AzurePullRequest[];
  currentPr: AzurePullRequest | null;
  loading: boolean;
  error: string | null;
  currentUserInfo: AzureUserInfo | null;
  threads: AzurePrThread[];
  threadsLoading: boolean;
  workItemResults: AzureWorkItemRef[];
  workItemSearchLoading: boolean;
  teamMembers: AzureIdentity[];
  teamMembersLoading: boolean;
  identityResults: AzureIdentity[];
  identitySearchLoading: boolean;
  // the branch the list opens filtered by ("View pull requests" of a branch)
  prFilterBranch: string | null;
  // Members by organisation and project, so another project's people are never offered.
  _teams: Record<string, AzureIdentity[]>;
  _repo: string | null;
  _teamAsked: string | null;

  setRepo(repo: AzureRepoRef | null): void;
  setCurrentPr(pr: AzurePullRequest | null): void;
  setCurrentUserInfo(user: AzureUserInfo | null): void;
  clearPrs(): void;
  loadPullRequests(repo: AzureRepoRef, status?: string | null): Promise<void>;
  createPullRequest(repo: AzureRepoRef, input: CreateAzurePrInput): Promise<AzurePullRequest | null>;
  completePullRequest(repo: AzureRepoRef, prId: number, mergeStrategy: string): Promise<boolean>;
  abandonPullRequest(repo: AzureRepoRef, prId: number): Promise<boolean>;
  loadThreads(repo: AzureRepoRef, prId: number): Promise<void>;
  createThread(repo: AzureRepoRef, prId: number, input: { content: string; status?: string }): Promise<AzurePrThread | null>;
  replyToThread(
    repo: AzureRepoRef,
    prId: number,
    threadId: number,
    input: { content: string; parent_comment_id: number },
  ): Promise<AzurePrComment | null>;
  updateThreadStatus(repo: AzureRepoRef, prId: number, threadId: number, status: string): Promise<boolean>;
  updateVote(repo: AzureRepoRef, prId: number, reviewerId: string, vote: number): Promise<boolean>;
  loadTeamMembers(conn: { token: string; organization: string; project: string }): Promise<void>;
  searchWorkItems(conn: { token: string; organization: string; project: string }, query: string): Promise<void>;
  clearWorkItemResults(): void;
  searchIdentities(conn: { token: string; organization: string }, query: string): Promise<void>;
  clearIdentityResults(): void;
  setPrFilterBranch(name: string | null): void;
}

export const useAzurePrStore = create<AzurePrState>()((set, get) => {
  let searchGeneration = 0;
  let identityGeneration = 0;
  const fresh = (repo: AzureRepoRef) => get()._repo === key(repo);
  let listsAsked = 0;
  const replace = (pr: AzurePullRequest) =>
    set((s) => ({
      pullRequests: s.pullRequests.map((p) => (p.id === pr.id ? pr : p)),
      currentPr: s.currentPr?.id === pr.id ? pr : s.currentPr,
    }));
  const request = trackedRequest(set, "loading", "error", text);
  return {
    pullRequests: [],
    currentPr: null,
    loading: false,
    error: null,
    currentUserInfo: null,
    threads: [],
    threadsLoading: false,
    workItemResults: [],
    workItemSearchLoading: false,
    teamMembers: [],
    teamMembersLoading: false,
    identityResults: [],
    identitySearchLoading: false,
    prFilterBranch: null,
    _teams: {},
    _repo: null,
    _teamAsked: null,

    setRepo(repo) {
      const k = repo ? key(repo) : null;
      if (k === get()._repo) return;
      set({ _repo: k, currentUserInfo: null });
      get().clearPrs();
    },
    setCurrentPr: (pr) => set({ currentPr: pr }),
    setCurrentUserInfo: (user) => set({ currentUserInfo: user }),
    clearPrs: () => set({ pullRequests: [], threads: [], currentPr: null, error: null, loading: false, threadsLoading: false }),

    async loadPullRequests(repo, status = null) {
      const asked = ++listsAsked;
      const latest = () => asked === listsAsked && fresh(repo);
      set({ loading: true, error: null });
      try {
        const list = await invokeCommand<AzurePullRequest[]>("azure_list_pull_requests", { ...repo, status });
        if (latest()) set({ pullRequests: list });
      } catch (e) {
        if (latest()) set({ error: text(e) });
      } finally {
        if (latest()) set({ loading: false });
      }
    },
    createPullRequest: (repo, input) =>
      request<AzurePullRequest | null>(
        async () => {
          const pr = await invokeCommand<AzurePullRequest>("azure_create_pull_request", { ...repo, input });
          if (fresh(repo)) set((s) => ({ pullRequests: [pr, ...s.pullRequests] }));
          notify("success", "Pull request created", `PR #${pr.id} created`);
          return pr;
        },
        null,
        (m) => notify("error", "Pull request not created", m),
      ),
    completePullRequest: (repo, prId, mergeStrategy) =>
      request(
        async () => {
          const pr = await invokeCommand<AzurePullRequest>("azure_complete_pull_request", { ...repo, prId, mergeStrategy });
          if (fresh(repo)) replace(pr);
          notify("success", "Pull request completed", `PR #${prId} completed`);
          return true;
        },
        false,
        (m) => notify("error", "Pull request not completed", m),
      ),
    abandonPullRequest: (repo, prId) =>
      request(
        async () => {
          const pr = await invokeCommand<AzurePullRequest>("azure_abandon_pull_request", { ...repo, prId });
          if (fresh(repo)) replace(pr);
          notify("success", "Pull request abandoned", `PR #${prId} abandoned`);
          return true;
        },
        false,
        (m) => notify("error", "Pull request not abandoned", m),
      ),
    async loadThreads(repo, prId) {
      set({ threadsLoading: true });
      try {
        const threads = await invokeCommand<AzurePrThread[]>("azure_list_pr_threads", { ...repo, prId });
        if (fresh(repo) && get().currentPr?.id === prId) set({ threads });
      } catch (e) {
        notify("error", "Azure PR Threads", text(e));
      } finally {
        set({ threadsLoading: false });
      }
    },
    async createThread(repo, prId, input) {
      try {
        const t = await invokeCommand<AzurePrThread>("azure_create_pr_thread", { ...repo, prId, input });
        if (fresh(repo)) set((s) => ({ threads: [t, ...s.threads] }));
        return t;
      } catch (e) {
        notify("error", "Azure PR Threads", text(e));
        return null;
      }
    },
    async replyToThread(repo, prId, threadId, input) {
      try {
        const c = await invokeCommand<AzurePrComment>("azure_reply_to_pr_thread", { ...repo, prId, threadId, input });
        if (fresh(repo))
          set((s) => ({ threads: s.threads.map((t) => (t.id === threadId ? { ...t, comments: [...t.comments, c] } : t)) }));
        return c;
      } catch (e) {
        notify("error", "Azure PR Threads", text(e));
        return null;
      }
    },
    async updateThreadStatus(repo, prId, threadId, status) {
      try {
        await invokeCommand("azure_update_pr_thread_status", { ...repo, prId, threadId, status });
        if (fresh(repo)) set((s) => ({ threads: s.threads.map((t) => (t.id === threadId ? { ...t, status } : t)) }));
        return true;
      } catch (e) {
        notify("error", "Azure PR Threads", text(e));
        return false;
      }
    },
    async updateVote(repo, prId, reviewerId, vote) {
      try {
        await invokeCommand("azure_update_pr_vote", { ...repo, prId, reviewerId, vote });
        const cur = get().currentPr;
        if (fresh(repo) && cur?.id === prId) {
          const has = cur.reviewers.some((r) => r.id === reviewerId);
          const reviewers = has
            ? cur.reviewers.map((r) => (r.id === reviewerId ? { ...r, vote } : r))
            : [
                ...cur.reviewers,
                {
                  id: reviewerId,
                  display_name: get().currentUserInfo?.display_name ?? reviewerId,
                  unique_name: null,
                  image_url: null,
                  vote,
                  is_required: false,
                },
              ];
          replace({ ...cur, reviewers });
        }
        notify("success", "Vote recorded", `Your vote on PR #${prId} was recorded`);
        return true;
      } catch (e) {
        notify("error", "Vote not recorded", text(e));
        return false;
      }
    },
    async loadTeamMembers(conn) {
      const k = teamKey(conn);
      set({ _teamAsked: k });
      const known = get()._teams[k];
      if (known && known.length > 0) {
        set({ teamMembers: known });
        return;
      }
      set({ teamMembers: [], teamMembersLoading: true });
      try {
        const members = await invokeCommand<AzureIdentity[]>("azure_list_team_members", conn);
        set((s) => ({ _teams: { ...s._teams, [k]: members } }));
        if (get()._teamAsked === k) set({ teamMembers: members });
      } catch {
        if (get()._teamAsked === k) set({ teamMembers: [] });
      } finally {
        if (get()._teamAsked === k) set({ teamMembersLoading: false });
      }
    },
    async searchWorkItems(conn, query) {
      // Only the answer to the latest search counts: an older one may come back last.
      const asked = ++searchGeneration;
      set({ workItemSearchLoading: true });
      try {
        const found = await invokeCommand<AzureWorkItemRef[]>("azure_search_work_items", { ...conn, query });
        if (asked === searchGeneration) set({ workItemResults: found });
      } catch {
        if (asked === searchGeneration) set({ workItemResults: [] });
      } finally {
        if (asked === searchGeneration) set({ workItemSearchLoading: false });
      }
    },
    clearWorkItemResults() {
      searchGeneration++;
      set({ workItemResults: [], workItemSearchLoading: false });
    },
    async searchIdentities(conn, query) {
      const asked = ++identityGeneration;
      set({ identitySearchLoading: true });
      try {
        const found = await invokeCommand<AzureIdentity[]>("azure_search_identities", { token: conn.token, organization: conn.organization, query });
        if (asked === identityGeneration) set({ identityResults: found });
      } catch {
        if (asked === identityGeneration) set({ identityResults: [] });
      } finally {
        if (asked === identityGeneration) set({ identitySearchLoading: false });
      }
    },
    clearIdentityResults() {
      identityGeneration++;
      set({ identityResults: [], identitySearchLoading: false });
    },
    setPrFilterBranch: (prFilterBranch) => set({ prFilterBranch }),
  };
});
