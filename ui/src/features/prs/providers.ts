// Which hosting services a repository's remotes point at, one entry per service in the order of
// the remotes. A self-hosted server counts by the host of the profile's integration: GitHub
// Enterprise by its GitHub base URL, a GitLab server by its GitLab base URL (such a server need
// not have "gitlab" in its name).
import { hostOf } from "../github/remote";

export type ProviderId = "github" | "azure" | "gitlab" | "bitbucket";

export const PROVIDER_LABELS: Record<ProviderId, string> = {
  github: "GitHub",
  azure: "Azure DevOps",
  gitlab: "GitLab",
  bitbucket: "Bitbucket",
};

export interface RemoteRecord {
  name: string;
  url: string;
  fetch_url?: string | null;
  push_url?: string | null;
}

export interface DetectedProvider {
  provider: ProviderId;
  remote: RemoteRecord;
  url: string;
}

export interface ProviderBases {
  githubBaseUrl: string | null;
  gitlabBaseUrl: string | null;
}

export function remoteUrlOf(r: RemoteRecord): string {
  return r.url || r.push_url || r.fetch_url || "";
}

// The host name of a remote in any of git's forms, lower-cased and without port or user.
export function remoteHostName(url: string): string {
  const text = url.trim();
  const scp = /^[^@/\s]+@([^:/\s]+):/.exec(text);
  if (scp && !text.includes("://")) return scp[1].toLowerCase();
  try {
    return new URL(text).hostname.toLowerCase();
  } catch {
    return "";
  }
}

const baseHostName = (base: string | null) => hostOf(base).split(":")[0];
const AZURE_MARKERS = ["dev.azure.com", "visualstudio.com"];

function providerOf(url: string, bases: ProviderBases): ProviderId | null {
  const host = remoteHostName(url);
  if (!host) return null;
  const githubHost = baseHostName(bases.githubBaseUrl);
  if (host === "github.com" || (githubHost && host === githubHost)) return "github";
  if (AZURE_MARKERS.some((m) => host === m || host.endsWith(`.${m}`))) return "azure";
  const gitlabHost = baseHostName(bases.gitlabBaseUrl);
  if (host.includes("gitlab") || (gitlabHost && host === gitlabHost)) return "gitlab";
  if (host === "bitbucket.org") return "bitbucket";
  return null;
}

export function detectProviders(remotes: readonly RemoteRecord[], bases: ProviderBases): DetectedProvider[] {
  const found: DetectedProvider[] = [];
  for (const remote of remotes) {
    const url = remoteUrlOf(remote);
    if (!url) continue;
    const provider = providerOf(url, bases);
    if (provider && !found.some((f) => f.provider === provider)) found.push({ provider, remote, url });
  }
  return found;
}

// The tab to show after the list changed: the chosen one while it is still there.
export function keptSelection(selected: ProviderId | null, found: readonly DetectedProvider[]): ProviderId | null {
  if (selected && found.some((f) => f.provider === selected)) return selected;
  return found[0]?.provider ?? null;
}
