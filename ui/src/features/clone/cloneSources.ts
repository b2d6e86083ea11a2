// Where the clone dialog finds repositories: the services the profile is connected to, each
// listed through its own commands, in one shape for the dialog's list.
import { invokeCommand } from "../../core/client";

export type CloneService = "github" | "azure" | "gitlab" | "bitbucket";
export type CloneTab = CloneService | "url";

export interface ServiceProfile {
  id: string;
  has_github_token?: boolean;
  has_azure_token?: boolean;
  azure_organization?: string | null;
  has_gitlab_token?: boolean;
  has_bitbucket_token?: boolean;
}

export interface SourceRepo {
  key: string;
  name: string;
  description: string | null;
  url: string;
  isPrivate: boolean;
  fork: boolean;
  language: string | null;
  // GitLab's default branch, Azure DevOps's project
  detail: string | null;
  // on the last repository of a list the service holds more of than were read
  listCut?: boolean;
}

export interface SourceFilter {
  value: string;
  label: string;
  // A line that says something about the list and cannot be chosen.
  disabled?: boolean;
}

export const SERVICES: { id: CloneService; label: string; connected: (p: ServiceProfile) => boolean }[] = [
  { id: "github", label: "GitHub", connected: (p) => !!p.has_github_token },
  { id: "azure", label: "Azure DevOps", connected: (p) => !!p.has_azure_token },
  { id: "gitlab", label: "GitLab", connected: (p) => !!p.has_gitlab_token },
  { id: "bitbucket", label: "Bitbucket", connected: (p) => !!p.has_bitbucket_token },
];

// The connected services in their fixed order, then the URL tab, which is always there.
export function cloneTabs(profile: ServiceProfile | null): CloneTab[] {
  const services = profile ? SERVICES.filter((s) => s.connected(profile)).map((s) => s.id) : [];
  return [...services, "url"];
}

// How many repositories a service's list holds at most: a list of that many may go on.
export const LIST_LIMITS: Partial<Record<CloneService, number>> = { github: 1000, gitlab: 1000 };

export const PERSONAL = "personal";
export const ALL_PROJECTS = "all";
export const ALL_WORKSPACES = "__all__";
const PAGE = 100;

// The filter a service's list starts with; GitLab has none.
export const DEFAULT_FILTER: Record<CloneService, string> = {
  github: PERSONAL,
  azure: ALL_PROJECTS,
  gitlab: "",
  bitbucket: ALL_WORKSPACES,
};

export const NO_ORGANIZATION = "The Azure DevOps account has no organisation: set it under Profiles → Accounts";

interface GithubRepository {
  id: number;
  name: string;
  full_name: string;
  description?: string | null;
  clone_url: string;
  private?: boolean;
  fork?: boolean;
  language?: string | null;
}
interface AzureRepo {
  id: string;
  name: string;
  project_name: string;
  remote_url: string;
}
interface GitlabProject {
  id: number;
  name: string;
  path_with_namespace: string;
  description?: string | null;
  http_url_to_repo?: string | null;
  ssh_url_to_repo?: string | null;
  default_branch?: string | null;
  visibility?: string | null;
}
interface BitbucketRepository {
  uuid: string;
  name: string;
  full_name: string;
  description?: string | null;
  clone_https?: string | null;
  clone_ssh?: string | null;
  is_private?: boolean;
  list_cut?: boolean;
}

const repo = (r: Partial<SourceRepo> & Pick<SourceRepo, "key" | "name" | "url">): SourceRepo => ({
  description: null,
  isPrivate: false,
  fork: false,
  language: null,
  detail: null,
  ...r,
});

// The PAT stays in this call: it is read for the one listing and kept nowhere.
async function withAzure<T>(profile: ServiceProfile, use: (token: string, organization: string) => Promise<T>): Promise<T> {
  const organization = profile.azure_organization?.trim();
  if (!organization) throw new Error(NO_ORGANIZATION);
  const token = await invokeCommand<string | null>("get_azure_token", { profileId: profile.id });
  if (!token) throw new Error("Azure DevOps token not configured");
  return use(token, organization);
}

export async function loadFilters(service: CloneService, profile: ServiceProfile): Promise<SourceFilter[]> {
  switch (service) {
    case "github": {
      const orgs = await invokeCommand<{ login: string }[]>("github_list_orgs", { profileId: profile.id });
      return [{ value: PERSONAL, label: "Personal account" }, ...orgs.map((o) => ({ value: o.login, label: o.login }))];
    }
    case "azure": {
      const projects = await withAzure(profile, (token, organization) =>
        invokeCommand<{ name: string; list_cut?: true }[]>("get_azure_projects", { token, organization }),
      );
      const cut: SourceFilter[] = projects.some((p) => p.list_cut) ? [{ value: "__cut__", label: "Only the first 1,000 projects are listed", disabled: true }] : [];
      return [{ value: ALL_PROJECTS, label: "All projects" }, ...projects.map((p) => ({ value: p.name, label: p.name })), ...cut];
    }
    case "bitbucket": {
      const spaces = await invokeCommand<{ slug: string; name: string }[]>("bitbucket_list_workspaces", { profileId: profile.id });
      return [{ value: ALL_WORKSPACES, label: "All workspaces" }, ...spaces.map((w) => ({ value: w.slug, label: w.name || w.slug }))];
    }
    case "gitlab":
      return [];
  }
}

export async function loadRepos(service: CloneService, profile: ServiceProfile, filter: string): Promise<SourceRepo[]> {
  switch (service) {
    case "github": {
      const list =
        filter === PERSONAL
          ? await invokeCommand<GithubRepository[]>("github_list_repos", { profileId: profile.id, perPage: PAGE })
          : await invokeCommand<GithubRepository[]>("github_list_org_repos", { profileId: profile.id, org: filter, perPage: PAGE });
      return list.map((r) =>
        repo({
          key: String(r.id),
          name: r.name,
          description: r.description ?? null,
          url: r.clone_url,
          isPrivate: !!r.private,
          fork: !!r.fork,
          language: r.language ?? null,
        }),
      );
    }
    case "azure": {
      const list = await withAzure(profile, (token, organization) =>
        invokeCommand<AzureRepo[]>("get_azure_repos", { token, organization, project: filter === ALL_PROJECTS ? null : filter }),
      );
      return list.map((r) => repo({ key: r.id, name: r.name, url: r.remote_url, detail: r.project_name || null }));
    }
    case "gitlab": {
      // GitLab answers page by page: the pages are read until one comes back short, up to the
      // list's bound, so the dialog's list is the account's whole list.
      const list: GitlabProject[] = [];
      const bound = LIST_LIMITS.gitlab ?? PAGE;
      for (let page = 1; list.length < bound; page += 1) {
        const got = await invokeCommand<GitlabProject[]>("gitlab_list_projects", { profileId: profile.id, page, perPage: PAGE });
        list.push(...got.slice(0, bound - list.length));
        if (got.length < PAGE) break;
      }
      return list.map((p) =>
        repo({
          key: String(p.id),
          name: p.name,
          description: p.description ?? null,
          url: p.http_url_to_repo || p.ssh_url_to_repo || "",
          isPrivate: p.visibility === "private",
          detail: p.default_branch ?? null,
        }),
      );
    }
    case "bitbucket": {
      const list = await invokeCommand<BitbucketRepository[]>("bitbucket_list_workspace_repos", { profileId: profile.id, workspace: filter });
      return list.map((r) =>
        repo({
          key: r.uuid || r.full_name,
          name: r.name,
          description: r.description ?? null,
          url: r.clone_https || r.clone_ssh || "",
          isPrivate: !!r.is_private,
          ...(r.list_cut ? { listCut: true } : {}),
        }),
      );
    }
  }
}

// The note under a list that may not be the service's whole list: either the dialog read it up to
// the service's bound, or the service said it stopped short.
export function listCutNote(service: CloneService, label: string, repos: SourceRepo[] | null): string | null {
  if (repos === null) return null;
  const limit = LIST_LIMITS[service];
  if (limit !== undefined && repos.length >= limit) return `Showing the first ${limit.toLocaleString("en")} repositories; ${label} may have more.`;
  if (repos.some((r) => r.listCut)) return "Only the first 1,000 repositories are listed.";
  return null;
}

// Case-insensitive on the name and the description.
export function matchRepos(repos: SourceRepo[], query: string): SourceRepo[] {
  const q = query.trim().toLocaleLowerCase();
  if (!q) return repos;
  return repos.filter((r) => r.name.toLocaleLowerCase().includes(q) || (r.description ?? "").toLocaleLowerCase().includes(q));
}

export function noMatchText(service: CloneService, query: string): string {
  if (!query.trim()) return service === "gitlab" ? "No projects" : "No repositories";
  return `${service === "gitlab" ? "No projects found matching" : "No repositories found matching"} "${query.trim()}"`;
}
