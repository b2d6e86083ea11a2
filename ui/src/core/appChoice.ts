// Pure rules of the application store: which profile, collection and repository are chosen,
// how tabs are ordered and when a new status is worth a re-render.
import { changeSummary, countOf } from "./counts";
import type { BranchList, Collection, Profile, RepoStatus, Repository } from "./types";

export const LAST_PROFILE_KEY = "sarovel_last_active_profile";
export const LAST_REPO_PREFIX = "sarovel_last_repo_";
export const LAST_COLLECTION_PREFIX = "sarovel_last_collection_";
export const HIDDEN_BRANCHES_PREFIX = "sarovel_hidden_branches_";

export function chooseProfile(profiles: Profile[], storedId: string | null): Profile | null {
  return (
    (storedId !== null ? profiles.find((p) => p.id === storedId) : undefined) ??
    profiles.find((p) => p.is_default) ??
    profiles[0] ??
    null
  );
}

export function chooseCollection(
  collections: Collection[],
  storedId: string | null,
  defaultCollection: Collection | null,
): Collection | null {
  const stored = storedId !== null ? collections.find((c) => c.id === storedId) : undefined;
  if (stored) return stored;
  if (defaultCollection) return collections.find((c) => c.id === defaultCollection.id) ?? defaultCollection;
  return null;
}

export function chooseRepository(repos: Repository[], storedId: string | null): Repository | null {
  return (storedId !== null ? repos.find((r) => r.id === storedId) : undefined) ?? repos[0] ?? null;
}

export function sortByTabOrder<T extends { tab_order: number }>(rows: T[]): T[] {
  return rows
    .map((row, i) => ({ row, i }))
    .sort((a, b) => a.row.tab_order - b.row.tab_order || a.i - b.i)
    .map((x) => x.row);
}

export type TabOrder = [string, number];

// Tabs named in `orders` take their new position; the others keep their stored `tab_order`.
export function applyTabOrders(tabs: Repository[], orders: TabOrder[]): Repository[] {
  const next = new Map(orders);
  return sortByTabOrder(tabs.map((t) => (next.has(t.id) ? { ...t, tab_order: next.get(t.id)! } : t)));
}

// The pairs for every open tab after the tab at `index` swapped places with its neighbour.
export function swapTabOrders(tabs: { id: string }[], index: number, direction: -1 | 1): TabOrder[] | null {
  const target = index + direction;
  if (index < 0 || index >= tabs.length || target < 0 || target >= tabs.length) return null;
  const ids = tabs.map((t) => t.id);
  [ids[index], ids[target]] = [ids[target], ids[index]];
  return ids.map((id, i) => [id, i]);
}

export function swapIds(ids: string[], index: number, direction: -1 | 1): string[] | null {
  const target = index + direction;
  if (index < 0 || index >= ids.length || target < 0 || target >= ids.length) return null;
  const out = [...ids];
  [out[index], out[target]] = [out[target], out[index]];
  return out;
}

function sameFiles(a: RepoStatus["staged_files"], b: RepoStatus["staged_files"]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i].path !== b[i].path || a[i].status !== b[i].status) return false;
  return true;
}

export function statusChanged(oldStatus: RepoStatus | null | undefined, newStatus: RepoStatus | null | undefined): boolean {
  if (!oldStatus || !newStatus) return true;
  if (
    oldStatus.has_changes !== newStatus.has_changes ||
    oldStatus.staged_count !== newStatus.staged_count ||
    oldStatus.unstaged_count !== newStatus.unstaged_count ||
    oldStatus.untracked_count !== newStatus.untracked_count
  )
    return true;
  const a = oldStatus.merge_state ?? null;
  const b = newStatus.merge_state ?? null;
  if ((a === null) !== (b === null)) return true;
  if (a && b) {
    if (
      a.is_merging !== b.is_merging ||
      a.is_rebasing !== b.is_rebasing ||
      a.is_cherry_picking !== b.is_cherry_picking ||
      a.is_reverting !== b.is_reverting ||
      (a.conflicted_files?.length ?? 0) !== (b.conflicted_files?.length ?? 0)
    )
      return true;
  }
  return !sameFiles(oldStatus.staged_files, newStatus.staged_files) || !sameFiles(oldStatus.unstaged_files, newStatus.unstaged_files);
}

export function changedFileCount(status: RepoStatus | null | undefined): number {
  return changeSummary(status).total;
}

export type ChipState = "clean" | "unpushed" | "uncommitted" | "conflict" | "behind" | "unknown";

export function headBranch(branches: BranchList | null | undefined) {
  return branches?.local.find((b) => b.is_head) ?? null;
}

// The checked-out branch's name, "" on a detached HEAD or before the branches are read.
export function currentBranchName(branches: BranchList | null | undefined): string {
  return branches?.current ?? headBranch(branches)?.name ?? "";
}

export function chipState(isCurrent: boolean, status: RepoStatus | null, branches: BranchList | null): ChipState {
  if (!isCurrent || !status) return "unknown";
  if ((status.merge_state?.conflicted_files?.length ?? 0) > 0) return "conflict";
  if (status.has_changes) return "uncommitted";
  const head = headBranch(branches);
  if (head && !head.upstream) return "unpushed";
  if (head && head.ahead > 0) return "unpushed";
  if (head && head.behind > 0) return "behind";
  return "clean";
}

// A branch without an upstream has no ahead or behind to show: its counts are not zero, they are
// unknown. With a remote to push to it is "not pushed yet"; without one, it has "no upstream".
export function upstreamlessText(branches: BranchList | null | undefined): string | null {
  const head = headBranch(branches);
  if (!head || head.upstream) return null;
  return (branches?.remote.length ?? 0) > 0 ? "not pushed yet" : "no upstream";
}

// The names a remote's default branch may have, most likely first: the one its HEAD names, then
// the usual two.
export function defaultBranchCandidates(remote: string): string[] {
  return [`${remote}/HEAD`, `${remote}/main`, `${remote}/master`];
}

// The remote a branch without an upstream would be counted against: origin when it has branches
// here, else the remote of the first remote-tracking branch.
export function countingRemote(branches: BranchList | null | undefined): string | null {
  const names = branches?.remote.map((b) => b.name) ?? [];
  if (names.some((n) => n.startsWith("origin/"))) return "origin";
  const first = names.find((n) => n.includes("/"));
  return first ? first.slice(0, first.indexOf("/")) : null;
}

// `notPushed`: the commits of a branch without an upstream that the remote's default branch
// lacks, when they were counted.
export function chipDetail(status: RepoStatus | null, branches: BranchList | null, notPushed: number | null = null): string {
  const parts: string[] = [];
  const conflicts = status?.merge_state?.conflicted_files?.length ?? 0;
  if (conflicts > 0) parts.push(countOf(conflicts, "conflict"));
  const head = headBranch(branches);
  const upstreamless = upstreamlessText(branches);
  if (upstreamless) parts.push(upstreamless === "not pushed yet" && notPushed !== null ? `${upstreamless} +${notPushed}` : upstreamless);
  else if (head && head.ahead > 0) parts.push(`+${head.ahead}`);
  if (!upstreamless && head && head.behind > 0) parts.push(`-${head.behind}`);
  return parts.length ? parts.join(" ") : "up to date";
}
