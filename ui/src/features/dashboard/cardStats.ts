// Pure helpers of a card's mini-statistics: the recent weekly counts for the sparkline, the age of
// the analysed history, and the leading authors' shares.
import type { RepoStats, WeeklyCommitCount } from "../stats/stats";
import type { RepoStatusSummary } from "./overview";

export const WEEK_SECONDS = 604800;
export const SPARKLINE_WEEKS = 12;
const MONTH_SECONDS = 30 * 86400;

// The counts of the last `weeks` weeks up to the newest week with commits, oldest first. The
// timeline only holds weeks that have commits; the quiet weeks between them count 0, so the line
// keeps the real spacing in time. A history shorter than `weeks` gives fewer points.
export function recentWeeklyCounts(timeline: readonly WeeklyCommitCount[], weeks = SPARKLINE_WEEKS): number[] {
  if (timeline.length === 0) return [];
  const byWeek = new Map<number, number>();
  let first = Infinity;
  let last = -Infinity;
  for (const w of timeline) {
    byWeek.set(w.week_start, (byWeek.get(w.week_start) ?? 0) + w.commit_count);
    first = Math.min(first, w.week_start);
    last = Math.max(last, w.week_start);
  }
  const start = Math.max(first, last - (weeks - 1) * WEEK_SECONDS);
  const counts: number[] = [];
  for (let week = start; week <= last; week += WEEK_SECONDS) counts.push(byWeek.get(week) ?? 0);
  return counts;
}

export interface Point {
  x: number;
  y: number;
}

// The line's points in a box of width × height: spread evenly over the width; the highest count
// (at least 1) 2 pixels below the top, 0 at 2 pixels above the bottom.
export function sparklinePoints(counts: readonly number[], width: number, height: number): Point[] {
  if (counts.length < 2) return [];
  const most = Math.max(1, ...counts);
  const step = width / (counts.length - 1);
  const span = height - 4;
  return counts.map((c, i) => ({ x: i * step, y: height - 2 - (c / most) * span }));
}

// Whole months since the first analysed commit followed by "mo"; "-" without a commit.
export function ageInMonths(firstCommitTime: number | null, nowSeconds: number): string {
  if (firstCommitTime === null) return "-";
  return `${Math.floor(Math.max(0, nowSeconds - firstCommitTime) / MONTH_SECONDS)}mo`;
}

export interface AuthorBar {
  name: string;
  email: string;
  commits: number;
  percent: number;
}

// The first authors of the list (the back end orders them by commit count) with their whole
// percentage of all analysed commits.
export function topAuthors(stats: Pick<RepoStats, "authors" | "total_commits">, count = 3): AuthorBar[] {
  return stats.authors.slice(0, count).map((a) => ({
    name: a.name,
    email: a.email,
    commits: a.commit_count,
    percent: stats.total_commits > 0 ? Math.round((a.commit_count / stats.total_commits) * 100) : 0,
  }));
}

// What a card shows when its statistics fail: a repository that its status shows without a commit
// (an unborn branch, which the history walk refuses) has empty statistics; any other failure is
// shown as it is (null).
export function statsWithoutHistory(status: RepoStatusSummary | undefined): RepoStats | null {
  if (!status || !status.accessible || status.last_commit_timestamp !== null) return null;
  return { authors: [], timeline: [], file_churn: [], total_commits: 0, first_commit_time: null, last_commit_time: null };
}
