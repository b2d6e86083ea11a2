import type { AzurePullRequest, AzureUserInfo } from "./types";

export interface PrGroup {
  title: string;
  items: AzurePullRequest[];
}

export interface PrFilters {
  search: string;
  source_branch: string;
  author: string;
  reviewer: string;
}

export const NO_FILTERS: PrFilters = { search: "", source_branch: "", author: "", reviewer: "" };

export function filterPrs(prs: AzurePullRequest[], f: PrFilters): AzurePullRequest[] {
  const q = f.search.toLowerCase();
  return prs.filter(
    (p) =>
      (!q || p.title.toLowerCase().includes(q)) &&
      (!f.source_branch || p.source_branch === f.source_branch) &&
      (!f.author || p.author === f.author) &&
      (!f.reviewer || p.reviewers.some((r) => r.display_name === f.reviewer)),
  );
}

// Own active pull requests; active ones the user still has to approve (a vote below 10); the rest.
export function groupPrs(prs: AzurePullRequest[], user: AzureUserInfo | null): PrGroup[] {
  if (!user) return prs.length ? [{ title: "Pull Requests", items: prs }] : [];
  const mine: AzurePullRequest[] = [];
  const review: AzurePullRequest[] = [];
  const rest: AzurePullRequest[] = [];
  for (const p of prs) {
    if (p.status === "active" && p.author_id === user.id) mine.push(p);
    else if (p.status === "active" && p.reviewers.some((r) => r.id === user.id && r.vote < 10)) review.push(p);
    else rest.push(p);
  }
  return [
    { title: "My Pull Requests", items: mine },
    { title: "Awaiting My Review", items: review },
    { title: "Other Pull Requests", items: rest },
  ].filter((g) => g.items.length > 0);
}

export function visibleThreads<T extends { is_deleted: boolean; published_date: string; comments: { comment_type: string }[] }>(
  threads: T[],
): T[] {
  return threads
    .filter((t) => !t.is_deleted && t.comments.some((c) => c.comment_type !== "system"))
    .sort((a, b) => (a.published_date < b.published_date ? 1 : a.published_date > b.published_date ? -1 : 0));
}
