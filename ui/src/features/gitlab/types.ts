// GitLab's records as the back end writes them.
export interface GitlabMergeRequest {
  id: number;
  iid: number;
  title: string;
  description: string | null;
  state: string;
  draft: boolean;
  web_url: string;
  source_branch: string;
  target_branch: string;
  author_username: string;
  author_name: string;
  author_avatar: string | null;
  created_at: string;
  updated_at: string;
  merged_at: string | null;
  merge_status: string | null;
  has_conflicts: boolean;
  labels: string[];
  user_notes_count: number;
  pipeline_status: string | null;
  // The head commit the request stands at; a merge sends it back.
  sha: string | null;
  // On the last record of a list the back end read only to its bound of 1,000.
  list_cut?: true;
}

export interface GitlabNote {
  id: number;
  body: string;
  author_username: string;
  author_name: string;
  author_avatar: string | null;
  created_at: string;
  updated_at: string | null;
  system: boolean;
  noteable_type: string | null;
  // On the last record of a list the back end read only to its bound of 1,000.
  list_cut?: true;
}

export interface GitlabPipeline {
  id: number;
  status: string;
  ref_name: string;
  sha: string;
  web_url: string;
  created_at: string;
  updated_at: string | null;
  source: string | null;
}

export interface GitlabJob {
  id: number;
  name: string;
  stage: string;
  status: string;
  web_url: string | null;
  created_at: string;
  started_at: string | null;
  finished_at: string | null;
  duration: number | null;
  allow_failure: boolean;
  // On the last record of a list the back end read only to its bound of 1,000.
  list_cut?: true;
}

export interface GitlabProject {
  id: number;
  name: string;
  path_with_namespace: string;
  web_url: string;
  default_branch: string | null;
}

export interface CreateGitlabMrInput {
  source_branch: string;
  target_branch: string;
  title: string;
  description?: string | null;
  remove_source_branch?: boolean;
  squash?: boolean;
}

export type GitlabMrState = "opened" | "merged" | "closed" | "all";
