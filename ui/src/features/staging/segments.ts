// Context collapsing and the row lists that the unified and split views render (and virtualise).
import type { DiffHunk, DiffLine } from "./types";

export const COLLAPSE_THRESHOLD = 8;
export const COLLAPSE_EDGE = 3;

export interface Segment {
  kind: "context" | "change";
  start: number;
  end: number; // exclusive
}

function segmentKind(line: DiffLine): Segment["kind"] {
  return line.line_type === "addition" || line.line_type === "deletion" ? "change" : "context";
}

export function segmentLines(lines: readonly DiffLine[]): Segment[] {
  const out: Segment[] = [];
  for (let i = 0; i < lines.length; i++) {
    const kind = segmentKind(lines[i]);
    const last = out[out.length - 1];
    if (last && last.kind === kind) last.end = i + 1;
    else out.push({ kind, start: i, end: i + 1 });
  }
  return out;
}

export function regionKey(hunkIndex: number, segmentIndex: number): string {
  return `${hunkIndex}:${segmentIndex}`;
}

export function isCollapsible(seg: Segment): boolean {
  return seg.kind === "context" && seg.end - seg.start > COLLAPSE_THRESHOLD;
}

// Lines of a segment as shown: a long context run not expanded keeps its first and last three
// lines and reports how many it hides.
export interface CollapsedView {
  head: number[];
  hidden: number;
  tail: number[];
}

export function collapseSegment(seg: Segment, expanded: boolean): CollapsedView {
  const all: number[] = [];
  for (let i = seg.start; i < seg.end; i++) all.push(i);
  if (!isCollapsible(seg) || expanded) return { head: all, hidden: 0, tail: [] };
  return {
    head: all.slice(0, COLLAPSE_EDGE),
    hidden: all.length - 2 * COLLAPSE_EDGE,
    tail: all.slice(all.length - COLLAPSE_EDGE),
  };
}

export type UnifiedRow =
  | { kind: "hunk"; hunk: number }
  | { kind: "line"; hunk: number; line: number }
  | { kind: "expand"; hunk: number; segment: number; hidden: number }
  | { kind: "collapse"; hunk: number; segment: number; count: number };

export function buildUnifiedRows(hunks: readonly DiffHunk[], expanded: ReadonlySet<string>): UnifiedRow[] {
  const rows: UnifiedRow[] = [];
  hunks.forEach((h, hunk) => {
    rows.push({ kind: "hunk", hunk });
    segmentLines(h.lines).forEach((seg, segment) => {
      const open = expanded.has(regionKey(hunk, segment));
      const view = collapseSegment(seg, open);
      for (const line of view.head) rows.push({ kind: "line", hunk, line });
      if (view.hidden > 0) rows.push({ kind: "expand", hunk, segment, hidden: view.hidden });
      for (const line of view.tail) rows.push({ kind: "line", hunk, line });
      if (open && isCollapsible(seg)) rows.push({ kind: "collapse", hunk, segment, count: seg.end - seg.start });
    });
  });
  return rows;
}

// A split row: a context line sits in both panes; in a change run the removed lines (left) and
// the added lines (right) are paired in order, the shorter side padded with empty cells.
export type SplitRow =
  | { kind: "hunk"; hunk: number }
  | { kind: "pair"; hunk: number; left: number | null; right: number | null; context: boolean }
  | { kind: "expand"; hunk: number; segment: number; hidden: number }
  | { kind: "collapse"; hunk: number; segment: number; count: number };

export function buildSplitRows(hunks: readonly DiffHunk[], expanded: ReadonlySet<string>): SplitRow[] {
  const rows: SplitRow[] = [];
  hunks.forEach((h, hunk) => {
    rows.push({ kind: "hunk", hunk });
    segmentLines(h.lines).forEach((seg, segment) => {
      if (seg.kind === "change") {
        const del: number[] = [];
        const add: number[] = [];
        for (let i = seg.start; i < seg.end; i++) (h.lines[i].line_type === "deletion" ? del : add).push(i);
        const n = Math.max(del.length, add.length);
        for (let k = 0; k < n; k++)
          rows.push({ kind: "pair", hunk, left: del[k] ?? null, right: add[k] ?? null, context: false });
        return;
      }
      const open = expanded.has(regionKey(hunk, segment));
      const view = collapseSegment(seg, open);
      for (const i of view.head) rows.push({ kind: "pair", hunk, left: i, right: i, context: true });
      if (view.hidden > 0) rows.push({ kind: "expand", hunk, segment, hidden: view.hidden });
      for (const i of view.tail) rows.push({ kind: "pair", hunk, left: i, right: i, context: true });
      if (open && isCollapsible(seg)) rows.push({ kind: "collapse", hunk, segment, count: seg.end - seg.start });
    });
  });
  return rows;
}

// Index of each hunk's header row, for navigation in a virtualised list.
export function hunkRowIndices(rows: readonly { kind: string; hunk: number }[]): number[] {
  const out: number[] = [];
  rows.forEach((r, i) => {
    if (r.kind === "hunk") out[r.hunk] = i;
  });
  return out;
}
