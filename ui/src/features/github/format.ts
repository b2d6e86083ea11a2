// What the GitHub panels derive from GitHub's records and the repository: ages, the defaults of a
// new pull request, the look of a CI state, and the local branch that belongs to an issue.

import { currentBranchName } from "../../core/appChoice";
import type { BranchList } from "../../core/types";

export { relativeTime as formatRelativeTime } from "../../core/relativeTime";

export const TITLE_LIMIT = 72;
const BRANCH_PREFIXES = ["feature/", "bugfix/", "fix/", "hotfix/", "release/"];

// The head branch as a title: no work-type prefix, words apart, the first letter a capital.
export function titleFromBranch(branch: string): string {
  const prefix = BRANCH_PREFIXES.find((p) => branch.startsWith(p));
  const words = (prefix ? branch.slice(prefix.length) : branch).replace(/[-_]/g, " ");
  return words.charAt(0).toUpperCase() + words.slice(1);
}

// The newest commit's subject when it is short enough to be a title, else the branch's words.
export function defaultPrTitle(newestSubject: string | null | undefined, head: string): string {
  const subject = (newestSubject ?? "").split("\n")[0];
  if (subject && subject.length <= TITLE_LIMIT) return subject;
  return titleFromBranch(head);
}

// What review preparation scans: the current branch against the usual base among the others.
export function reviewBranches(branches: BranchList | null | undefined): { head: string; base: string } {
  const head = currentBranchName(branches);
  return { head, base: defaultPrBase((branches?.local ?? []).map((b) => b.name).filter((n) => n !== head)) };
}

export function defaultPrBase(localBranches: readonly string[]): string {
  if (localBranches.includes("main")) return "main";
  if (localBranches.includes("master")) return "master";
  return localBranches[0] ?? "";
}

// The subjects of the newest five commits as a list.
export function defaultPrDescription(messages: readonly string[]): string {
  return messages
    .slice(0, 5)
    .map((m) => `- ${m.split("\n")[0]}`)
    .join("\n");
}

export type CiTone = "success" | "failure" | "error" | "pending" | "running" | "cancelled" | "neutral";

export interface CiLook {
  tone: CiTone;
  label: string;
  spinning: boolean;
}

const CI_LOOKS: Record<string, CiLook> = {
  success: { tone: "success", label: "Success", spinning: false },
  succeeded: { tone: "success", label: "Succeeded", spinning: false },
  skipped: { tone: "success", label: "Skipped", spinning: false },
  failure: { tone: "failure", label: "Failure", spinning: false },
  failed: { tone: "failure", label: "Failed", spinning: false },
  timed_out: { tone: "failure", label: "Timed out", spinning: false },
  error: { tone: "error", label: "Error", spinning: false },
  pending: { tone: "pending", label: "Pending", spinning: true },
  queued: { tone: "pending", label: "Queued", spinning: true },
  in_progress: { tone: "running", label: "In progress", spinning: true },
  cancelled: { tone: "cancelled", label: "Cancelled", spinning: false },
};

// States from every provider arrive in their own case ("SUCCESS", "in_progress").
export function ciLook(state: string): CiLook {
  return CI_LOOKS[state.toLowerCase()] ?? { tone: "neutral", label: state, spinning: false };
}

// A check run is judged by its conclusion once it has completed, and by its status until then.
export function checkRunState(status: string, conclusion: string | null): string {
  if (status === "completed") return conclusion ?? "neutral";
  return status;
}

// A branch made for issue 12 is named like "feature/12-dark-mode" or "issue-12".
export function issueBranchFor(localBranches: readonly string[], issue: number): string | null {
  const n = String(issue);
  const numbered = new RegExp(`(^|/)${n}(-|$)`);
  const named = new RegExp(`(^|[/_-])issue[-_]?${n}($|[/_-])`, "i");
  return localBranches.find((b) => numbered.test(b)) ?? localBranches.find((b) => named.test(b)) ?? null;
}
