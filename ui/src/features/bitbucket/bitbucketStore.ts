// The pull requests of one Bitbucket repository for the panel: the list of one state, the open
// pull request with its comments and the repository's CI status, and the actions on it. An
// approval changes only the open pull request, so only that is read again. An answer that
// arrives after the user moved on is dropped rather than shown in the wrong place.
import { create } from "zustand";
import { commandErrorMessage, invokeCommand } from "../../core/client";
import { useNotificationStore } from "../../core/notifications";
import { trackedRequest } from "../hosting/trackedRequest";
import type {
  BitbucketCiStatus,
  BitbucketComment,
  BitbucketMergeStrategy,
  BitbucketPrState,
  BitbucketPullRequest,
  CreateBitbucketPrInput,
} from "./types";

export interface BitbucketDetail {
  pr: BitbucketPullRequest;
  comments: BitbucketComment[];
  ci: BitbucketCiStatus | null;
}

interface Repo {
  profileId: string;
  workspace: string;
  repoSlug: string;
}

interface BitbucketState {
  repo: Repo | null;
  filter: BitbucketPrState;
  prs: BitbucketPullRequest[];
  loading: boolean;
  error: string | null;
  selectedId: number | null;
  detail: BitbucketDetail | null;
  busy: boolean;
  actionError: string | null;

  openRepo(repo: Repo): Promise<void>;
  setFilter(filter: BitbucketPrState): Promise<void>;
  loadList(): Promise<void>;
  select(id: number | null): Promise<void>;
  comment(body: string): Promise<boolean>;
  approve(approved: boolean): Promise<boolean>;
  merge(options: { strategy: BitbucketMergeStrategy; closeSource: boolean }): Promise<boolean>;
  decline(): Promise<boolean>;
  createPr(input: CreateBitbucketPrInput): Promise<BitbucketPullRequest | null>;
  reset(): void;
}

// Whether the account behind the profile has approved: the reviewer of that name says so.
export function approvedBy(pr: BitbucketPullRequest, username: string): boolean {
  return pr.reviewers.some((r) => r.username === username && r.approved);
}

const empty = {
  repo: null,
  filter: "OPEN" as BitbucketPrState,
  prs: [],
  loading: false,
  error: null,
  selectedId: null,
  detail: null,
  busy: false,
  actionError: null,
};

const PR_TITLE = "Bitbucket PR";
const COMMENTS_TITLE = "Bitbucket Comments";
const notify = (type: "success" | "error", title: string, message: string) =>
  useNotificationStore.getState().addNotification({ type, title, message });

let listTicket = 0;
let detailTicket = 0;

export const useBitbucketStore = create<BitbucketState>((set, get) => {
  const repoArgs = (): Repo => {
    const repo = get().repo;
    if (!repo) throw "No Bitbucket repository is open";
    return repo;
  };
  const request = trackedRequest(set, "busy", "actionError");
  const act = <T,>(title: string, work: () => Promise<T>): Promise<T | null> => request<T | null>(work, null, (m) => notify("error", title, m));
  const replace = (pr: BitbucketPullRequest) => {
    const { filter, prs, detail } = get();
    set({
      prs: pr.state === filter ? prs.map((p) => (p.id === pr.id ? pr : p)) : prs.filter((p) => p.id !== pr.id),
      detail: detail && detail.pr.id === pr.id ? { ...detail, pr } : detail,
    });
  };

  return {
    ...empty,

    async openRepo(repo) {
      ++detailTicket;
      set({ ...empty, repo });
      await get().loadList();
    },

    async setFilter(filter) {
      set({ filter });
      await get().loadList();
    },

    async loadList() {
      const { repo, filter } = get();
      if (!repo) return;
      const ticket = ++listTicket;
      set({ loading: true, error: null });
      try {
        const prs = await invokeCommand<BitbucketPullRequest[]>("bitbucket_list_prs", { ...repo, state: filter });
        if (ticket === listTicket) set({ prs, loading: false });
      } catch (e) {
        if (ticket === listTicket) set({ prs: [], loading: false, error: commandErrorMessage(e) });
      }
    },

    async select(id) {
      const ticket = ++detailTicket;
      set({ selectedId: id, detail: null, actionError: null });
      if (id === null) return;
      try {
        const repo = repoArgs();
        // All three start together. Comments and CI are details of the detail: the pull request
        // shows without them, a failed comment list says so, a failed CI read stays quiet.
        const commentsRead = invokeCommand<BitbucketComment[]>("bitbucket_list_pr_comments", { ...repo, prId: id }).catch((e) => {
          if (ticket === detailTicket) notify("error", COMMENTS_TITLE, commandErrorMessage(e));
          return [] as BitbucketComment[];
        });
        const ciRead = invokeCommand<BitbucketCiStatus>("bitbucket_get_ci_status", { ...repo }).catch(() => null);
        const pr = await invokeCommand<BitbucketPullRequest>("bitbucket_get_pr", { ...repo, prId: id });
        const [comments, ci] = await Promise.all([commentsRead, ciRead]);
        if (ticket === detailTicket) set({ detail: { pr, comments, ci } });
      } catch (e) {
        if (ticket === detailTicket) set({ actionError: commandErrorMessage(e) });
      }
    },

    async comment(body) {
      const detail = get().detail;
      if (!detail || !body.trim()) return false;
      const c = await act(COMMENTS_TITLE, () =>
        invokeCommand<BitbucketComment>("bitbucket_create_pr_comment", { ...repoArgs(), prId: detail.pr.id, body }),
      );
      const now = get().detail;
      if (c && now && now.pr.id === detail.pr.id) set({ detail: { ...now, comments: [...now.comments, c] } });
      return c !== null;
    },

    async approve(approved) {
      const detail = get().detail;
      if (!detail) return false;
      const id = detail.pr.id;
      const pr = await act(PR_TITLE, async () => {
        await invokeCommand(approved ? "bitbucket_approve_pr" : "bitbucket_unapprove_pr", { ...repoArgs(), prId: id });
        return invokeCommand<BitbucketPullRequest>("bitbucket_get_pr", { ...repoArgs(), prId: id });
      });
      const now = get().detail;
      if (pr && now && now.pr.id === id) set({ detail: { ...now, pr } });
      return pr !== null;
    },

    async merge({ strategy, closeSource }) {
      const detail = get().detail;
      if (!detail) return false;
      const pr = await act(PR_TITLE, () =>
        invokeCommand<BitbucketPullRequest>("bitbucket_merge_pr", {
          ...repoArgs(),
          prId: detail.pr.id,
          mergeStrategy: strategy,
          closeSource,
        }),
      );
      if (pr) {
        replace(pr);
        notify("success", PR_TITLE, `Pull request #${pr.id} merged`);
      }
      return pr !== null;
    },

    async decline() {
      const detail = get().detail;
      if (!detail) return false;
      const pr = await act(PR_TITLE, () => invokeCommand<BitbucketPullRequest>("bitbucket_decline_pr", { ...repoArgs(), prId: detail.pr.id }));
      if (pr) {
        replace(pr);
        notify("success", PR_TITLE, `Pull request #${pr.id} declined`);
      }
      return pr !== null;
    },

    async createPr(input) {
      const pr = await act(PR_TITLE, () => invokeCommand<BitbucketPullRequest>("bitbucket_create_pr", { ...repoArgs(), input }));
      if (pr) notify("success", PR_TITLE, `Pull request #${pr.id} created`);
      if (pr && get().filter === "OPEN") set({ prs: [pr, ...get().prs] });
      return pr;
    },

    reset() {
      ++listTicket;
      ++detailTicket;
      set(empty);
    },
  };
});
