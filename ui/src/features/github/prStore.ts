// The pull requests of the repository the panel shows, the selected one, and the CI state of
// each head branch asked for. Every action but the CI read and the setters sets `loading` and
// clears `error` first.
import { create } from "zustand";
import { commandErrorMessage, invokeCommand } from "../../core/client";
import { notifier } from "../../core/notifications";
import { trackedRequest } from "../hosting/trackedRequest";
import type { GithubCiStatus, GithubPullRequest } from "./types";

export interface PrTarget {
  profileId: string;
  owner: string;
  repo: string;
}

export interface CreatePrInput {
  title: string;
  body: string | null;
  head: string;
  base: string;
  draft: boolean;
}

interface GithubPrState {
  pullRequests: GithubPullRequest[];
  currentPr: GithubPullRequest | null;
  ciStatus: Record<string, GithubCiStatus>;
  loading: boolean;
  error: string | null;
  loadPullRequests(t: PrTarget, state: string): Promise<void>;
  createPullRequest(t: PrTarget, input: CreatePrInput): Promise<GithubPullRequest | null>;
  mergePullRequest(t: PrTarget, number: number, method: string): Promise<boolean>;
  closePullRequest(t: PrTarget, number: number): Promise<boolean>;
  loadCiStatus(t: PrTarget, ref: string): Promise<void>;
  setCurrentPr(pr: GithubPullRequest | null): void;
  clearPrs(): void;
}

const notify = notifier("Pull Requests");

export const useGithubPrStore = create<GithubPrState>()((set) => {
  const tracked = trackedRequest(set, "loading", "error");
  const patch = (number: number, change: Partial<GithubPullRequest>) =>
    set((s) => ({
      pullRequests: s.pullRequests.map((p) => (p.number === number ? { ...p, ...change } : p)),
      currentPr: s.currentPr?.number === number ? { ...s.currentPr, ...change } : s.currentPr,
    }));
  return {
    pullRequests: [],
    currentPr: null,
    ciStatus: {},
    loading: false,
    error: null,
    loadPullRequests: (t, state) =>
      tracked(async () => {
        set({ pullRequests: await invokeCommand<GithubPullRequest[]>("github_list_prs", { ...t, state }) });
      }, undefined),
    createPullRequest: (t, input) =>
      tracked(
        async () => {
          const created = await invokeCommand<GithubPullRequest>("github_create_pr", { ...t, input });
          set((s) => ({ pullRequests: [created, ...s.pullRequests.filter((p) => p.number !== created.number)] }));
          notify("success", `Pull request #${created.number} created`);
          return created;
        },
        null,
        (m) => notify("error", m),
      ),
    mergePullRequest: (t, number, mergeMethod) =>
      tracked(
        async () => {
          const merged = await invokeCommand<boolean>("github_merge_pr", { ...t, number, mergeMethod });
          if (merged) {
            patch(number, { state: "merged" });
            notify("success", `Pull request #${number} merged`);
          }
          return merged;
        },
        false,
        (m) => notify("error", m),
      ),
    closePullRequest: (t, number) =>
      tracked(async () => {
        const closed = await invokeCommand<boolean>("github_close_pr", { ...t, number });
        if (closed) patch(number, { state: "closed" });
        return closed;
      }, false),
    loadCiStatus: async (t, ref) => {
      try {
        const status = await invokeCommand<GithubCiStatus>("github_get_ci_status", { ...t, refName: ref });
        set((s) => ({ ciStatus: { ...s.ciStatus, [ref]: status } }));
      } catch (e) {
        console.warn(`CI status of ${ref}: ${commandErrorMessage(e)}`);
      }
    },
    setCurrentPr: (pr) => set({ currentPr: pr }),
    clearPrs: () => set({ pullRequests: [], currentPr: null, ciStatus: {}, loading: false, error: null }),
  };
});
