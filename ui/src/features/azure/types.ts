// Records of the Azure DevOps pull-request commands, as the back end writes them.
export interface AzurePrReviewer {
  id: string;
  display_name: string;
  unique_name: string | null;
  image_url: string | null;
  vote: number;
  is_required: boolean;
}

export interface AzurePullRequest {
  id: number;
  title: string;
  description: string | null;
  status: string;
  source_branch: string;
  target_branch: string;
  author: string;
  author_id: string;
  author_avatar: string | null;
  created_date: string;
  url: string;
  reviewers: AzurePrReviewer[];
  merge_status: string | null;
  repository_id: string;
  // On the last record of a list the back end read only to its bound of 1,000.
  list_cut?: true;
}

export interface AzurePrComment {
  id: number;
  parent_comment_id: number;
  content: string;
  author: string;
  author_id: string;
  author_avatar: string | null;
  published_date: string;
  last_updated_date: string;
  comment_type: string;
  is_deleted: boolean;
}

export interface AzurePrThread {
  id: number;
  status: string;
  comments: AzurePrComment[];
  thread_context: { file_path: string | null } | null;
  is_deleted: boolean;
  published_date: string;
  last_updated_date: string;
}

export interface AzureIdentity {
  id: string;
  display_name: string;
  unique_name: string | null;
  image_url: string | null;
  // On the last record of a list the back end read only to its bound of 1,000.
  list_cut?: true;
}

export interface AzureWorkItemRef {
  id: number;
  title: string;
}

export interface CreateAzurePrInput {
  source_branch: string;
  target_branch: string;
  title: string;
  description?: string;
  reviewers?: { id: string; is_required: boolean }[];
  work_item_ids?: number[];
}

// The repository a pull request lives in: the profile whose PAT is used goes as `token`.
export interface AzureRepoRef {
  token: string;
  organization: string;
  project: string;
  repoId: string;
}

export interface AzureUserInfo {
  id: string;
  display_name: string;
}
