import { describe, expect, it } from "vitest";
import { fileDiff, hunk } from "./diffFixture";
import { analyzeDiffSemantics, detectMovedBlocks, detectRenames, djb2, jaccard, type MoveAnnotation } from "./semantics";
import type { FileDiff } from "./types";

function moves(diff: FileDiff): Map<string, MoveAnnotation> {
  const m = new Map<string, MoveAnnotation>();
  detectMovedBlocks(diff, m);
  return m;
}

const block = (sign: string, n: number, tag = "line") => Array.from({ length: n }, (_, i) => `${sign}  ${tag}_${i}(value);`);

describe("djb2 and similarity", () => {
  it.each([
    ["", 5381],
    ["a", 177670],
    ["abc", 193485963],
    // long enough to overflow: kept to a signed 32-bit value (values from an independent
    // big-integer computation reduced mod 2^32)
    ["the quick brown fox jumps over the lazy dog", 2012963070],
    ["const x = 1;", -238042291],
  ])("djb2(%j) = %d", (text, h) => {
    expect(djb2(text)).toBe(h);
    expect(Number.isInteger(djb2(text)) && djb2(text) >= -(2 ** 31) && djb2(text) < 2 ** 31).toBe(true);
  });

  it.each([
    [["a", "b"], ["a", "b"], 1],
    [["a", "b", "c", "d"], ["a", "b", "c", "e"], 3 / 5],
    [["a", "a", "b"], ["a", "b"], 1],
    [[], [], 0],
  ])("jaccard(%j, %j) = %d", (a, b, s) => expect(jaccard(a, b)).toBeCloseTo(s));
});

describe("moved blocks", () => {
  it.each([
    {
      name: "a 3-line block moved unchanged between hunks is found (exact pass)",
      hunks: [hunk([" a", ...block("-", 3), " b"], 1, 1), hunk([" x", ...block("+", 3), " y"], 40, 37)],
      movedOut: 3,
      movedIn: 3,
    },
    {
      name: "a 4-line block moved with different indentation is still exact after normalising",
      hunks: [hunk(block("-", 4), 1, 1), hunk([" x", ...block("+", 4).map((l) => "+\t\t" + l.slice(1).trim())], 40, 36)],
      movedOut: 4,
      movedIn: 4,
    },
    {
      name: "a 2-line block is too short",
      hunks: [hunk(block("-", 2), 1, 1), hunk([" x", ...block("+", 2)], 40, 38)],
      movedOut: 0,
      movedIn: 0,
    },
    {
      name: "a block re-indented in place is not a move",
      hunks: [hunk([" a", ...block("-", 4), ...block("+", 4).map((l) => "+    " + l.slice(1)), " b"])],
      movedOut: 0,
      movedIn: 0,
    },
    {
      name: "an edited 4-line block is not found (fuzzy needs 5 lines)",
      hunks: [hunk(block("-", 4), 1, 1), hunk([" x", ...block("+", 3), "+  changed();"], 40, 36)],
      movedOut: 0,
      movedIn: 0,
    },
    {
      name: "an edited 10-line block with one line changed is found by the fuzzy pass (9/11 >= 0.8)",
      hunks: [hunk(block("-", 10), 1, 1), hunk([" x", ...block("+", 9), "+  changed();"], 40, 30)],
      movedOut: 10,
      movedIn: 10,
    },
    {
      name: "an edited 5-line block with one line changed is below the similarity (4/6)",
      hunks: [hunk(block("-", 5), 1, 1), hunk([" x", ...block("+", 4), "+  changed();"], 40, 35)],
      movedOut: 0,
      movedIn: 0,
    },
    {
      name: "sizes outside 0.8 to 1.2 are not compared (10 removed vs 13 added)",
      hunks: [hunk(block("-", 10), 1, 1), hunk([" x", ...block("+", 10), "+  e1();", "+  e2();", "+  e3();"], 40, 30)],
      movedOut: 0,
      movedIn: 0,
    },
    {
      name: "blank lines alone are never a moved block",
      hunks: [hunk(["-", "-  ", "-", " x"], 1, 1), hunk([" y", "+", "+", "+ "], 40, 37)],
      movedOut: 0,
      movedIn: 0,
    },
  ])("$name", ({ hunks, movedOut, movedIn }) => {
    const m = moves(fileDiff(hunks));
    const types = [...m.values()].map((a) => a.type);
    expect(types.filter((t) => t === "moved-out")).toHaveLength(movedOut);
    expect(types.filter((t) => t === "moved-in")).toHaveLength(movedIn);
  });

  it("puts the partner's position and line number on each block's first line only", () => {
    const diff = fileDiff([hunk([" a", ...block("-", 3)], 10, 10), hunk([" x", " y", ...block("+", 3)], 50, 47)]);
    const m = moves(diff);
    expect(m.get("0:1")).toEqual({ type: "moved-out", partnerHunkIndex: 1, partnerLineIndex: 2, partnerLineNumber: 49 });
    expect(m.get("0:2")).toEqual({ type: "moved-out" });
    expect(m.get("1:2")).toEqual({ type: "moved-in", partnerHunkIndex: 0, partnerLineIndex: 1, partnerLineNumber: 11 });
    expect(m.get("1:4")).toEqual({ type: "moved-in" });
  });

  it("the exact pass skips the in-place candidate and takes the next equal block", () => {
    // Same content removed twice: once directly before the addition (in place), once elsewhere.
    const diff = fileDiff([hunk(block("-", 3), 1, 1), hunk([" x", ...block("-", 3), ...block("+", 3)], 30, 27)]);
    const m = moves(diff);
    expect(m.get("0:0")?.type).toBe("moved-out");
    expect(m.has("1:1")).toBe(false);
    expect(m.get("1:4")).toMatchObject({ type: "moved-in", partnerHunkIndex: 0, partnerLineIndex: 0 });
  });

  it("one removed block pairs with one added block only", () => {
    const diff = fileDiff([hunk(block("-", 3), 1, 1), hunk([" x", ...block("+", 3), " y", ...block("+", 3)], 30, 27)]);
    const m = moves(diff);
    expect(m.get("1:1")?.type).toBe("moved-in");
    expect(m.has("1:5")).toBe(false);
  });
});

describe("identifier renames", () => {
  const pair = (a: string, b: string) => [`-${a}`, `+${b}`];
  it.each([
    {
      name: "a name changed in two paired lines is reported",
      lines: [...pair("let total = count + 1;", "let sum = count + 1;"), " x", ...pair("return total;", "return sum;")],
      renames: [["total", "sum", 2]],
    },
    {
      name: "a change seen once is not reported",
      lines: pair("let total = count + 1;", "let sum = count + 1;"),
      renames: [],
    },
    {
      name: "one-letter names are ignored",
      lines: [...pair("f(a);", "f(b);"), " x", ...pair("g(a);", "g(b);"), " y", ...pair("h(a);", "h(b);")],
      renames: [],
    },
    {
      name: "a change of \"ok\" is ignored",
      lines: [...pair("if ok { run(ok) }", "if ready { run(ready) }"), " x", ...pair("return ok;", "return ready;")],
      renames: [],
    },
    {
      name: "keywords are not names",
      lines: [...pair("let a1 = 1;", "const a1 = 1;"), " x", ...pair("let b2 = 2;", "const b2 = 2;")],
      renames: [],
    },
    {
      name: "one old name to two new names: only the more frequent pair",
      lines: [
        ...pair("use(alpha);", "use(beta);"),
        ...[" x"],
        ...pair("call(alpha);", "call(beta);"),
        ...[" y"],
        ...pair("log(alpha);", "log(beta);"),
        ...[" z"],
        ...pair("put(alpha);", "put(gamma);"),
        ...[" w"],
        ...pair("get(alpha);", "get(gamma);"),
      ],
      renames: [["alpha", "beta", 3]],
    },
    {
      name: "unpaired lines are not compared",
      lines: ["-one(total);", " x", "+one(sum);", " y", "-two(total);", " z", "+two(sum);"],
      renames: [],
    },
  ])("$name", ({ lines, renames }) => {
    const r = detectRenames(fileDiff([hunk(lines)]));
    expect(r.renames.map((x) => [x.oldName, x.newName, x.occurrences])).toEqual(renames);
  });

  it("records the hunks a rename was seen in, and lists it under each", () => {
    const diff = fileDiff([
      hunk(["-a(total);", "+a(sum);"], 1, 1),
      hunk([" x"], 10, 10),
      hunk(["-b(total);", "+b(sum);", " y", "-c(total);", "+c(sum);"], 20, 20),
    ]);
    const s = analyzeDiffSemantics(diff);
    expect(s.renames).toEqual([{ oldName: "total", newName: "sum", occurrences: 3, hunkIndices: [0, 2] }]);
    expect([...s.renamesByHunk.keys()]).toEqual([0, 2]);
    expect(s.renamesByHunk.get(2)?.[0].newName).toBe("sum");
  });
});
