// The history view's records as `get_commit_graph` writes them (snake_case keys), and the
// shapes the view derives from them.

export type SignatureStatus = "none" | "unknown" | "verified" | "invalid";

export interface SignatureInfo {
  status: SignatureStatus;
  key_id?: string | null;
  signer?: string | null;
}

export interface BranchRef {
  name: string;
  is_remote: boolean;
  is_head: boolean;
}

export interface TagRef {
  name: string;
  is_annotated: boolean;
}

export interface GraphNode {
  oid: string;
  short_oid: string;
  message: string;
  body?: string | null;
  author: string;
  email: string;
  timestamp: number;
  parents: string[];
  branches: BranchRef[];
  tags: TagRef[];
  is_merge: boolean;
  lane: number;
  x: number;
  y: number;
  signature?: SignatureInfo | null;
}

export interface GraphEdge {
  from_oid: string;
  to_oid: string;
  from_lane: number;
  to_lane: number;
  color: string;
}

export interface StashNode {
  index: number;
  oid: string;
  short_oid: string;
  message: string;
  parent_oid: string;
  parent_index?: number | null;
  timestamp: number;
}

export interface CommitGraph {
  nodes: GraphNode[];
  edges: GraphEdge[];
  stashes: StashNode[];
  lane_count: number;
  total_commits: number;
  // whether the history goes on below the last row
  has_more: boolean;
}

export interface LayoutNode extends GraphNode {
  renderX: number;
  renderY: number;
  color: string;
}

export interface LayoutEdge extends GraphEdge {
  startX: number;
  startY: number;
  endX: number;
  endY: number;
}

export interface GraphLayout {
  nodes: LayoutNode[];
  edges: LayoutEdge[];
  width: number;
  height: number;
  laneCount: number;
}

export type DisplayRow =
  | { type: "commit"; index: number; node: GraphNode }
  | { type: "stash"; index: number; stash: StashNode };

export type VisibleRow = DisplayRow & { rowIndex: number };

export interface PendingChanges {
  total: number;
  added: number;
  modified: number;
  deleted: number;
}

// The parts of the working-tree status that the view reads.
export interface StatusSummary {
  staged_count: number;
  unstaged_count: number;
  untracked_count: number;
  staged_files: { path: string; status: string }[];
  unstaged_files: { path: string; status: string }[];
}

export interface CommitFilters {
  query: string;
  author: string;
  dateFrom: string;
  dateTo: string;
  filePath: string;
  useRegex: boolean;
}

export const EMPTY_FILTERS: CommitFilters = {
  query: "",
  author: "",
  dateFrom: "",
  dateTo: "",
  filePath: "",
  useRegex: false,
};

export interface ColumnSettings {
  showBranches: boolean;
  showGraph: boolean;
  showHash: boolean;
  showAuthor: boolean;
  showTime: boolean;
  showDate: boolean;
}

export const DEFAULT_COLUMNS: ColumnSettings = {
  showBranches: true,
  showGraph: true,
  showHash: true,
  showAuthor: true,
  showTime: true,
  showDate: false,
};
