// Record shape and pure helpers of the repository overview (the dashboard of many repositories).

export interface RepoStatusSummary {
  repo_id: string;
  repo_name: string;
  repo_path: string;
  current_branch: string | null;
  has_changes: boolean;
  staged_count: number;
  unstaged_count: number;
  untracked_count: number;
  ahead: number;
  behind: number;
  has_conflicts: boolean;
  conflict_count: number;
  is_merging: boolean;
  is_rebasing: boolean;
  last_commit_message: string | null;
  last_commit_timestamp: number | null;
  status_type: string;
  accessible: boolean;
}

export type StatusKind = "conflict" | "uncommitted" | "unpushed" | "diverged" | "behind" | "clean" | "unknown" | "inaccessible";

export const REPO_STATUS_ORDER: Record<string, number> = {
  conflict: 0,
  uncommitted: 1,
  unpushed: 2,
  diverged: 3,
  behind: 4,
  clean: 5,
  unknown: 6,
  inaccessible: 7,
};

export function changeCount(s: RepoStatusSummary): number {
  return s.staged_count + s.unstaged_count + s.untracked_count;
}

export function statusKind(s: RepoStatusSummary | undefined): StatusKind {
  if (!s) return "unknown";
  if (!s.accessible) return "inaccessible";
  if (s.has_conflicts) return "conflict";
  if (changeCount(s) > 0) return "uncommitted";
  if (s.ahead > 0 && s.behind > 0) return "diverged";
  if (s.ahead > 0) return "unpushed";
  if (s.behind > 0) return "behind";
  return "clean";
}

export function statusRank(kind: string): number {
  return REPO_STATUS_ORDER[kind] ?? 6;
}

export type SortKey = "name" | "modified" | "status";

export interface ListedRepo {
  id: string;
  name: string;
  path: string;
}

export function filterAndSort<R extends ListedRepo>(
  repos: R[],
  statuses: Record<string, RepoStatusSummary>,
  search: string,
  sort: SortKey,
): R[] {
  const q = search.trim().toLowerCase();
  const kept = q
    ? repos.filter((r) => {
        const branch = statuses[r.id]?.current_branch ?? "";
        return [r.name, r.path, branch].some((t) => t.toLowerCase().includes(q));
      })
    : [...repos];
  if (sort === "name") kept.sort((a, b) => a.name.localeCompare(b.name));
  else if (sort === "modified")
    kept.sort((a, b) => (statuses[b.id]?.last_commit_timestamp ?? 0) - (statuses[a.id]?.last_commit_timestamp ?? 0));
  else kept.sort((a, b) => statusRank(statusKind(statuses[a.id])) - statusRank(statusKind(statuses[b.id])));
  return kept;
}

export interface SummaryCounts {
  clean: number;
  dirty: number;
  conflict: number;
  ahead: number;
  behind: number;
  diverged: number;
}

export function summaryCounts(repos: ListedRepo[], statuses: Record<string, RepoStatusSummary>): SummaryCounts {
  const c: SummaryCounts = { clean: 0, dirty: 0, conflict: 0, ahead: 0, behind: 0, diverged: 0 };
  for (const r of repos) {
    const s = statuses[r.id];
    if (!s) continue;
    if (s.has_conflicts) c.conflict++;
    else if (changeCount(s) > 0) c.dirty++;
    else c.clean++;
    if (s.ahead > 0 && s.behind > 0) c.diverged++;
    else if (s.ahead > 0) c.ahead++;
    else if (s.behind > 0) c.behind++;
  }
  return c;
}

export function summaryLine(c: SummaryCounts): string {
  const parts = [`${c.clean} clean`];
  if (c.dirty > 0) parts.push(`${c.dirty} with changes`);
  if (c.conflict > 0) parts.push(`${c.conflict} conflict${c.conflict === 1 ? "" : "s"}`);
  if (c.ahead > 0) parts.push(`${c.ahead} ahead`);
  if (c.behind > 0) parts.push(`${c.behind} behind`);
  if (c.diverged > 0) parts.push(`${c.diverged} diverged`);
  return parts.join(" · ");
}

// The first line of a message, cut to 60 characters (57 and "..." when longer).
export function shortMessage(message: string): string {
  const first = message.split("\n")[0];
  return first.length > 60 ? `${first.slice(0, 57)}...` : first;
}

export function ageText(seconds: number, nowSeconds: number): string {
  const d = Math.max(0, nowSeconds - seconds);
  if (d < 60) return "now";
  if (d < 3600) return `${Math.floor(d / 60)}m ago`;
  if (d < 86400) return `${Math.floor(d / 3600)}h ago`;
  if (d < 7 * 86400) return `${Math.floor(d / 86400)}d ago`;
  if (d < 30 * 86400) return `${Math.floor(d / (7 * 86400))}w ago`;
  return `${Math.floor(d / (30 * 86400))}mo ago`;
}

// Which repositories a bulk operation touches: the selection, or every listed one without one;
// a pull needs a branch to pull into.
export function bulkTargets<R extends ListedRepo>(
  listed: R[],
  selected: ReadonlySet<string>,
  kind: "fetch" | "pull",
  statuses: Record<string, RepoStatusSummary>,
): R[] {
  const base = selected.size > 0 ? listed.filter((r) => selected.has(r.id)) : listed;
  return kind === "pull" ? base.filter((r) => pullableBranch(statuses[r.id]) !== null) : base;
}

export function pullableBranch(s: RepoStatusSummary | undefined): string | null {
  const b = s?.current_branch;
  return b && b !== "HEAD" ? b : null;
}

// "Fetch failed for alpha, beta" or null when every repository worked.
export function bulkFailureText(kind: "fetch" | "pull", failed: string[]): string | null {
  if (failed.length === 0) return null;
  return `${kind === "fetch" ? "Fetch" : "Pull"} failed for ${failed.join(", ")}`;
}
