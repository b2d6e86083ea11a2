import { createElement } from "react";
import { renderToString } from "react-dom/server";
import { beforeEach, describe, expect, it, vi } from "vitest";

const calls: { name: string; args: Record<string, unknown> }[] = [];
let answers: Record<string, unknown> = {};
vi.mock("../../core/client", () => ({
  invokeCommand: async (name: string, args: Record<string, unknown>) => {
    calls.push({ name, args });
    if (!(name in answers)) throw new Error(`unexpected ${name}`);
    const answer = answers[name];
    return typeof answer === "function" ? answer(args) : answer;
  },
  commandErrorMessage: (e: unknown) => String(e),
}));

import { cloneTabs, loadFilters, loadRepos, matchRepos, NO_ORGANIZATION, type SourceRepo } from "./cloneSources";
import { SourceView } from "./ServiceSource";

const profile = { id: "prof-1", has_azure_token: true, azure_organization: "acme" };

beforeEach(() => {
  calls.length = 0;
  answers = {};
});

describe("cloneTabs", () => {
  it.each([
    [null, ["url"]],
    [{ id: "p" }, ["url"]],
    [{ id: "p", has_bitbucket_token: true, has_github_token: true, has_gitlab_token: true, has_azure_token: true }, ["github", "azure", "gitlab", "bitbucket", "url"]],
    [{ id: "p", has_gitlab_token: true, has_azure_token: true }, ["azure", "gitlab", "url"]],
  ])("%j", (p, want) => expect(cloneTabs(p)).toEqual(want));
});

describe("loadRepos", () => {
  it.each([
    {
      what: "GitLab: HTTPS address, else SSH; the default branch shown",
      service: "gitlab" as const,
      filter: "",
      answers: {
        gitlab_list_projects: [
          { id: 1, name: "web", path_with_namespace: "g/web", http_url_to_repo: "https://gitlab.example/g/web.git", ssh_url_to_repo: "git@gitlab.example:g/web.git", default_branch: "main", visibility: "private" },
          { id: 2, name: "ops", path_with_namespace: "g/ops", http_url_to_repo: "", ssh_url_to_repo: "git@gitlab.example:g/ops.git", default_branch: "trunk" },
        ],
      },
      calls: [["gitlab_list_projects", { profileId: "prof-1", page: 1, perPage: 100 }]],
      want: [
        ["web", "https://gitlab.example/g/web.git", "main", true],
        ["ops", "git@gitlab.example:g/ops.git", "trunk", false],
      ],
    },
    {
      what: "Bitbucket: every workspace, HTTPS clone address, else SSH",
      service: "bitbucket" as const,
      filter: "__all__",
      answers: {
        bitbucket_list_workspace_repos: [
          { uuid: "{1}", name: "api", full_name: "team/api", clone_https: "https://bitbucket.example/team/api.git", clone_ssh: "git@bitbucket.example:team/api.git", is_private: true },
          { uuid: "{2}", name: "docs", full_name: "team/docs", clone_https: null, clone_ssh: "git@bitbucket.example:team/docs.git" },
        ],
      },
      calls: [["bitbucket_list_workspace_repos", { profileId: "prof-1", workspace: "__all__" }]],
      want: [
        ["api", "https://bitbucket.example/team/api.git", null, true],
        ["docs", "git@bitbucket.example:team/docs.git", null, false],
      ],
    },
    {
      what: "Bitbucket: one workspace by its slug",
      service: "bitbucket" as const,
      filter: "team",
      answers: { bitbucket_list_workspace_repos: [] },
      calls: [["bitbucket_list_workspace_repos", { profileId: "prof-1", workspace: "team" }]],
      want: [],
    },
    {
      what: "GitHub: an organisation's repositories",
      service: "github" as const,
      filter: "acme",
      answers: { github_list_org_repos: [{ id: 5, name: "app", full_name: "acme/app", clone_url: "https://github.example/acme/app.git", fork: true, language: "C++" }] },
      calls: [["github_list_org_repos", { profileId: "prof-1", org: "acme", perPage: 100 }]],
      want: [["app", "https://github.example/acme/app.git", null, false]],
    },
    {
      what: "Azure DevOps: the profile's PAT and organisation, every project",
      service: "azure" as const,
      filter: "all",
      answers: { get_azure_token: "pat-1", get_azure_repos: [{ id: "r1", name: "Contoso.Web", project_name: "My Project", remote_url: "https://dev.azure.com/acme/My%20Project/_git/Contoso.Web" }] },
      calls: [
        ["get_azure_token", { profileId: "prof-1" }],
        ["get_azure_repos", { token: "pat-1", organization: "acme", project: null }],
      ],
      want: [["Contoso.Web", "https://dev.azure.com/acme/My%20Project/_git/Contoso.Web", "My Project", false]],
    },
  ])("$what", async ({ service, filter, answers: a, calls: want, want: repos }) => {
    answers = a;
    const got = await loadRepos(service, { ...profile, id: "prof-1" }, filter);
    expect(calls.map((c) => [c.name, c.args])).toEqual(want);
    expect(got.map((r) => [r.name, r.url, r.detail, r.isPrivate])).toEqual(repos);
  });

  it.each([
    [250, 3, 250],
    [200, 3, 200],
    [1500, 10, 1000],
  ])("GitLab: %i projects are read page by page (%i pages), %i kept", async (total, pages, kept) => {
    answers = {
      gitlab_list_projects: ({ page, perPage }: { page: number; perPage: number }) =>
        Array.from({ length: Math.max(0, Math.min(perPage, total - (page - 1) * perPage)) }, (_, i) => ({
          id: (page - 1) * perPage + i,
          name: `p${(page - 1) * perPage + i}`,
          path_with_namespace: `g/p${i}`,
          http_url_to_repo: `https://gitlab.example/g/p${i}.git`,
        })),
    };
    const got = await loadRepos("gitlab", { ...profile, id: "prof-1" }, "");
    expect(calls.map((c) => c.args.page)).toEqual(Array.from({ length: pages }, (_, i) => i + 1));
    expect(got.length).toBe(kept);
    expect(new Set(got.map((r) => r.name)).size).toBe(kept);
  });

  it("asks nothing of Azure DevOps without an organisation, and stops without a token", async () => {
    await expect(loadRepos("azure", { id: "p", has_azure_token: true, azure_organization: " " }, "all")).rejects.toThrow(NO_ORGANIZATION);
    expect(calls).toEqual([]);
    answers = { get_azure_token: null };
    await expect(loadFilters("azure", profile)).rejects.toThrow("Azure DevOps token not configured");
    expect(calls.map((c) => c.name)).toEqual(["get_azure_token"]);
  });
});

describe("loadFilters", () => {
  it.each([
    ["github" as const, { github_list_orgs: [{ login: "acme" }] }, ["personal", "acme"]],
    ["azure" as const, { get_azure_token: "pat-1", get_azure_projects: [{ name: "My Project" }] }, ["all", "My Project"]],
    // A list cut at its bound says so in a line that cannot be chosen.
    ["azure" as const, { get_azure_token: "pat-1", get_azure_projects: [{ name: "My Project", list_cut: true }] }, ["all", "My Project", "__cut__"]],
    ["bitbucket" as const, { bitbucket_list_workspaces: [{ slug: "team", name: "The Team" }] }, ["__all__", "team"]],
    ["gitlab" as const, {}, []],
  ])("%s", async (service, a, want) => {
    answers = a;
    expect((await loadFilters(service, profile)).map((f) => f.value)).toEqual(want);
  });
});

const row = (name: string, extra: Partial<SourceRepo> = {}): SourceRepo => ({
  key: name,
  name,
  description: null,
  url: `https://example.com/${name}.git`,
  isPrivate: false,
  fork: false,
  language: null,
  detail: null,
  ...extra,
});

describe("the list", () => {
  const repos = [row("Frontend", { description: "The WEB page" }), row("api"), row("docs", { description: "handbook" })];

  it("matches name and description without regard to case", () => {
    expect(matchRepos(repos, "web").map((r) => r.name)).toEqual(["Frontend"]);
    expect(matchRepos(repos, " API ").map((r) => r.name)).toEqual(["api"]);
    expect(matchRepos(repos, "").length).toBe(3);
  });

  const view = (over: Partial<Parameters<typeof SourceView>[0]>) =>
    renderToString(
      createElement(SourceView, {
        service: "gitlab",
        filters: [],
        filter: "",
        onFilter: () => {},
        query: "",
        onQuery: () => {},
        repos,
        error: null,
        picked: null,
        onPick: () => {},
        ...over,
      }),
    );

  it.each([
    ["loading", { repos: null }, "Loading repositories..."],
    ["GitLab without a match", { query: "zz" }, "No projects found matching &quot;zz&quot;"],
    ["another service without a match", { service: "bitbucket" as const, query: "zz" }, "No repositories found matching &quot;zz&quot;"],
    ["an error", { repos: [], error: "Status 401 Unauthorized" }, "Status 401 Unauthorized"],
  ])("%s", (_what, over, text) => expect(view(over)).toContain(text));

  // GitHub's and GitLab's lists are read whole up to 1,000 repositories; a list that long may
  // have been cut.
  it.each([
    ["GitHub at its limit", "github" as const, 1000, "GitHub"],
    ["GitHub below it", "github" as const, 999, null],
    ["GitLab at its limit", "gitlab" as const, 1000, "GitLab"],
    ["a service without a known limit", "bitbucket" as const, 1000, null],
  ])("%s", (_what, service, count, noted) => {
    const many = Array.from({ length: count }, (_, i) => row(`repo-${i}`));
    const html = view({ service, repos: many });
    if (noted) expect(html).toContain(`Showing the first 1,000 repositories; ${noted} may have more.`);
    expect(html.includes('data-testid="list-cut-note"')).toBe(noted !== null);
  });

  it("shows a row's lock, fork badge, language and detail, and the picked one", () => {
    const html = view({
      service: "github",
      filters: [{ value: "personal", label: "Personal account" }],
      repos: [row("app", { isPrivate: true, fork: true, language: "C++", detail: "main" }), row("other")],
      picked: row("app"),
    });
    expect(html).toContain('aria-label="Private"');
    expect(html).toContain(">Fork<");
    expect(html).toContain(">C++<");
    expect(html).toContain(">main<");
    expect(html).toContain('aria-label="Owner"');
    expect(html.match(/aria-selected="true"/g)).toHaveLength(1);
    expect(view({ query: "x" })).toContain('aria-label="Clear search"');
  });
});
