import { beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.hoisted(() => vi.fn());
vi.mock("../../core/ipc", () => ({ invoke, listen: vi.fn(async () => () => {}) }));

import { useNotificationStore } from "../../core/notifications";
import { approvedBy, useBitbucketStore } from "./bitbucketStore";
import type { BitbucketPullRequest } from "./types";

const repo = { profileId: "p", workspace: "team", repoSlug: "app" };
const pr = (id: number, extra: Partial<BitbucketPullRequest> = {}) =>
  ({ id, title: `PR ${id}`, state: "OPEN", reviewers: [], ...extra }) as BitbucketPullRequest;

function answers(table: Record<string, (args: any) => unknown>) {
  invoke.mockImplementation(async (name: string, args: any) => {
    const f = table[name];
    if (!f) throw `unexpected ${name}`;
    return f(args);
  });
}

let approved = false;
beforeEach(async () => {
  invoke.mockReset();
  useNotificationStore.getState().clearAll();
  approved = false;
  useBitbucketStore.getState().reset();
  answers({
    bitbucket_list_prs: () => [pr(1), pr(2)],
    bitbucket_get_pr: (a) =>
      pr(a.prId, { reviewers: [{ username: "bucket", display_name: "Bit Bucket", approved }] }),
    bitbucket_list_pr_comments: () => [{ id: 5, content_raw: "gone", is_deleted: true }],
    bitbucket_get_ci_status: () => ({ state: "COMPLETED", total_count: 1, pipelines: [], steps: [{ uuid: "{s}" }] }),
    bitbucket_approve_pr: () => {
      approved = true;
      return null;
    },
    bitbucket_unapprove_pr: () => {
      approved = false;
      return null;
    },
    bitbucket_create_pr_comment: (a) => ({ id: 6, content_raw: a.body, is_deleted: false }),
    bitbucket_merge_pr: (a) => pr(a.prId, { state: "MERGED" }),
    bitbucket_decline_pr: (a) => pr(a.prId, { state: "DECLINED" }),
    bitbucket_create_pr: (a) => pr(3, { title: a.input.title }),
  });
  await useBitbucketStore.getState().openRepo(repo);
  await useBitbucketStore.getState().select(1);
});

describe("the open pull request", () => {
  it("carries its comments, deleted ones marked, and the CI steps", () => {
    const d = useBitbucketStore.getState().detail!;
    expect(d.comments[0].is_deleted).toBe(true);
    expect(d.ci!.steps.map((s) => s.uuid)).toEqual(["{s}"]);
    expect(invoke).toHaveBeenCalledWith("bitbucket_list_prs", { ...repo, state: "OPEN" });
  });

  it("approval reads the pull request again but not the list", async () => {
    const before = invoke.mock.calls.filter(([n]) => n === "bitbucket_list_prs").length;
    expect(await useBitbucketStore.getState().approve(true)).toBe(true);
    expect(approvedBy(useBitbucketStore.getState().detail!.pr, "bucket")).toBe(true);
    expect(await useBitbucketStore.getState().approve(false)).toBe(true);
    expect(approvedBy(useBitbucketStore.getState().detail!.pr, "bucket")).toBe(false);
    expect(invoke.mock.calls.filter(([n]) => n === "bitbucket_list_prs").length).toBe(before);
  });

  it.each([
    ["merge", () => useBitbucketStore.getState().merge({ strategy: "squash", closeSource: true }), "bitbucket_merge_pr",
     { ...repo, prId: 1, mergeStrategy: "squash", closeSource: true }, "MERGED"],
    ["decline", () => useBitbucketStore.getState().decline(), "bitbucket_decline_pr", { ...repo, prId: 1 }, "DECLINED"],
  ])("%s leaves the open list and updates the detail", async (_n, run, command, args, state) => {
    expect(await run()).toBe(true);
    expect(invoke).toHaveBeenCalledWith(command, args);
    expect(useBitbucketStore.getState().prs.map((p) => p.id)).toEqual([2]);
    expect(useBitbucketStore.getState().detail!.pr.state).toBe(state);
  });

  it("comments at the end, creates at the top", async () => {
    expect(await useBitbucketStore.getState().comment("Nice")).toBe(true);
    expect(useBitbucketStore.getState().detail!.comments.map((c) => c.id)).toEqual([5, 6]);
    await useBitbucketStore.getState().createPr({ source_branch: "f", destination_branch: "main", title: "New" });
    expect(useBitbucketStore.getState().prs.map((p) => p.id)).toEqual([3, 1, 2]);
  });

  it("shows a merge still running as the action's error", async () => {
    invoke.mockImplementationOnce(async () => {
      throw "The merge of pull request #1 is still running on Bitbucket; refresh it in a moment.";
    });
    expect(await useBitbucketStore.getState().merge({ strategy: "merge_commit", closeSource: false })).toBe(false);
    expect(useBitbucketStore.getState().actionError).toContain("still running");
    expect(useBitbucketStore.getState().detail!.pr.state).toBe("OPEN");
  });

  it.each([
    ["merge", () => useBitbucketStore.getState().merge({ strategy: "squash", closeSource: false }), "bitbucket_merge_pr", "Bitbucket PR"],
    ["decline", () => useBitbucketStore.getState().decline(), "bitbucket_decline_pr", "Bitbucket PR"],
    ["approve", () => useBitbucketStore.getState().approve(true), "bitbucket_approve_pr", "Bitbucket PR"],
    ["comment", () => useBitbucketStore.getState().comment("Hi"), "bitbucket_create_pr_comment", "Bitbucket Comments"],
    ["create", () => useBitbucketStore.getState().createPr({ source_branch: "f", destination_branch: "main", title: "T" }), "bitbucket_create_pr", "Bitbucket PR"],
  ])("a refused %s is told under its title, and changes nothing", async (_n, run, command, title) => {
    const before = useBitbucketStore.getState();
    const fallback = invoke.getMockImplementation()!;
    invoke.mockImplementation(async (name: string, args: any) => {
      if (name === command) throw "Bitbucket API error: Status 403 Forbidden";
      return fallback(name, args);
    });
    expect(await run()).toBeFalsy();
    const [n] = useNotificationStore.getState().notifications;
    expect([n.type, n.title, n.message]).toEqual(["error", title, "Bitbucket API error: Status 403 Forbidden"]);
    expect(useBitbucketStore.getState().prs).toEqual(before.prs);
    expect(useBitbucketStore.getState().detail).toEqual(before.detail);
  });

  it("opens a pull request whose comments cannot be read, and says so", async () => {
    const fallback = invoke.getMockImplementation()!;
    invoke.mockImplementation(async (name: string, args: any) => {
      if (name === "bitbucket_list_pr_comments") throw "Request error: timed out";
      return fallback(name, args);
    });
    await useBitbucketStore.getState().select(2);
    const d = useBitbucketStore.getState().detail!;
    expect([d.pr.id, d.comments, d.ci?.state]).toEqual([2, [], "COMPLETED"]);
    const [n] = useNotificationStore.getState().notifications;
    expect([n.type, n.title]).toEqual(["error", "Bitbucket Comments"]);
  });
});
