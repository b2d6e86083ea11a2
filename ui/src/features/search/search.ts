// The search overlay's answers: only those of the latest query are kept, however the calls of
// earlier queries come back.

export interface CommitHit {
  repo_id: string;
  repo_name: string;
  repo_path: string;
  oid: string;
  short_oid: string;
  message: string;
  author: string;
  email: string;
  timestamp: number;
}
export interface FileHit {
  repo_id: string;
  repo_name: string;
  repo_path: string;
  file_path: string;
  matching_line: string;
  line_number: number;
}
export interface BranchHit {
  repo_id: string;
  repo_name: string;
  branch_name: string;
  is_remote: boolean;
  is_head: boolean;
}
export interface SearchAnswers {
  commits: CommitHit[];
  files: FileHit[];
  branches: BranchHit[];
}

export const EMPTY_ANSWERS: SearchAnswers = { commits: [], files: [], branches: [] };

// Hands out a ticket per query; an answer counts only when its ticket is still the newest.
export class LatestOnly {
  private newest = 0;
  next(): number {
    return ++this.newest;
  }
  isLatest(ticket: number): boolean {
    return ticket === this.newest;
  }
  // every outstanding ticket goes stale (the overlay closed, the query was cleared)
  cancel(): void {
    this.newest++;
  }
}
