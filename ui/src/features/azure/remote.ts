// Where an Azure DevOps remote points: organisation, project and repository, percent-decoded.
// The repository keeps its whole last segment (only ".git" is dropped): "Contoso.Web" and
// "Contoso" may be two repositories.
export interface AzureRemote {
  organization: string;
  project: string;
  repository: string;
}

function decode(s: string): string | null {
  try {
    return decodeURIComponent(s);
  } catch {
    return null;
  }
}

function built(org: string, project: string, repo: string): AzureRemote | null {
  const organization = decode(org);
  const p = decode(project);
  const repository = decode(repo.replace(/\.git$/, ""));
  if (!organization || !p || !repository) return null;
  return { organization, project: p, repository };
}

export function parseAzureRemote(url: string): AzureRemote | null {
  const https = /^https?:\/\/(?:[^@/]+@)?dev\.azure\.com\/([^/]+)\/([^/]+)\/_git\/([^/?#]+)\/?$/.exec(url);
  if (https) return built(https[1], https[2], https[3]);
  const ssh = /^(?:ssh:\/\/)?git@ssh\.dev\.azure\.com[:/]v3\/([^/]+)\/([^/]+)\/([^/?#]+)\/?$/.exec(url);
  if (ssh) return built(ssh[1], ssh[2], ssh[3]);
  const old = /^https?:\/\/(?:[^@/]+@)?([^./]+)\.visualstudio\.com\/(?:DefaultCollection\/)?([^/]+)\/_git\/([^/?#]+)\/?$/.exec(url);
  if (old) return built(old[1], old[2], old[3]);
  return null;
}
