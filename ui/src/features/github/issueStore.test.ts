import { beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.hoisted(() => vi.fn());
vi.mock("../../core/ipc", () => ({ invoke, listen: vi.fn(async () => () => {}) }));

import { useNotificationStore } from "../../core/notifications";
import { useGithubIssueStore } from "./issueStore";
import type { GithubIssue } from "./types";

const target = { profileId: "p", owner: "acme", repo: "app" };
const issue = (number: number): GithubIssue => ({
  number,
  title: `Issue ${number}`,
  body: null,
  state: "open",
  author: "octo",
  author_avatar: "",
  labels: [],
  assignees: [],
  milestone: null,
  created_at: "",
  updated_at: "",
  html_url: "",
  comments_count: 0,
});

beforeEach(() => {
  invoke.mockReset();
  useGithubIssueStore.getState().clearIssues();
  useGithubIssueStore.setState({ issues: [issue(1), issue(2)], currentIssue: issue(2) });
  useNotificationStore.setState({ notifications: [] } as never);
});

describe("GitHub issue store", () => {
  it.each([
    [true, "closed", 1],
    [false, "open", 0],
  ])("closing answered %s", async (reply, state, notes) => {
    invoke.mockResolvedValueOnce(reply);
    expect(await useGithubIssueStore.getState().closeIssue(target, 2)).toBe(reply);
    expect(useGithubIssueStore.getState().issues[1].state).toBe(state);
    expect(useGithubIssueStore.getState().currentIssue?.state).toBe(state);
    expect(useNotificationStore.getState().notifications.length).toBe(notes);
  });

  it("sends an issue's empty lists and puts it first", async () => {
    invoke.mockResolvedValueOnce(issue(7));
    await useGithubIssueStore.getState().createIssue(target, { title: "T", body: null, labels: [], assignees: [], milestone: null });
    expect(invoke).toHaveBeenCalledWith("github_create_issue", { ...target, title: "T", body: null, labels: [], assignees: [], milestone: null });
    expect(useGithubIssueStore.getState().issues.map((i) => i.number)).toEqual([7, 1, 2]);
  });

  it("a comment that fails keeps its text; comments that cannot be read become an empty list quietly", async () => {
    invoke.mockRejectedValueOnce("Error adding comment: GitHub API error: 422 Unprocessable Entity");
    expect(await useGithubIssueStore.getState().addComment(target, 2, "x")).toBe(false);
    expect(useGithubIssueStore.getState().error).toBe("Error adding comment: GitHub API error: 422 Unprocessable Entity");
    const notes = useNotificationStore.getState().notifications.length;
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    invoke.mockRejectedValueOnce("Error listing comments: GitHub API error: 404 Not Found");
    await useGithubIssueStore.getState().loadComments(target, 2);
    expect(useGithubIssueStore.getState().comments).toEqual([]);
    expect(useNotificationStore.getState().notifications.length).toBe(notes);
    warn.mockRestore();
  });
});
