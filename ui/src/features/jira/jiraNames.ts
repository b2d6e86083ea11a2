// Names and labels the Jira panel derives from an issue.

export const BRANCH_PREFIX = "feature/";
export const SLUG_LENGTH = 50;

export function slugify(text: string, maxLength = SLUG_LENGTH): string {
  let s = text
    .toLowerCase()
    .replace(/[^a-z0-9\s-]/g, "")
    .replace(/\s+/g, "-")
    .replace(/-+/g, "-")
    .slice(0, maxLength);
  if (s.endsWith("-")) s = s.slice(0, -1);
  return s;
}

export function branchNameFor(key: string, summary: string): string {
  return `${BRANCH_PREFIX}${key.toLowerCase()}-${slugify(summary)}`;
}

export type StatusTone = "done" | "progress" | "todo";

export function statusTone(category: string): StatusTone {
  const c = category.toLowerCase();
  if (c === "done") return "done";
  if (c === "in progress") return "progress";
  return "todo";
}

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

// Jira writes "+0000" offsets, which not every date parser takes; they become "+00:00".
function parseJiraTime(text: string): number {
  return Date.parse(text.replace(/([+-]\d\d)(\d\d)$/, "$1:$2"));
}

export function updatedAge(text: string, now = Date.now()): string {
  const t = parseJiraTime(text);
  if (Number.isNaN(t)) return "";
  const minutes = Math.floor((now - t) / 60000);
  if (minutes < 1) return "now";
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  const days = Math.floor(hours / 24);
  if (days < 30) return `${days}d ago`;
  const d = new Date(t);
  return `${MONTHS[d.getUTCMonth()]} ${d.getUTCDate()}`;
}

// The answers that mean no Jira account is saved for the profile, not a failure to show.
export function isNotConfigured(message: string): boolean {
  const m = message.toLowerCase();
  return m.includes("not configured") || m.includes("no jira credentials");
}
