// Which GitHub repository a remote points at: "https://host/owner/repo(.git)",
// "git@host:owner/repo(.git)" and "ssh://git@host[:port]/owner/repo(.git)". The repository is
// the whole last path segment without ".git", so "user.github.io" stays that name.
export interface GithubRemote {
  host: string;
  owner: string;
  repo: string;
}

export function parseGithubRemote(url: string): GithubRemote | null {
  const text = url.trim();
  let host: string;
  let path: string;
  const scp = /^[^@/\s]+@([^:/\s]+):(.+)$/.exec(text);
  if (scp && !text.includes("://")) {
    host = scp[1];
    path = scp[2];
  } else {
    let parsed: URL;
    try {
      parsed = new URL(text);
    } catch {
      return null;
    }
    if (!["https:", "http:", "ssh:", "git:"].includes(parsed.protocol)) return null;
    host = parsed.host;
    path = parsed.pathname;
  }
  const parts = path.split("/").filter((p) => p.length > 0);
  if (parts.length < 2) return null;
  const owner = parts[parts.length - 2];
  let repo = parts[parts.length - 1];
  if (repo.endsWith(".git")) repo = repo.slice(0, -4);
  if (!owner || !repo) return null;
  return { host: host.toLowerCase(), owner, repo };
}

// The host of an address ("" when it is none), for matching a remote with an Enterprise server.
export function hostOf(url: string | null | undefined): string {
  if (!url) return "";
  try {
    return new URL(url).host.toLowerCase();
  } catch {
    return "";
  }
}

// The remote's repository when it lives on the profile's GitHub: github.com for the public
// service, the integration's own host for an Enterprise server.
export function githubRepoFor(remotes: readonly { name: string; url: string }[], baseUrl: string | null): GithubRemote | null {
  const wanted = baseUrl ? hostOf(baseUrl) : "github.com";
  const ordered = [...remotes].sort((a, b) => (a.name === "origin" ? -1 : b.name === "origin" ? 1 : 0));
  for (const r of ordered) {
    const parsed = parseGithubRemote(r.url);
    if (parsed && (parsed.host === wanted || parsed.host.split(":")[0] === wanted)) return parsed;
  }
  return null;
}
