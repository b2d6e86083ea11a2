// Bitbucket's records as the back end writes them.
export interface BitbucketParticipant {
  username: string;
  display_name: string;
  approved: boolean;
}

export interface BitbucketPullRequest {
  id: number;
  title: string;
  description: string | null;
  state: string;
  web_url: string;
  source_branch: string;
  destination_branch: string;
  source_repo_full_name: string | null;
  author_username: string;
  author_display_name: string;
  author_avatar: string | null;
  created_on: string;
  updated_on: string;
  merge_commit: string | null;
  close_source_branch: boolean;
  comment_count: number;
  task_count: number;
  reviewers: BitbucketParticipant[];
}

export interface BitbucketComment {
  id: number;
  content_raw: string;
  author_username: string;
  author_display_name: string;
  author_avatar: string | null;
  created_on: string;
  updated_on: string | null;
  is_deleted: boolean;
  parent_id: number | null;
  // on the last comment of a list that Bitbucket holds more of than were read
  list_cut?: boolean;
}

export interface BitbucketPipeline {
  uuid: string;
  state_name: string;
  state_result: string | null;
  build_number: number;
  target_ref_name: string | null;
  web_url: string;
  created_on: string;
  completed_on: string | null;
  duration_in_seconds: number | null;
}

export interface BitbucketPipelineStep {
  uuid: string;
  name: string | null;
  state_name: string;
  state_result: string | null;
  started_on: string | null;
  completed_on: string | null;
  duration_in_seconds: number | null;
}

export interface BitbucketCiStatus {
  state: string;
  total_count: number;
  pipelines: BitbucketPipeline[];
  steps: BitbucketPipelineStep[];
}

export interface CreateBitbucketPrInput {
  source_branch: string;
  destination_branch: string;
  title: string;
  description?: string | null;
  close_source_branch?: boolean;
  reviewers?: string[];
}

export type BitbucketPrState = "OPEN" | "MERGED" | "DECLINED" | "SUPERSEDED";
export type BitbucketMergeStrategy = "merge_commit" | "squash" | "fast_forward";
