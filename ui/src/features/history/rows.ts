// The graph list's rows and what the view derives from the graph: stash rows beside their
// commits, commits hidden by collapsed merges, the virtual window, the head and its ancestors,
// search and filter matches, authors and recent messages.
import { changeSummary } from "../../core/counts";
import { LANE_WIDTH, ROW_HEIGHT } from "./layout";
import type {
  CommitFilters,
  CommitGraph,
  DisplayRow,
  GraphNode,
  PendingChanges,
  StatusSummary,
  VisibleRow,
} from "./types";

export const OVERSCAN_ROWS = 5;
export const DEFAULT_VIEW_HEIGHT = 800;

export function pendingChangesOf(status: StatusSummary | null | undefined): PendingChanges | null {
  const summary = changeSummary(status);
  return summary.total === 0 ? null : summary;
}

function oidIndex(nodes: readonly GraphNode[]): Map<string, number> {
  const index = new Map<string, number>();
  nodes.forEach((n, i) => {
    if (!index.has(n.oid)) index.set(n.oid, i);
  });
  return index;
}

// Every loaded commit reachable from `starts` through parent links.
function reachable(starts: readonly string[], byOid: Map<string, number>, nodes: readonly GraphNode[]): Set<string> {
  const seen = new Set<string>();
  const stack = starts.filter((oid) => byOid.has(oid));
  while (stack.length > 0) {
    const oid = stack.pop()!;
    if (seen.has(oid)) continue;
    seen.add(oid);
    const node = nodes[byOid.get(oid)!];
    for (const parent of node.parents) if (byOid.has(parent) && !seen.has(parent)) stack.push(parent);
  }
  return seen;
}

// Commits that a collapsed merge hides: those reachable from its other parents but not from its
// first parent.
export function hiddenByCollapsedMerges(graph: CommitGraph, collapsed: ReadonlySet<string>): Set<string> {
  const hidden = new Set<string>();
  if (collapsed.size === 0) return hidden;
  const byOid = oidIndex(graph.nodes);
  for (const oid of collapsed) {
    const at = byOid.get(oid);
    if (at === undefined) continue;
    const merge = graph.nodes[at];
    if (merge.parents.length < 2) continue;
    const mainLine = reachable([merge.parents[0]], byOid, graph.nodes);
    for (const side of reachable(merge.parents.slice(1), byOid, graph.nodes)) {
      if (!mainLine.has(side)) hidden.add(side);
    }
  }
  return hidden;
}

export function buildDisplayRows(graph: CommitGraph, hidden: ReadonlySet<string> = new Set()): DisplayRow[] {
  const stashesByParent = new Map<number, DisplayRow[]>();
  for (const stash of graph.stashes) {
    if (stash.parent_index === null || stash.parent_index === undefined) continue;
    let list = stashesByParent.get(stash.parent_index);
    if (!list) {
      list = [];
      stashesByParent.set(stash.parent_index, list);
    }
    list.push({ type: "stash", index: stash.index, stash });
  }
  const rows: DisplayRow[] = [];
  graph.nodes.forEach((node, i) => {
    const stashes = stashesByParent.get(i);
    if (stashes) for (let s = stashes.length - 1; s >= 0; s--) rows.push(stashes[s]);
    if (!hidden.has(node.oid)) rows.push({ type: "commit", index: i, node });
  });
  return rows;
}

export interface RowMaps {
  // display row of each node index (absent for hidden commits)
  nodeRow: Map<number, number>;
  // display row of each stash index
  stashRow: Map<number, number>;
}

export function rowMaps(rows: readonly DisplayRow[]): RowMaps {
  const nodeRow = new Map<number, number>();
  const stashRow = new Map<number, number>();
  rows.forEach((row, i) => (row.type === "commit" ? nodeRow : stashRow).set(row.index, i));
  return { nodeRow, stashRow };
}

export interface RowWindow {
  start: number;
  end: number;
}

// The rows to render for a scroll position, with a few rows beyond each edge.
export function visibleRange(
  scrollTop: number,
  viewHeight: number,
  rowCount: number,
  rowOffset: number,
  rowHeight: number = ROW_HEIGHT,
): RowWindow {
  const top = scrollTop - rowOffset * rowHeight;
  const start = Math.max(0, Math.floor(top / rowHeight) - OVERSCAN_ROWS);
  const end = Math.min(rowCount, Math.ceil((top + viewHeight) / rowHeight) + OVERSCAN_ROWS);
  return { start, end: Math.max(start, end) };
}

// The most rows `visibleRange` gives for a view of this height, whatever the scroll position.
export function windowCapacity(viewHeight: number, rowHeight: number = ROW_HEIGHT): number {
  return Math.ceil(Math.max(0, viewHeight) / rowHeight) + 1 + 2 * OVERSCAN_ROWS;
}

export function visibleRowsOf(rows: readonly DisplayRow[], window: RowWindow): VisibleRow[] {
  const out: VisibleRow[] = [];
  for (let i = window.start; i < window.end; i++) out.push({ ...rows[i], rowIndex: i });
  return out;
}

export function headNodeIndexOf(graph: CommitGraph | null | undefined): number | null {
  if (!graph) return null;
  const i = graph.nodes.findIndex((n) => n.branches.some((b) => b.is_head));
  return i < 0 ? null : i;
}

// Commits that are the head or reachable from it through parent links: the commits a reset of
// the current branch can move to. Row order is no guide: a commit of a side branch can sit
// below the head without being its ancestor.
export function ancestorsOfHead(graph: CommitGraph | null | undefined): Set<string> {
  const head = headNodeIndexOf(graph);
  if (!graph || head === null) return new Set();
  return reachable([graph.nodes[head].oid], oidIndex(graph.nodes), graph.nodes);
}

export function graphCanvasWidthOf(laneCount: number, graphColWidth: number): number {
  return Math.max((laneCount + 1) * LANE_WIDTH + 20, graphColWidth);
}

// Width the graph column grows to when a new layout needs more room than it has.
export function widenedGraphColumn(laneCount: number, hasPending: boolean, graphColWidth: number, max = 400): number {
  const needed = (laneCount + 1) * LANE_WIDTH + 20 + (hasPending ? LANE_WIDTH : 0);
  if (graphColWidth < needed && graphColWidth < max) return Math.min(needed, max);
  return graphColWidth;
}

export function uniqueAuthors(nodes: readonly GraphNode[]): string[] {
  return [...new Set(nodes.map((n) => n.author))].sort((a, b) => a.localeCompare(b));
}

const MERGE_MESSAGE = /^Merge (branch|remote-tracking branch|pull request|tag|commit|[0-9a-f]{7,40}\b)/i;

export function isMergeMessage(message: string): boolean {
  return MERGE_MESSAGE.test(message);
}

export function recentCommitMessages(nodes: readonly GraphNode[], limit = 20): { message: string; short_oid: string }[] {
  const seen = new Set<string>();
  const out: { message: string; short_oid: string }[] = [];
  for (const node of nodes) {
    if (out.length >= limit) break;
    const message = node.message.trim();
    if (!message || isMergeMessage(message) || message.startsWith("fixup! ") || seen.has(message)) continue;
    seen.add(message);
    out.push({ message, short_oid: node.short_oid });
  }
  return out;
}

export function hasActiveFilters(f: CommitFilters): boolean {
  return Boolean(f.query || f.author || f.dateFrom || f.dateTo || f.filePath);
}

// "YYYY-MM-DD" (as a date field gives it) to the local day's first or last second.
function dayBound(day: string, end: boolean): number | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(day);
  if (!m) return null;
  const date = end
    ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 23, 59, 59, 999)
    : new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 0, 0, 0, 0);
  return date.getTime() / 1000;
}

// Display-row indexes of the commits that pass every active filter. `fileOids` is the set of
// commits touching the file filter's path; null while it is still loading (no matches then).
export function matchRows(
  rows: readonly DisplayRow[],
  filters: CommitFilters,
  fileOids: ReadonlySet<string> | null,
): number[] {
  if (!hasActiveFilters(filters)) return [];
  let test: ((text: string) => boolean) | null = null;
  if (filters.query) {
    if (filters.useRegex) {
      let re: RegExp;
      try {
        re = new RegExp(filters.query, "i");
      } catch {
        return [];
      }
      test = (text) => re.test(text);
    } else {
      const q = filters.query.toLowerCase();
      test = (text) => text.toLowerCase().includes(q);
    }
  }
  if (filters.filePath && !fileOids) return [];
  const author = filters.author.toLowerCase();
  const from = filters.dateFrom ? dayBound(filters.dateFrom, false) : null;
  const to = filters.dateTo ? dayBound(filters.dateTo, true) : null;
  const out: number[] = [];
  rows.forEach((row, i) => {
    if (row.type !== "commit") return;
    const n = row.node;
    if (test) {
      const fields = [n.message, n.author, n.oid, n.short_oid, ...n.branches.map((b) => b.name)];
      if (!fields.some(test)) return;
    }
    if (author && !n.author.toLowerCase().includes(author)) return;
    if (from !== null && n.timestamp < from) return;
    if (to !== null && n.timestamp > to) return;
    if (filters.filePath && fileOids && !fileOids.has(n.oid)) return;
    out.push(i);
  });
  return out;
}

export function stepMatch(current: number, count: number, direction: "next" | "prev"): number {
  if (count === 0) return 0;
  return direction === "next" ? (current + 1) % count : (current - 1 + count) % count;
}

// Whether `next` is `prev` with more rows below its last one: the next step of a long history,
// which leaves the rows already shown, and what is selected among them, where they are.
export function continuesGraph(prev: CommitGraph | null, next: CommitGraph | null): boolean {
  if (!prev || !next || next.nodes.length <= prev.nodes.length) return false;
  for (let i = 0; i < prev.nodes.length; i++) if (prev.nodes[i].oid !== next.nodes[i].oid) return false;
  return sameStashes(prev, next);
}

// The same commits in the same rows.
export function sameRows(prev: CommitGraph, next: CommitGraph): boolean {
  return prev.nodes.length === next.nodes.length && prev.nodes.every((n, i) => n.oid === next.nodes[i].oid);
}

export function sameStashes(prev: CommitGraph, next: CommitGraph): boolean {
  return prev.stashes.length === next.stashes.length && prev.stashes.every((s, i) => s.oid === next.stashes[i].oid);
}

// Whether the view is within one screen of the end of the loaded rows: time to ask for the next
// step, so that it has arrived by the time the list is scrolled to its end.
export function nearListEnd(scrollTop: number, viewHeight: number, totalHeight: number): boolean {
  return scrollTop + 2 * viewHeight >= totalHeight;
}

// Scroll position that centres a display row (the working-tree row counts as one).
export function centredScrollTop(rowIndex: number, viewHeight: number, rowOffset = 0): number {
  return Math.max(0, (rowIndex + rowOffset) * ROW_HEIGHT - viewHeight / 2 + ROW_HEIGHT / 2);
}

// The scroll position that brings a row into view, or null when it is already visible.
export function scrollToReveal(rowIndex: number, scrollTop: number, viewHeight: number, rowOffset = 0): number | null {
  const top = (rowIndex + rowOffset) * ROW_HEIGHT;
  const bottom = top + ROW_HEIGHT;
  if (top < scrollTop) return top;
  if (bottom > scrollTop + viewHeight) return bottom - viewHeight;
  return null;
}

// Next commit index for the arrow keys.
export function stepSelection(selected: number | null, nodeCount: number, direction: "down" | "up"): number | null {
  if (nodeCount === 0) return null;
  if (selected === null) return 0;
  return direction === "down" ? Math.min(selected + 1, nodeCount - 1) : Math.max(selected - 1, 0);
}
