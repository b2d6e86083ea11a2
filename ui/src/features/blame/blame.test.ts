import { describe, expect, it } from "vitest";
import { COMMIT_PALETTE, commitColor, historyAge, runStarts, selectLine, selectedRange, shortAge, NO_SELECTION, type BlameLine } from "./blame";

const line = (n: number, oid: string): BlameLine => ({
  line_number: n,
  content: "",
  commit_oid: oid,
  short_oid: oid.slice(0, 7),
  author: "",
  email: "",
  timestamp: 0,
  summary: "",
  is_boundary: false,
});

describe("shortAge", () => {
  const now = 1_000_000_000;
  it.each([
    [0, "now"],
    [59, "now"],
    [60, "1m"],
    [3599, "59m"],
    [3600, "1h"],
    [86399, "23h"],
    [86400, "1d"],
    [6 * 86400, "6d"],
    [7 * 86400, "1sem"],
    [29 * 86400, "4sem"],
    [30 * 86400, "1mes"],
    [364 * 86400, "12mes"],
    [365 * 86400, "1a"],
    [-50, "now"],
  ])("%i seconds ago reads %s", (ago, text) => {
    expect(shortAge(now - ago, now)).toBe(text);
  });
  it("the timeline says it as a phrase", () => {
    expect(historyAge(now - 7200, now)).toBe("hace 2h");
  });
});

describe("commitColor", () => {
  it("is stable and from the palette", () => {
    for (const oid of ["a", "deadbeef", "0123456789abcdef0123456789abcdef01234567", ""]) {
      expect(commitColor(oid)).toBe(commitColor(oid));
      expect(COMMIT_PALETTE).toContain(commitColor(oid));
    }
  });
  it("spreads different commits over several colours", () => {
    const colours = new Set(Array.from({ length: 50 }, (_, i) => commitColor(`commit-${i}`)));
    expect(colours.size).toBeGreaterThan(3);
  });
});

describe("runStarts", () => {
  it.each([
    [["a", "a", "a"], [true, false, false]],
    [["a", "b", "a"], [true, true, true]],
    [["a", "a", "b", "b"], [true, false, true, false]],
    [[], []],
  ])("%j", (oids, starts) => {
    expect(runStarts(oids.map((o, i) => line(i + 1, o)))).toEqual(starts);
  });
});

describe("line selection", () => {
  it.each([
    { steps: [[4, true]], range: null, note: "Shift before any click selects nothing" },
    { steps: [[10, false], [4, true]], range: { start: 4, end: 10 }, note: "Shift after a click makes a range" },
    { steps: [[10, false]], range: null, note: "one line is no range" },
    { steps: [[3, false], [8, true], [5, true]], range: { start: 3, end: 5 }, note: "Shift moves the end only" },
    { steps: [[3, false], [8, true], [6, false]], range: null, note: "a plain click starts again" },
  ] as { steps: [number, boolean][]; range: { start: number; end: number } | null; note: string }[])("$note", ({ steps, range }) => {
    let sel = NO_SELECTION;
    for (const [n, shift] of steps) sel = selectLine(sel, n, shift);
    expect(selectedRange(sel)).toEqual(range);
  });
});
