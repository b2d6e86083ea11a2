// Pure helpers of the blame and file-history views: record shapes, the colour of a commit, the
// age of a change, the runs of lines of one commit and the selected range of lines.

export interface BlameLine {
  line_number: number;
  content: string;
  commit_oid: string;
  short_oid: string;
  author: string;
  email: string;
  timestamp: number;
  summary: string;
  is_boundary: boolean;
}

export interface FileBlame {
  path: string;
  filename: string;
  lines: BlameLine[];
  total_lines: number;
  unique_commits: number;
  // past the diff's bound: not blamed, no lines
  too_large?: boolean;
}

export interface CommitWithStats {
  oid: string;
  short_oid: string;
  message: string;
  author: string;
  email: string;
  timestamp: number;
  additions: number;
  deletions: number;
}

export interface FileHistory {
  path: string;
  filename: string;
  entries: CommitWithStats[];
  total_commits: number;
}

export const COMMIT_PALETTE = [
  "var(--accent-blue)",
  "var(--accent-green)",
  "var(--accent-purple)",
  "var(--accent-orange)",
  "var(--accent-cyan)",
  "var(--accent-red)",
  "var(--accent-yellow)",
] as const;

// The same commit always gets the same colour: a 32-bit string hash picks the palette entry.
export function commitColor(oid: string): string {
  let h = 0;
  for (let i = 0; i < oid.length; i++) h = (oid.charCodeAt(i) + h * 31) | 0;
  return COMMIT_PALETTE[Math.abs(h) % COMMIT_PALETTE.length];
}

// The age of a change in its shortest form; `now` in seconds.
export function shortAge(timestamp: number, now: number = Date.now() / 1000): string {
  const s = Math.max(0, Math.floor(now - timestamp));
  if (s < 60) return "now";
  const m = Math.floor(s / 60);
  if (m < 60) return `${m}m`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h}h`;
  const d = Math.floor(h / 24);
  if (d < 7) return `${d}d`;
  if (d < 30) return `${Math.floor(d / 7)}sem`;
  if (d < 365) return `${Math.floor(d / 30)}mes`;
  return `${Math.floor(d / 365)}a`;
}

// The history timeline's phrase for the same age.
export function historyAge(timestamp: number, now: number = Date.now() / 1000): string {
  const short = shortAge(timestamp, now);
  return short === "now" ? "now" : `hace ${short}`;
}

export function fullDate(timestamp: number): string {
  return new Date(timestamp * 1000).toLocaleDateString(undefined, { day: "numeric", month: "numeric", year: "numeric" });
}

// Whether line i starts a run of lines of one commit (its blame cell is filled).
export function runStarts(lines: readonly BlameLine[]): boolean[] {
  return lines.map((l, i) => i === 0 || lines[i - 1].commit_oid !== l.commit_oid);
}

export interface LineSelection {
  anchor: number | null;
  end: number | null;
}

export const NO_SELECTION: LineSelection = { anchor: null, end: null };

// A click sets anchor and end; Shift+click moves only the end, and only once there is an anchor.
export function selectLine(sel: LineSelection, line: number, shift: boolean): LineSelection {
  if (shift) return sel.anchor === null ? sel : { anchor: sel.anchor, end: line };
  return { anchor: line, end: line };
}

// The selected lines in order; a range only when its two ends differ.
export function selectedRange(sel: LineSelection): { start: number; end: number } | null {
  if (sel.anchor === null || sel.end === null || sel.anchor === sel.end) return null;
  return { start: Math.min(sel.anchor, sel.end), end: Math.max(sel.anchor, sel.end) };
}

export function isSelected(sel: LineSelection, line: number): boolean {
  if (sel.anchor === null || sel.end === null) return false;
  return line >= Math.min(sel.anchor, sel.end) && line <= Math.max(sel.anchor, sel.end);
}

export function firstWord(name: string): string {
  return name.trim().split(/\s+/)[0] ?? "";
}

export function asBlame(v: unknown): FileBlame | null {
  return v && typeof v === "object" && Array.isArray((v as FileBlame).lines) ? (v as FileBlame) : null;
}

export function asHistory(v: unknown): FileHistory | null {
  return v && typeof v === "object" && Array.isArray((v as FileHistory).entries) ? (v as FileHistory) : null;
}
