import { beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.hoisted(() => vi.fn());
vi.mock("../../core/ipc", () => ({ invoke, listen: vi.fn(async () => () => {}) }));

import { useNotificationStore } from "../../core/notifications";
import { useGithubPrStore } from "./prStore";
import type { GithubPullRequest } from "./types";

const target = { profileId: "p", owner: "acme", repo: "app" };
const pr = (number: number, state = "open"): GithubPullRequest => ({
  number,
  title: `PR ${number}`,
  body: null,
  state,
  draft: false,
  html_url: "",
  head_branch: `b${number}`,
  base_branch: "main",
  author: "octo",
  author_avatar: "",
  created_at: "",
  updated_at: "",
  merged_at: null,
  additions: null,
  deletions: null,
  changed_files: null,
  mergeable: null,
  labels: [],
  reviewers: [],
});

beforeEach(() => {
  invoke.mockReset();
  useGithubPrStore.getState().clearPrs();
  useGithubPrStore.setState({ pullRequests: [pr(1), pr(2)] });
  useNotificationStore.setState({ notifications: [] } as never);
});

describe("GitHub pull-request store", () => {
  it.each([
    ["a merge GitHub did", true, "merged", 1],
    ["a merge GitHub did not do", false, "open", 0],
  ])("%s", async (_what, reply, state, notes) => {
    invoke.mockResolvedValueOnce(reply);
    expect(await useGithubPrStore.getState().mergePullRequest(target, 2, "squash")).toBe(reply);
    expect(invoke).toHaveBeenCalledWith("github_merge_pr", { ...target, number: 2, mergeMethod: "squash" });
    expect(useGithubPrStore.getState().pullRequests[1].state).toBe(state);
    expect(useNotificationStore.getState().notifications.length).toBe(notes);
  });

  it("puts a created pull request first and names it in the notification", async () => {
    invoke.mockResolvedValueOnce(pr(9));
    await useGithubPrStore.getState().createPullRequest(target, { title: "T", body: null, head: "h", base: "main", draft: false });
    expect(useGithubPrStore.getState().pullRequests.map((p) => p.number)).toEqual([9, 1, 2]);
    expect(useNotificationStore.getState().notifications[0].message).toBe("Pull request #9 created");
  });

  it("keeps a failure's text and leaves the list as it was", async () => {
    invoke.mockRejectedValueOnce("Error closing pull request: GitHub API error: 403 Forbidden");
    expect(await useGithubPrStore.getState().closePullRequest(target, 1)).toBe(false);
    expect(useGithubPrStore.getState().error).toBe("Error closing pull request: GitHub API error: 403 Forbidden");
    expect(useGithubPrStore.getState().pullRequests[0].state).toBe("open");
    expect(useGithubPrStore.getState().loading).toBe(false);
  });

  it("keeps CI states by ref", async () => {
    invoke.mockResolvedValueOnce({ state: "failure", total_count: 0, check_runs: [] });
    await useGithubPrStore.getState().loadCiStatus(target, "fix#12");
    expect(invoke).toHaveBeenCalledWith("github_get_ci_status", { ...target, refName: "fix#12" });
    expect(useGithubPrStore.getState().ciStatus["fix#12"].state).toBe("failure");
  });
});
