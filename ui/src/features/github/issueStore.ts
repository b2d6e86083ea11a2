// The issues of the repository the panel shows, the one open and its comments. Failures keep
// their text and, except for reading comments, are told in a notification.
import { create } from "zustand";
import { commandErrorMessage, invokeCommand } from "../../core/client";
import { notifier } from "../../core/notifications";
import { trackedRequest } from "../hosting/trackedRequest";
import type { PrTarget } from "./prStore";
import type { GithubIssue, GithubIssueComment } from "./types";

export interface NewIssue {
  title: string;
  body: string | null;
  labels: string[];
  assignees: string[];
  milestone: number | null;
}

interface GithubIssueState {
  issues: GithubIssue[];
  currentIssue: GithubIssue | null;
  comments: GithubIssueComment[];
  loading: boolean;
  error: string | null;
  loadIssues(t: PrTarget, state: string): Promise<void>;
  getIssue(t: PrTarget, number: number): Promise<void>;
  createIssue(t: PrTarget, input: NewIssue): Promise<GithubIssue | null>;
  closeIssue(t: PrTarget, number: number): Promise<boolean>;
  addComment(t: PrTarget, number: number, body: string): Promise<boolean>;
  loadComments(t: PrTarget, number: number): Promise<void>;
  setCurrentIssue(issue: GithubIssue | null): void;
  clearIssues(): void;
}

const notify = notifier("Issues");

export const useGithubIssueStore = create<GithubIssueState>()((set) => {
  const request = trackedRequest(set, "loading", "error");
  const tracked = <T,>(f: () => Promise<T>, failed: T): Promise<T> => request(f, failed, (m) => notify("error", m));
  return {
    issues: [],
    currentIssue: null,
    comments: [],
    loading: false,
    error: null,
    loadIssues: (t, state) =>
      tracked(async () => {
        set({ issues: await invokeCommand<GithubIssue[]>("github_list_issues", { ...t, state }) });
      }, undefined),
    getIssue: (t, number) =>
      tracked(async () => {
        set({ currentIssue: await invokeCommand<GithubIssue>("github_get_issue", { ...t, number }) });
      }, undefined),
    createIssue: (t, input) =>
      tracked(async () => {
        const created = await invokeCommand<GithubIssue>("github_create_issue", { ...t, ...input });
        set((s) => ({ issues: [created, ...s.issues.filter((i) => i.number !== created.number)] }));
        notify("success", `Issue #${created.number} created`);
        return created;
      }, null),
    closeIssue: (t, number) =>
      tracked(async () => {
        const closed = await invokeCommand<boolean>("github_close_issue", { ...t, number });
        if (closed) {
          set((s) => ({
            issues: s.issues.map((i) => (i.number === number ? { ...i, state: "closed" } : i)),
            currentIssue: s.currentIssue?.number === number ? { ...s.currentIssue, state: "closed" } : s.currentIssue,
          }));
          notify("success", `Issue #${number} closed`);
        }
        return closed;
      }, false),
    addComment: (t, number, body) =>
      tracked(async () => {
        const added = await invokeCommand<GithubIssueComment>("github_add_issue_comment", { ...t, number, body });
        set((s) => ({
          comments: [...s.comments, added],
          issues: s.issues.map((i) => (i.number === number ? { ...i, comments_count: i.comments_count + 1 } : i)),
        }));
        notify("success", "Comment added");
        return true;
      }, false),
    loadComments: async (t, number) => {
      try {
        set({ comments: await invokeCommand<GithubIssueComment[]>("github_list_issue_comments", { ...t, number }) });
      } catch (e) {
        console.warn(`comments of #${number}: ${commandErrorMessage(e)}`);
        set({ comments: [] });
      }
    },
    setCurrentIssue: (issue) => set({ currentIssue: issue, comments: [] }),
    clearIssues: () => set({ issues: [], currentIssue: null, comments: [], loading: false, error: null }),
  };
});
