// The branch side bar's pure parts: folder groups, the search, names it accepts, remote URL
// conversion and where its drop menu opens.

export interface SidebarBranch {
  name: string;
  is_remote: boolean;
  is_head: boolean;
  upstream: string | null;
  ahead: number;
  behind: number;
}

export interface BranchFolder {
  name: string;
  path: string;
  branches: SidebarBranch[];
  children: BranchFolder[];
  hasHead: boolean;
}

export interface BranchGroups {
  ungrouped: SidebarBranch[];
  folders: BranchFolder[];
}

// A remote branch's name without its remote ("origin/feature/x" -> "feature/x").
export function withoutRemote(name: string): string {
  const cut = name.indexOf("/");
  return cut < 0 ? name : name.slice(cut + 1);
}

export function groupBranchesByFolder(branches: readonly SidebarBranch[], selected: string | null = null): BranchGroups {
  const root: BranchFolder = { name: "", path: "", branches: [], children: [], hasHead: false };
  const ungrouped: SidebarBranch[] = [];
  for (const b of branches) {
    const shown = b.is_remote ? withoutRemote(b.name) : b.name;
    const parts = shown.split("/");
    if (parts.length < 2) {
      ungrouped.push(b);
      continue;
    }
    let folder = root;
    let path = "";
    for (const part of parts.slice(0, -1)) {
      path = path ? `${path}/${part}` : part;
      let next = folder.children.find((f) => f.name === part);
      if (!next) {
        next = { name: part, path, branches: [], children: [], hasHead: false };
        folder.children.push(next);
      }
      folder = next;
    }
    folder.branches.push(b);
  }
  const finish = (f: BranchFolder): boolean => {
    f.children.sort((a, b) => a.name.localeCompare(b.name));
    let marked = f.branches.some((b) => b.is_head || b.name === selected);
    for (const c of f.children) marked = finish(c) || marked;
    f.hasHead = marked;
    return marked;
  };
  finish(root);
  return { ungrouped, folders: root.children };
}

export function folderCount(f: BranchFolder): number {
  return f.branches.length + f.children.reduce((n, c) => n + folderCount(c), 0);
}

export function matchesSearch(text: string, query: string): boolean {
  return query === "" || text.toLowerCase().includes(query.toLowerCase());
}

const RENAME_PATTERN = /^[a-zA-Z0-9_\-/.]+$/;

// The name a rename goes ahead with, or null when it just ends (blank, unchanged, or not a name).
export function renameTarget(oldName: string, typed: string): string | null {
  const name = typed.trim();
  if (name === "" || name === oldName || !RENAME_PATTERN.test(name)) return null;
  return name;
}

// Hosts whose SSH and HTTPS forms convert into each other.
export const CONVERTIBLE_HOSTS: readonly string[] = ["github.com", "gitlab.com", "bitbucket.org"];
export const AZURE_SSH_HOST = "ssh.dev.azure.com";
export const AZURE_HTTPS_HOST = "dev.azure.com";

// The other form of a remote URL (SSH <-> HTTPS), or null when it has none.
export function convertRemoteUrl(url: string): string | null {
  const u = url.trim();
  let m = /^git@ssh\.dev\.azure\.com:v3\/([^/]+)\/([^/]+)\/([^/]+?)\/?$/.exec(u);
  if (m) return `https://${AZURE_HTTPS_HOST}/${m[1]}/${m[2]}/_git/${m[3]}`;
  m = /^https?:\/\/(?:[^@/]+@)?dev\.azure\.com\/([^/]+)\/([^/]+)\/_git\/([^/]+?)\/?$/.exec(u);
  if (m) return `git@${AZURE_SSH_HOST}:v3/${m[1]}/${m[2]}/${m[3]}`;
  m = /^git@([^:]+):([^/]+)\/(.+?)(\.git)?$/.exec(u);
  if (m && CONVERTIBLE_HOSTS.includes(m[1])) return `https://${m[1]}/${m[2]}/${m[3]}.git`;
  m = /^https?:\/\/([^/@]+)\/([^/]+)\/(.+?)(\.git)?\/?$/.exec(u);
  if (m && CONVERTIBLE_HOSTS.includes(m[1])) return `git@${m[1]}:${m[2]}/${m[3]}.git`;
  return null;
}

export function urlKind(url: string): "SSH" | "HTTPS" {
  return /^https?:\/\//.test(url.trim()) ? "HTTPS" : "SSH";
}

// The side bar's drop menu keeps this much room from the window's right and bottom edges.
export const SIDEBAR_DROP_ROOM = { right: 220, bottom: 120 } as const;

export function sidebarDropPosition(pointer: { x: number; y: number }, viewport: { width: number; height: number }) {
  return {
    x: Math.max(0, Math.min(pointer.x, viewport.width - SIDEBAR_DROP_ROOM.right)),
    y: Math.max(0, Math.min(pointer.y, viewport.height - SIDEBAR_DROP_ROOM.bottom)),
  };
}

// Where the pull after a checkout comes from: the upstream's remote, else a remote whose name
// starts the branch name (the branch then without it), else the first remote; null without any.
export async function sidebarPullTarget(
  branch: string,
  remotes: readonly { name: string }[],
  upstreamRemote: (b: string) => Promise<string | null>,
): Promise<{ branch: string; remote: string } | null> {
  const own = await upstreamRemote(branch).catch(() => null);
  if (own) return { branch, remote: own };
  const prefixed = remotes.find((r) => branch.startsWith(`${r.name}/`));
  if (prefixed) {
    const short = branch.slice(prefixed.name.length + 1);
    const again = await upstreamRemote(short).catch(() => null);
    return { branch: short, remote: again ?? prefixed.name };
  }
  return remotes.length > 0 ? { branch, remote: remotes[0].name } : null;
}

export const VIEW_MODE_KEY = "sarovel_branch_view_mode";
export type ViewMode = "tree" | "accordion";

// The stored "accordion" selects the accordion; anything else, or nothing, the tree.
export function viewModeOf(stored: string | null): ViewMode {
  return stored === "accordion" ? "accordion" : "tree";
}
