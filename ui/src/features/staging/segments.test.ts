import { describe, expect, it } from "vitest";
import { hunk } from "./diffFixture";
import { buildSplitRows, buildUnifiedRows, collapseSegment, regionKey, segmentLines } from "./segments";

const ctx = (n: number, tag = "c") => Array.from({ length: n }, (_, i) => ` ${tag}${i}`);

describe("context collapsing", () => {
  it.each([
    { len: 3, head: 3, hidden: 0, tail: 0 },
    { len: 8, head: 8, hidden: 0, tail: 0 },
    { len: 9, head: 3, hidden: 3, tail: 3 },
    { len: 20, head: 3, hidden: 14, tail: 3 },
  ])("a context run of $len lines shows $head + $hidden hidden + $tail", ({ len, head, hidden, tail }) => {
    const [seg] = segmentLines(hunk(ctx(len)).lines);
    const v = collapseSegment(seg, false);
    expect([v.head.length, v.hidden, v.tail.length]).toEqual([head, hidden, tail]);
    if (tail) expect(v.tail).toEqual([len - 3, len - 2, len - 1]);
  });

  it("never collapses change runs, however long", () => {
    const segs = segmentLines(hunk([...ctx(2), ...Array.from({ length: 30 }, (_, i) => `+n${i}`)]).lines);
    expect(segs.map((s) => [s.kind, s.start, s.end])).toEqual([
      ["context", 0, 2],
      ["change", 2, 32],
    ]);
    expect(collapseSegment(segs[1], false).hidden).toBe(0);
  });

  it("header lines (no newline at end) count as context", () => {
    const segs = segmentLines(hunk([" a", "-b", "+c", "\\ No newline at end of file"]).lines);
    expect(segs.map((s) => s.kind)).toEqual(["context", "change", "context"]);
  });

  it("unified rows: expand button, then all lines and a collapse button once expanded", () => {
    const h = hunk([...ctx(10), "-x", "+y", ...ctx(4, "d")]);
    const closed = buildUnifiedRows([h], new Set());
    expect(closed.map((r) => r.kind)).toEqual([
      "hunk", "line", "line", "line", "expand", "line", "line", "line", "line", "line", "line", "line", "line", "line",
    ]);
    expect(closed[4]).toEqual({ kind: "expand", hunk: 0, segment: 0, hidden: 4 });
    const open = buildUnifiedRows([h], new Set([regionKey(0, 0)]));
    expect(open.filter((r) => r.kind === "line")).toHaveLength(16);
    expect(open[11]).toEqual({ kind: "collapse", hunk: 0, segment: 0, count: 10 });
  });

  it("split rows pair removed and added lines and pad the shorter side", () => {
    const rows = buildSplitRows([hunk([" a", "-b", "-c", "-d", "+B", " e"])], new Set());
    expect(rows.filter((r) => r.kind === "pair").map((r) => (r.kind === "pair" ? [r.left, r.right, r.context] : null))).toEqual([
      [0, 0, true],
      [1, 4, false],
      [2, null, false],
      [3, null, false],
      [5, 5, true],
    ]);
  });
});
