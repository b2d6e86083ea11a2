export interface JiraIssue {
  key: string;
  summary: string;
  description: string | null;
  status: string;
  status_category: string;
  assignee: string | null;
  reporter: string | null;
  priority: string | null;
  issue_type: string;
  project_key: string;
  created: string;
  updated: string;
  url: string;
}

export interface JiraTransition {
  id: string;
  name: string;
  to_status: string;
}
