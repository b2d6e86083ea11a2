// Records of the diff views as the back end writes them (snake_case keys).
export type DiffLineType = "context" | "addition" | "deletion" | "header";
export type ChangeKind = "added" | "modified" | "deleted" | "renamed" | "chmod";

export interface DiffLine {
  content: string;
  line_type: DiffLineType;
  old_line_no?: number | null;
  new_line_no?: number | null;
}

export interface DiffHunk {
  header: string;
  old_start: number;
  old_lines: number;
  new_start: number;
  new_lines: number;
  lines: DiffLine[];
}

export interface FileDiff {
  path: string;
  filename: string;
  status: ChangeKind;
  hunks: DiffHunk[];
  additions: number;
  deletions: number;
  // beyond what one file's diff may carry: no hunks and no counts of changed lines, but the lines
  // of each version (0 where the file does not exist, null where it was too large to read)
  too_large?: boolean;
  old_line_count?: number | null;
  new_line_count?: number | null;
}

export interface HeadCommitInfo {
  oid: string;
  message: string;
  description?: string | null;
  can_amend: boolean;
}

export interface RepoAuthor {
  name: string;
  email: string;
  [more: string]: unknown;
}

export interface CoAuthor {
  name: string;
  email: string;
}

export interface CommitTemplate {
  id: string;
  name: string;
  template: string;
  category: string;
  is_builtin: boolean;
  sort_order?: number;
  [more: string]: unknown;
}

export interface BranchTemplate {
  id: string;
  name: string;
  pattern: string;
  sort_order: number;
}

// Where the shown diff sits in the working tree: the index side (`staged`) or the work-tree side.
export interface StagingContext {
  staged: boolean;
  filePath: string;
}

// One picked line for `stage_lines` / `discard_lines`: the side names which number is meant.
export interface LinePick {
  side: "old" | "new";
  line: number;
}

// Hunk index and line index inside that hunk, joined by ":".
export type DiffLineKey = string;

export function lineKey(hunkIndex: number, lineIndex: number): DiffLineKey {
  return `${hunkIndex}:${lineIndex}`;
}

export function isChange(line: DiffLine): boolean {
  return line.line_type === "addition" || line.line_type === "deletion";
}
