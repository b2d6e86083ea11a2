export interface GithubLabel {
  name: string;
  color: string;
}
export interface GithubAccount {
  login: string;
  avatar_url: string;
}
export interface GithubMilestone {
  number: number;
  title: string;
  description: string | null;
  state: string;
}
export interface GithubPullRequest {
  number: number;
  title: string;
  body: string | null;
  state: string;
  draft: boolean;
  html_url: string;
  head_branch: string;
  base_branch: string;
  author: string;
  author_avatar: string;
  created_at: string;
  updated_at: string;
  merged_at: string | null;
  additions: number | null;
  deletions: number | null;
  changed_files: number | null;
  mergeable: boolean | null;
  labels: GithubLabel[];
  reviewers: GithubAccount[];
}
export interface GithubCheckRun {
  id: number;
  name: string;
  status: string;
  conclusion: string | null;
  html_url: string;
  started_at: string | null;
  completed_at: string | null;
  app_name: string | null;
}
export interface GithubCiStatus {
  state: string;
  total_count: number;
  check_runs: GithubCheckRun[];
}
export interface GithubIssue {
  number: number;
  title: string;
  body: string | null;
  state: string;
  author: string;
  author_avatar: string;
  labels: GithubLabel[];
  assignees: GithubAccount[];
  milestone: GithubMilestone | null;
  created_at: string;
  updated_at: string;
  html_url: string;
  comments_count: number;
}
export interface GithubIssueComment {
  id: number;
  body: string;
  author: string;
  author_avatar: string;
  created_at: string;
}
