// How the commit list and the details panel share the width they have. Each keeps the width the
// user gave it while there is room; when there is not, the details panel gives way first (down to
// a floor), then the graph column and the branch column down to their least widths, and the
// message column takes what is left. The list never runs under the details panel: what still does
// not fit is cut off at the list's own edge.
import { BRANCH_COL, GRAPH_COL } from "./layout";

// the message column with its hash, author and age beside the message, and the least of it
export const MESSAGE_WANTED = 400;
export const MESSAGE_LEAST = 240;
// the details panel's least width when the window is short of room
export const DETAIL_FLOOR = 240;
// the handle between the list and the details panel
export const DETAIL_HANDLE = 4;

export interface ColumnWish {
  // the width of the list and the details panel together; null before it is measured
  room: number | null;
  branch: number;
  graph: number;
  detail: number;
  showBranches: boolean;
  showGraph: boolean;
  showDetails: boolean;
}

export interface ColumnFit {
  branch: number;
  graph: number;
  detail: number;
}

export function fitColumns(w: ColumnWish): ColumnFit {
  if (w.room === null) return { branch: w.branch, graph: w.graph, detail: w.detail };
  let branch = w.showBranches ? w.branch : 0;
  let graph = w.showGraph ? w.graph : 0;
  let detail = w.detail;
  const handle = w.showDetails ? DETAIL_HANDLE : 0;
  if (w.showDetails) {
    const left = w.room - handle - (branch + graph + MESSAGE_WANTED);
    detail = Math.max(Math.min(w.detail, DETAIL_FLOOR), Math.min(w.detail, left));
  }
  let short = MESSAGE_LEAST - (w.room - handle - (w.showDetails ? detail : 0) - branch - graph);
  if (short > 0 && w.showGraph) {
    const cut = Math.min(short, Math.max(0, graph - GRAPH_COL.min));
    graph -= cut;
    short -= cut;
  }
  if (short > 0 && w.showBranches) {
    const cut = Math.min(short, Math.max(0, branch - BRANCH_COL.min));
    branch -= cut;
  }
  return { branch: w.showBranches ? branch : w.branch, graph: w.showGraph ? graph : w.graph, detail };
}
