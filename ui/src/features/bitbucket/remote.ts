// Which Bitbucket Cloud repository a remote points at: "git@bitbucket.org:workspace/slug(.git)",
// "ssh://git@bitbucket.org/workspace/slug(.git)" and "http(s)://[user@]bitbucket.org/workspace/
// slug(.git)". Workspace and slug come back percent-decoded; the back end encodes each again as
// one path segment, so a decoded "/" cannot reach another route.
export interface BitbucketRemote {
  workspace: string;
  repoSlug: string;
}

// workspace, then slug with an optional ".git" and trailing slash
const SCP = /^git@bitbucket\.org:([^/?#\s]+)\/([^/?#\s]+?)(?:\.git)?\/?$/i;
const SSH = /^ssh:\/\/git@bitbucket\.org(?::22)?\/([^/?#\s]+)\/([^/?#\s]+?)(?:\.git)?\/?$/i;
const WEB = /^https?:\/\/(?:[^@/\s]+@)?bitbucket\.org(?::443)?\/([^/?#\s]+)\/([^/?#\s]+?)(?:\.git)?\/?$/i;

function decode(s: string): string | null {
  try {
    const d = decodeURIComponent(s);
    return d.trim() === "" ? null : d;
  } catch {
    return null;
  }
}

export function parseBitbucketRemote(url: string): BitbucketRemote | null {
  const text = url.trim();
  for (const form of [SCP, SSH, WEB]) {
    const m = form.exec(text);
    if (!m) continue;
    const workspace = decode(m[1]);
    const repoSlug = decode(m[2]);
    return workspace && repoSlug ? { workspace, repoSlug } : null;
  }
  return null;
}
