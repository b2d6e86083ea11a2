// Which GitLab project a remote points at ("grp/sub/app"): on the profile's self-hosted server
// when it has one, else (and besides) on the public service. A self-hosted base may carry a port
// and a path ("https://git.acme.corp/code"); its HTTPS remotes carry both, its SSH remotes only
// the host name.
export const PUBLIC_GITLAB_HOST = "gitlab.com";

const escape = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

// "https://git.acme.corp/code/" → "git.acme.corp/code"
export function strippedBase(baseUrl: string): string {
  return baseUrl.trim().replace(/^https?:\/\//i, "").replace(/\/+$/, "");
}

function project(path: string): string | null {
  const clean = path.replace(/\/+$/, "").replace(/\.git$/, "");
  const parts = clean.split("/");
  if (parts.length < 2 || parts.some((p) => !p || p === "." || p === "..")) return null;
  return clean;
}

export function parseGitlabRemote(url: string, baseUrl?: string | null): string | null {
  const text = url.trim();
  const hosts = baseUrl && strippedBase(baseUrl) ? [strippedBase(baseUrl), PUBLIC_GITLAB_HOST] : [PUBLIC_GITLAB_HOST];
  for (const host of hosts) {
    const name = escape(host.split("/")[0].split(":")[0]);
    const ssh =
      new RegExp(`^[^@/\\s]+@${name}:([^\\s]+)$`, "i").exec(text) ??
      new RegExp(`^ssh://[^@/\\s]+@${name}(?::\\d+)?/([^\\s]+)$`, "i").exec(text);
    const https = new RegExp(`^https?://(?:[^@/\\s]+@)?${escape(host)}/([^\\s?#]+)$`, "i").exec(text);
    for (const m of [ssh, https]) {
      const found = m && project(m[1]);
      if (found) return found;
    }
  }
  return null;
}
