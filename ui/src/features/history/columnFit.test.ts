import { describe, expect, it } from "vitest";
import { DETAIL_FLOOR, DETAIL_HANDLE, MESSAGE_LEAST, fitColumns, type ColumnWish } from "./columnFit";
import { BRANCH_COL, DETAIL_PANEL, GRAPH_COL } from "./layout";

const wish = (room: number | null, more: Partial<ColumnWish> = {}): ColumnWish => ({
  room,
  branch: BRANCH_COL.initial,
  graph: GRAPH_COL.initial,
  detail: DETAIL_PANEL.initial,
  showBranches: true,
  showGraph: true,
  showDetails: true,
  ...more,
});

describe("the list and the details panel share their width", () => {
  it.each([
    // room: a 1440 window with and without the commit panel, a 1000 one with and without it
    ["room for everything", wish(1440 - 48), { branch: 140, graph: 200, detail: 350 }],
    ["the details panel gives way first", wish(1440 - 48 - 360), { branch: 140, graph: 200, detail: 288 }],
    ["down to its floor", wish(1000 - 48), { branch: 140, graph: 200, detail: DETAIL_FLOOR }],
    ["then the graph column", wish(784), { branch: 140, graph: 160, detail: DETAIL_FLOOR }],
    ["then the branch column", wish(700), { branch: 116, graph: GRAPH_COL.min, detail: DETAIL_FLOOR }],
    ["both down to their least widths", wish(1000 - 48 - 300), { branch: BRANCH_COL.min, graph: GRAPH_COL.min, detail: DETAIL_FLOOR }],
    ["without the details panel the list takes it all", wish(1000 - 48 - 300, { showDetails: false }), { branch: 140, graph: 200, detail: 350 }],
    ["hidden columns keep their widths and give nothing", wish(500, { showGraph: false }), { branch: 80, graph: 200, detail: DETAIL_FLOOR }],
    ["before it is measured, the wishes stand", wish(null), { branch: 140, graph: 200, detail: 350 }],
  ])("%s", (_name, w, fit) => expect(fitColumns(w)).toEqual(fit));

  it("whenever the least widths fit, the message column keeps at least its least width", () => {
    const least = BRANCH_COL.min + GRAPH_COL.min + MESSAGE_LEAST + DETAIL_FLOOR + DETAIL_HANDLE;
    for (let room = least; room <= 1600; room += 8) {
      const f = fitColumns(wish(room));
      expect(room - DETAIL_HANDLE - f.detail - f.branch - f.graph).toBeGreaterThanOrEqual(MESSAGE_LEAST);
    }
  });
});
