// The branch compare dialog's record and its choices.
import type { BranchList } from "../../core/types";

export interface CompareCommit {
  oid: string;
  short_oid: string;
  message: string;
  author: string;
  timestamp: number;
}
export interface CompareFile {
  path: string;
  filename: string;
  status: string;
  additions: number;
  deletions: number;
}
export interface BranchComparison {
  ahead_count: number;
  behind_count: number;
  ahead_commits: CompareCommit[];
  behind_commits: CompareCommit[];
  files_changed: CompareFile[];
  total_additions: number;
  total_deletions: number;
}
export type CompareTab = "ahead" | "behind" | "files";

// Empty choices filled once the branches are known: the base is the current branch, the other
// the first local branch that is not current, else the first remote one.
export function defaultChoices(branches: BranchList | null, base: string, compare: string): { base: string; compare: string } {
  if (!branches) return { base, compare };
  const current = branches.current ?? branches.local.find((b) => b.is_head)?.name ?? "";
  const other = branches.local.find((b) => b.name !== current)?.name ?? branches.remote[0]?.name ?? "";
  return { base: base || current, compare: compare || other };
}

export function firstTab(c: BranchComparison): CompareTab {
  if (c.ahead_count > 0) return "ahead";
  if (c.behind_count > 0) return "behind";
  return "files";
}

export function canCompare(base: string, compare: string, running: boolean): boolean {
  return base !== "" && compare !== "" && base !== compare && !running;
}
