// Small helpers that the graph's rows, badges and menus share: branch names split into remote and
// base name, the hosting service of a remote, badge colours, ages and dates, the file tree of a
// commit and the placement of pop-up menus.
import type { BranchRef } from "./types";

export const LOCAL_REMOTE = "local";
export const DEFAULT_REMOTE = "origin";
// Remote names that may themselves hold a "/" after them in a branch name, so they are
// recognised before the generic first-segment split.
export const WELL_KNOWN_REMOTES: readonly string[] = ["origin", "upstream", "azure", "github", "gitlab", "bitbucket"];

export interface SplitName {
  remote: string;
  baseName: string;
}

export function splitRemoteBranchName(branch: Pick<BranchRef, "name" | "is_remote">): SplitName {
  const { name } = branch;
  if (!branch.is_remote) return { remote: LOCAL_REMOTE, baseName: name };
  for (const remote of WELL_KNOWN_REMOTES) {
    if (name.startsWith(remote + "/")) return { remote, baseName: name.slice(remote.length + 1) };
  }
  const slash = name.indexOf("/");
  if (slash > 0) return { remote: name.slice(0, slash), baseName: name.slice(slash + 1) };
  return { remote: DEFAULT_REMOTE, baseName: name };
}

export interface BranchOrigin {
  name: string;
  remote: string;
  is_head: boolean;
  is_remote: boolean;
}

export interface GroupedBranch {
  baseName: string;
  origins: BranchOrigin[];
  hasLocal: boolean;
  hasHead: boolean;
}

export function groupBranchesByName(branches: readonly BranchRef[]): GroupedBranch[] {
  const groups = new Map<string, GroupedBranch>();
  for (const branch of branches) {
    const { remote, baseName } = splitRemoteBranchName(branch);
    let group = groups.get(baseName);
    if (!group) {
      group = { baseName, origins: [], hasLocal: false, hasHead: false };
      groups.set(baseName, group);
    }
    group.origins.push({ name: branch.name, remote, is_head: branch.is_head, is_remote: branch.is_remote });
    if (remote === LOCAL_REMOTE) group.hasLocal = true;
    if (branch.is_head) group.hasHead = true;
  }
  for (const group of groups.values()) {
    group.origins.sort((a, b) => {
      if (a.remote === LOCAL_REMOTE && b.remote !== LOCAL_REMOTE) return -1;
      if (b.remote === LOCAL_REMOTE && a.remote !== LOCAL_REMOTE) return 1;
      return a.remote.localeCompare(b.remote);
    });
  }
  return [...groups.values()];
}

export type RemoteService = "github" | "azure" | "other";

const GITHUB_MARKERS = ["github.com", "github.dev"];
const AZURE_MARKERS = ["dev.azure.com", "visualstudio.com", "azure.com"];

export function detectRemoteService(url: string): RemoteService {
  const lower = url.toLowerCase();
  if (GITHUB_MARKERS.some((m) => lower.includes(m))) return "github";
  if (AZURE_MARKERS.some((m) => lower.includes(m))) return "azure";
  return "other";
}

export const LOCAL_BADGE_COLORS: readonly string[] = ["#9ECE6A", "#73DACA"];
export const BADGE_PALETTES: Record<RemoteService, readonly string[]> = {
  github: ["#58A6FF", "#3FB950", "#F78166", "#8957e5"],
  azure: ["#0078D4", "#50E6FF", "#2B88D8", "#83B9F9"],
  other: ["#E0AF68", "#FF9E64", "#7DCFFF", "#BB9AF7"],
};
export const LOCAL_LABEL = "Local";
export const AZURE_LABEL = "Azure DevOps";

export interface RemoteBadge {
  color: string;
  label: string;
  service: RemoteService | "local";
}

export type ServiceMap = ReadonlyMap<string, RemoteService>;

// `counters` counts the badges of each service drawn so far, so that two remotes of one service
// get different colours; the caller keeps one map per drawing pass.
export function remoteBadge(remote: string, services: ServiceMap, counters: Map<string, number>): RemoteBadge {
  if (remote === LOCAL_REMOTE) return { color: LOCAL_BADGE_COLORS[0], label: LOCAL_LABEL, service: "local" };
  let service = services.get(remote);
  if (!service) {
    const lower = remote.toLowerCase();
    if (lower.includes("github")) service = "github";
    else if (lower.includes("azure") || lower.includes("visualstudio")) service = "azure";
    else service = "other";
  }
  const palette = BADGE_PALETTES[service];
  const count = counters.get(service) ?? 0;
  counters.set(service, count + 1);
  const color = palette[count % palette.length];
  const label =
    service === "github" ? `GitHub (${remote})` : service === "azure" ? `${AZURE_LABEL} (${remote})` : remote;
  return { color, label, service };
}

export const JUST_NOW = "just now";

export function formatRelativeTime(seconds: number, nowMs: number = Date.now()): string {
  const age = Math.floor(nowMs / 1000 - seconds);
  if (age < 60) return JUST_NOW;
  const minutes = Math.floor(age / 60);
  if (minutes < 60) return `${minutes}m`;
  const hours = Math.floor(age / 3600);
  if (hours < 24) return `${hours}h`;
  const days = Math.floor(age / 86400);
  if (days < 7) return `${days}d`;
  if (days < 30) return `${Math.floor(days / 7)}w`;
  if (days < 365) return `${Math.floor(days / 30)}mo`;
  return `${Math.floor(days / 365)}y`;
}

export function formatShortDate(seconds: number): string {
  return new Date(seconds * 1000).toLocaleDateString("en", { year: "numeric", month: "short", day: "numeric" });
}

export interface FileTreeNode {
  name: string;
  path: string;
  isFile: boolean;
  status?: string;
  children: Map<string, FileTreeNode>;
}

export function buildFileTree(files: readonly { path: string; status: string }[]): FileTreeNode {
  const root: FileTreeNode = { name: "", path: "", isFile: false, children: new Map() };
  for (const file of files) {
    const parts = file.path.split("/").filter((p) => p !== "");
    let at = root;
    parts.forEach((part, i) => {
      const last = i === parts.length - 1;
      let child = at.children.get(part);
      if (!child) {
        child = { name: part, path: parts.slice(0, i + 1).join("/"), isFile: last, children: new Map() };
        at.children.set(part, child);
      }
      if (last) {
        child.isFile = true;
        child.status = file.status;
      }
      at = child;
    });
  }
  return root;
}

export interface Point {
  x: number;
  y: number;
}

export interface Viewport {
  width: number;
  height: number;
}

function windowViewport(): Viewport {
  if (typeof window === "undefined") return { width: Infinity, height: Infinity };
  return { width: window.innerWidth, height: window.innerHeight };
}

const MENU_MARGIN = 8;

export function clampMenuPosition(
  point: Point,
  width: number,
  height: number,
  viewport: Viewport = windowViewport(),
): Point {
  let { x, y } = point;
  if (x + width > viewport.width) x -= width;
  if (y + height > viewport.height) y -= height;
  x = Math.max(MENU_MARGIN, Math.min(x, viewport.width - MENU_MARGIN - width));
  y = Math.max(MENU_MARGIN, Math.min(y, viewport.height - MENU_MARGIN - height));
  return { x, y };
}

// The most a pop-up placed with its top at `top` may grow downwards before it scrolls inside.
export function popupMaxHeight(top: number, viewport: Viewport = windowViewport()): number {
  return Math.max(0, viewport.height - MENU_MARGIN - top);
}

// Measures the pop-up and moves it so it stays inside the window. It stays where it was put while
// its contents grow (a sub-list opening under the pointer): it scrolls inside instead of moving,
// so the item under the pointer stays under it.
export function placePopup(element: HTMLElement | null, point: Point): void {
  if (!element) return;
  element.style.maxHeight = "";
  const box = element.getBoundingClientRect();
  const at = clampMenuPosition(point, box.width, box.height);
  element.style.left = `${at.x}px`;
  element.style.top = `${at.y}px`;
  element.style.maxHeight = `${popupMaxHeight(at.y)}px`;
  element.style.overflowY = "auto";
}

// Deleting a remote-tracking branch removes our copy of it only; the server keeps its branch.
export function remoteCopyNote(remote: string): string {
  return `This removes the local copy only: the branch stays on ${remote} and returns with the next fetch.`;
}
