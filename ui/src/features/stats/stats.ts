// Record shapes and pure helpers of the statistics and file-ownership panels.

export interface Contributor {
  name: string;
  email: string;
  commit_count: number;
  insertions: number;
  deletions: number;
  first_commit: number;
  last_commit: number;
}
export interface WeeklyCommitCount {
  week_start: number;
  commit_count: number;
}
export interface FileChurn {
  path: string;
  change_count: number;
}
export interface RepoStats {
  authors: Contributor[];
  timeline: WeeklyCommitCount[];
  file_churn: FileChurn[];
  total_commits: number;
  first_commit_time: number | null;
  last_commit_time: number | null;
}
export interface AuthorShare {
  name: string;
  email: string;
  commit_count: number;
  percentage: number;
  last_commit_timestamp: number;
}
export interface FileOwnership {
  path: string;
  name: string;
  total_commits: number;
  contributors: AuthorShare[];
  bus_factor: number;
  is_bus_risk: boolean;
}
export interface FileOwnershipReport {
  files: FileOwnership[];
  commits_analyzed: number;
  total_authors: number;
  bus_risk_count: number;
}

export function formatDay(seconds: number): string {
  return new Date(seconds * 1000).toISOString().slice(0, 10);
}

// "2024-01-01 – 2024-03-05", or one day, or nothing without commits.
export function spanText(first: number | null, last: number | null): string {
  if (first === null || last === null) return "";
  const a = formatDay(first);
  const b = formatDay(last);
  return a === b ? a : `${a} – ${b}`;
}

// Bar heights of the weekly timeline as fractions of the busiest week.
export function weekHeights(timeline: readonly WeeklyCommitCount[]): number[] {
  const most = timeline.reduce((m, w) => Math.max(m, w.commit_count), 0);
  return timeline.map((w) => (most === 0 ? 0 : w.commit_count / most));
}

// A share as the panel writes it: whole numbers plainly, others with one decimal.
export function shareText(percentage: number): string {
  const rounded = Math.round(percentage * 10) / 10;
  return `${Number.isInteger(rounded) ? rounded.toFixed(0) : rounded.toFixed(1)}%`;
}

export type OwnershipFilter = "all" | "risk";

// The files shown: all, or the bus risks only; then those whose path holds the query (any case).
export function visibleFiles(files: readonly FileOwnership[], filter: OwnershipFilter, query: string): FileOwnership[] {
  const q = query.trim().toLowerCase();
  return files.filter((f) => (filter === "all" || f.is_bus_risk) && (q === "" || f.path.toLowerCase().includes(q)));
}
