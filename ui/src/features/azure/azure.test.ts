import { beforeEach, describe, expect, it, vi } from "vitest";

const calls: { name: string; args: Record<string, unknown> }[] = [];
let answer: (name: string, args: Record<string, unknown>) => Promise<unknown> = async () => null;
vi.mock("../../core/client", () => ({
  invokeCommand: (name: string, args: Record<string, unknown>) => {
    calls.push({ name, args });
    return answer(name, args);
  },
  openExternal: () => {},
}));

import { useAzurePrStore } from "./azurePrStore";
import { groupPrs, visibleThreads } from "./groups";
import { parseAzureRemote } from "./remote";
import type { AzurePullRequest, AzureRepoRef } from "./types";

const pr = (id: number, status: string, author_id: string, votes: [string, number][] = []): AzurePullRequest => ({
  id,
  title: `PR ${id}`,
  description: null,
  status,
  source_branch: "f",
  target_branch: "main",
  author: author_id,
  author_id,
  author_avatar: null,
  created_date: "",
  url: "",
  reviewers: votes.map(([id, vote]) => ({ id, display_name: id, unique_name: null, image_url: null, vote, is_required: false })),
  merge_status: null,
  repository_id: "r",
});

describe("parseAzureRemote", () => {
  it.each([
    ["https://dev.azure.com/acme/My%20Project/_git/Contoso.Web", { organization: "acme", project: "My Project", repository: "Contoso.Web" }],
    ["https://acme@dev.azure.com/acme/Proj/_git/repo.git", { organization: "acme", project: "Proj", repository: "repo" }],
    ["git@ssh.dev.azure.com:v3/acme/My%20Project/Contoso.Web", { organization: "acme", project: "My Project", repository: "Contoso.Web" }],
    ["https://acme.visualstudio.com/Proj/_git/Api.Core", { organization: "acme", project: "Proj", repository: "Api.Core" }],
    ["https://github.com/acme/repo.git", null],
    ["https://dev.azure.com/acme/Proj/_git/%E0%A4%A", null],
  ])("%s", (url, want) => expect(parseAzureRemote(url)).toEqual(want));
});

describe("groupPrs", () => {
  const me = { id: "me", display_name: "Me" };
  it("puts own active, awaiting review (vote 5 too) and the rest apart", () => {
    const prs = [pr(1, "active", "me"), pr(2, "active", "o", [["me", 5]]), pr(3, "active", "o", [["me", 10]]), pr(4, "completed", "me"), pr(5, "active", "o", [["me", 0]])];
    expect(groupPrs(prs, me).map((g) => [g.title, g.items.map((p) => p.id)])).toEqual([
      ["My Pull Requests", [1]],
      ["Awaiting My Review", [2, 5]],
      ["Other Pull Requests", [3, 4]],
    ]);
    expect(groupPrs(prs, null).map((g) => g.title)).toEqual(["Pull Requests"]);
  });
  it("keeps visible threads newest first", () => {
    const t = (id: number, date: string, deleted = false, type = "text") => ({
      id,
      is_deleted: deleted,
      published_date: date,
      comments: [{ comment_type: type }],
    });
    expect(visibleThreads([t(1, "2026-01-01"), t(2, "2026-03-01"), t(3, "2026-04-01", true), t(4, "2026-05-01", false, "system")]).map((x) => x.id)).toEqual([2, 1]);
  });
});

describe("AzurePrStore", () => {
  const repoA: AzureRepoRef = { token: "p", organization: "o", project: "A", repoId: "r" };
  const repoB: AzureRepoRef = { ...repoA, project: "B" };
  beforeEach(() => {
    calls.length = 0;
    useAzurePrStore.setState({ _teams: {}, teamMembers: [], _repo: null });
    useAzurePrStore.getState().setRepo(repoA);
  });

  it("drops a list answered after the repository changed", async () => {
    let release: (v: unknown) => void = () => {};
    answer = () => new Promise((r) => (release = r));
    const pending = useAzurePrStore.getState().loadPullRequests(repoA);
    useAzurePrStore.getState().setRepo(repoB);
    release([pr(1, "active", "x")]);
    await pending;
    expect(useAzurePrStore.getState().pullRequests).toEqual([]);
  });

  it.each([
    ["answered", [pr(1, "active", "old")]],
    ["refused", new Error("Status 500")],
  ])("keeps the newer list when an older one is %s last, after a switch away and back", async (_how, late) => {
    const pending: ((v: unknown) => void)[] = [];
    answer = () => new Promise((resolve) => pending.push(resolve));
    const s = useAzurePrStore.getState();
    const older = s.loadPullRequests(repoA);
    s.setRepo(repoB);
    s.setRepo(repoA);
    const newer = s.loadPullRequests(repoA);
    pending[1]([pr(2, "active", "new")]);
    await newer;
    answer = () => Promise.resolve();
    pending[0](late instanceof Error ? Promise.reject(late) : late);
    await older;
    const now = useAzurePrStore.getState();
    expect([now.pullRequests.map((p) => p.id), now.error, now.loading]).toEqual([[2], null, false]);
  });

  it("keeps team members per project and loads each once", async () => {
    answer = async (_n, args) => [{ id: `m-${String(args.project)}`, display_name: "M", unique_name: null, image_url: null }];
    const s = useAzurePrStore.getState();
    await s.loadTeamMembers(repoA);
    await s.loadTeamMembers(repoA);
    expect(useAzurePrStore.getState().teamMembers[0].id).toBe("m-A");
    await s.loadTeamMembers(repoB);
    expect(useAzurePrStore.getState().teamMembers[0].id).toBe("m-B");
    await s.loadTeamMembers(repoA);
    expect(useAzurePrStore.getState().teamMembers[0].id).toBe("m-A");
    expect(calls.filter((c) => c.name === "azure_list_team_members")).toHaveLength(2);
  });

  it("completes in place and records a vote only on the open pull request", async () => {
    useAzurePrStore.setState({ pullRequests: [pr(1, "active", "a"), pr(2, "active", "b", [["me", 0]])], currentPr: null });
    answer = async (name) => (name === "azure_complete_pull_request" ? { ...pr(1, "completed", "a") } : true);
    expect(await useAzurePrStore.getState().completePullRequest(repoA, 1, "squash")).toBe(true);
    expect(useAzurePrStore.getState().pullRequests.map((p) => [p.id, p.status])).toEqual([
      [1, "completed"],
      [2, "active"],
    ]);
    expect(await useAzurePrStore.getState().updateVote(repoA, 2, "me", 10)).toBe(true);
    expect(useAzurePrStore.getState().pullRequests[1].reviewers[0].vote).toBe(0);
    useAzurePrStore.getState().setCurrentPr(useAzurePrStore.getState().pullRequests[1]);
    await useAzurePrStore.getState().updateVote(repoA, 2, "me", 10);
    expect(useAzurePrStore.getState().currentPr?.reviewers[0].vote).toBe(10);
    expect(useAzurePrStore.getState().pullRequests[1].reviewers[0].vote).toBe(10);
  });
  it("keeps only the answer to the latest work-item search, and a clear drops one still out", async () => {
    const pending: ((v: unknown) => void)[] = [];
    answer = () => new Promise((r) => pending.push(r));
    const s = useAzurePrStore.getState();
    const first = s.searchWorkItems(repoA, "pa");
    const second = s.searchWorkItems(repoA, "pay");
    pending[1]([{ id: 12, title: "Payments" }]);
    await second;
    pending[0]([{ id: 3, title: "Parser" }]);
    await first;
    expect(useAzurePrStore.getState().workItemResults.map((w) => w.id)).toEqual([12]);
    expect(useAzurePrStore.getState().workItemSearchLoading).toBe(false);

    const third = s.searchWorkItems(repoA, "x");
    s.clearWorkItemResults();
    pending[2]([{ id: 9, title: "Late" }]);
    await third;
    expect(useAzurePrStore.getState().workItemResults).toEqual([]);
    expect(useAzurePrStore.getState().workItemSearchLoading).toBe(false);
  });
});

describe("identity search", () => {
  beforeEach(() => {
    calls.length = 0;
    useAzurePrStore.getState().clearIdentityResults();
  });
  it("keeps the answer of the latest search only, and empties the results on a failure", async () => {
    let release: (v: unknown) => void = () => {};
    answer = (_name, args) =>
      args.query === "slow" ? new Promise((r) => (release = r)) : Promise.resolve([{ id: "i-2", display_name: "Quick" }]);
    const conn = { token: "t", organization: "acme" };
    const slow = useAzurePrStore.getState().searchIdentities(conn, "slow");
    await useAzurePrStore.getState().searchIdentities(conn, "quick");
    release([{ id: "i-1", display_name: "Slow" }]);
    await slow;
    expect(useAzurePrStore.getState().identityResults.map((i) => i.id)).toEqual(["i-2"]);
    expect(calls.map((c) => c.args)).toEqual([
      { token: "t", organization: "acme", query: "slow" },
      { token: "t", organization: "acme", query: "quick" },
    ]);
    answer = () => Promise.reject("TF401444: refused");
    await useAzurePrStore.getState().searchIdentities(conn, "x");
    expect(useAzurePrStore.getState().identityResults).toEqual([]);
    expect(useAzurePrStore.getState().identitySearchLoading).toBe(false);
  });
});
