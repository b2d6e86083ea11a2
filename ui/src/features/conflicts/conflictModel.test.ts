import { describe, expect, it, vi } from "vitest";
import {
  splitEdited,
  applyResolution,
  buildConflictPanes,
  fileLineNumbers,
  joinResolvedContent,
  MARK_FAILED,
  parseConflictMarkers,
  resolveChange,
  WRITE_FAILED,
  type Resolution,
} from "./conflictModel";

const resolveAll = (content: string, how: Resolution[] | Resolution) => {
  const { changes } = parseConflictMarkers(content);
  let k = 0;
  const done = changes.map((c) => (c.type === "conflict" ? resolveChange(c, Array.isArray(how) ? how[k++] : how) : c));
  return joinResolvedContent(done);
};

const TWO_WAY = "top\n<<<<<<< HEAD\nmine 1\nmine 2\nmine 3\n=======\ntheirs 1\n>>>>>>> feature\nbottom\n";
const DIFF3 = "a\n<<<<<<< ours\nours\n||||||| base\nbase line\n=======\ntheirs\n>>>>>>> theirs\nz\n";
const CRLF = "one\r\n<<<<<<< HEAD\r\nleft\r\n=======\r\nright\r\n>>>>>>> side\r\ntwo\r\n";
const UNDERLINE = "# T\n<<<<<<< HEAD\nTitle\n==========\n=======\nHeading\n=========\n>>>>>>> side\n";

describe("parseConflictMarkers", () => {
  it.each([
    ["two sides", TWO_WAY, ["mine 1", "mine 2", "mine 3"], ["theirs 1"], "HEAD", "feature"],
    ["diff3 drops the base", DIFF3, ["ours"], ["theirs"], "ours", "theirs"],
    ["CRLF keeps the carriage returns", CRLF, ["left\r"], ["right\r"], "HEAD", "side"],
    ["an underline of equals signs is content", UNDERLINE, ["Title", "=========="], ["Heading", "========="], "HEAD", "side"],
    ["separator with trailing text is content", "<<<<<<< a\n======= x\n=======\nt\n>>>>>>> b\n", ["======= x"], ["t"], "a", "b"],
    ["a closing marker in the yours side is content", "<<<<<<< a\n>>>>>>> q\n=======\nt\n>>>>>>> b\n", [">>>>>>> q"], ["t"], "a", "b"],
  ])("%s", (_n, content, yours, theirs, yoursRef, theirsRef) => {
    const parsed = parseConflictMarkers(content);
    const conflicts = parsed.changes.filter((c) => c.type === "conflict");
    expect(conflicts).toHaveLength(1);
    expect(conflicts[0].yoursLines).toEqual(yours);
    expect(conflicts[0].theirsLines).toEqual(theirs);
    expect(conflicts[0].resolved).toBe(false);
    expect([parsed.yoursRef, parsed.theirsRef]).toEqual([yoursRef, theirsRef]);
  });

  it.each([
    ["markers outside a conflict", "=======\n>>>>>>> x\n||||||| y\n"],
    ["a conflict that never closes", "a\n<<<<<<< HEAD\nb\n=======\nc\n"],
    ["an opening marker without its blank", "<<<<<<<<x\n"],
  ])("%s stay as content", (_n, content) => {
    const parsed = parseConflictMarkers(content);
    expect(parsed.changes.every((c) => c.type === "unchanged")).toBe(true);
    expect(joinResolvedContent(parsed.changes)).toBe(content);
  });
});

describe("buildConflictPanes", () => {
  it("sides of 3 and 1 lines give 3 rows per pane, theirs with 2 placeholders", () => {
    const { changes } = parseConflictMarkers(TWO_WAY);
    const panes = buildConflictPanes(changes);
    const block = (lines: typeof panes.yours) => lines.filter((l) => l.changeIndex === 1);
    expect(block(panes.yours).map((l) => l.type)).toEqual(["conflict", "conflict", "conflict"]);
    expect(block(panes.theirs).map((l) => l.type)).toEqual(["conflict", "empty-placeholder", "empty-placeholder"]);
    expect(block(panes.result).map((l) => l.type)).toEqual(Array(3).fill("empty-placeholder"));
    expect(panes.yours.length).toBe(panes.result.length);
    expect(panes.theirs.length).toBe(panes.result.length);
  });

  it.each([
    ["yours", ["added", "added", "added"], ["removed", "empty-placeholder", "empty-placeholder"], 3],
    ["theirs", ["removed", "removed", "removed"], ["added", "empty-placeholder", "empty-placeholder"], 3],
    ["both", ["added", "added", "added"], ["added", "empty-placeholder", "empty-placeholder", "empty-placeholder"], 4],
    ["ignore", ["removed", "removed", "removed"], ["removed", "empty-placeholder", "empty-placeholder"], 3],
  ] as const)("a conflict resolved with %s lines up in every pane", (how, yoursTypes, theirsTypes, rows) => {
    const { changes } = parseConflictMarkers(TWO_WAY);
    changes[1] = resolveChange(changes[1], how);
    const panes = buildConflictPanes(changes);
    const block = (lines: typeof panes.yours) => lines.filter((l) => l.changeIndex === 1).map((l) => l.type);
    expect(block(panes.yours)).toEqual([...yoursTypes, ...Array(rows - yoursTypes.length).fill("empty-placeholder")]);
    expect(block(panes.theirs)).toEqual([...theirsTypes, ...Array(rows - theirsTypes.length).fill("empty-placeholder")]);
    expect(block(panes.result)).toHaveLength(rows);
  });

  it("the final line feed draws no empty last row", () => {
    const panes = buildConflictPanes(parseConflictMarkers("a\nb\n").changes);
    expect(panes.result.map((l) => l.content)).toEqual(["a", "b"]);
    expect(buildConflictPanes(parseConflictMarkers("a\nb").changes).result.map((l) => l.content)).toEqual(["a", "b"]);
  });

  it("an empty conflict still takes one row", () => {
    const { changes } = parseConflictMarkers("<<<<<<< a\n=======\n>>>>>>> b\n");
    expect(buildConflictPanes(changes).result.filter((l) => l.changeIndex === 0)).toHaveLength(1);
  });
});

describe("joinResolvedContent", () => {
  it.each<[string, string, Resolution[] | Resolution, string]>([
    ["yours", TWO_WAY, "yours", "top\nmine 1\nmine 2\nmine 3\nbottom\n"],
    ["theirs", TWO_WAY, "theirs", "top\ntheirs 1\nbottom\n"],
    ["both", TWO_WAY, "both", "top\nmine 1\nmine 2\nmine 3\ntheirs 1\nbottom\n"],
    ["ignoring all leaves the common lines", TWO_WAY + TWO_WAY, "ignore", "top\nbottom\ntop\nbottom\n"],
    ["diff3 never writes the base", DIFF3, "theirs", "a\ntheirs\nz\n"],
    ["CRLF and the final line feed", CRLF, "yours", "one\r\nleft\r\ntwo\r\n"],
    ["marker-like content survives", UNDERLINE, ["yours"], "# T\nTitle\n==========\n"],
    ["no final line feed stays without", "<<<<<<< a\nx\n=======\ny\n>>>>>>> b", "theirs", "y"],
  ])("%s", (_n, content, how, expected) => {
    expect(resolveAll(content, how)).toBe(expected);
  });
});

describe("applyResolution", () => {
  it.each([
    ["a failing write never marks", false, true, WRITE_FAILED, 0],
    ["a failing mark", true, false, MARK_FAILED, 1],
    ["both succeed", true, true, null, 1],
  ])("%s", async (_n, wrote, marked, error, marks) => {
    const mark = vi.fn(async () => marked);
    expect(await applyResolution("x", async () => wrote, mark)).toBe(error);
    expect(mark).toHaveBeenCalledTimes(marks);
  });

  it("a thrown error shows its text", async () => {
    expect(await applyResolution("x", async () => Promise.reject(new Error("disk full")), async () => true)).toBe("disk full");
  });
});

describe("splitEdited", () => {
  it.each([
    ["a\nb", false, ["a", "b"]],
    ["a\nb", true, ["a\r", "b\r"]],
    ["a\r\nb", false, ["a", "b"]],
    ["", false, []],
    ["", true, []],
  ] as const)("%j with CRLF %s", (text, crlf, lines) => expect(splitEdited(text, crlf)).toEqual(lines));
});

describe("fileLineNumbers", () => {
  it("counts each side's lines from the file's top and skips the placeholders", () => {
    const { changes } = parseConflictMarkers("a\nb\n<<<<<<< HEAD\nmine 1\nmine 2\n=======\ntheirs\n>>>>>>> topic\nc\n");
    const panes = buildConflictPanes(changes);
    expect(fileLineNumbers(panes.yours)).toEqual([1, 2, 3, 4, 5]);
    expect(fileLineNumbers(panes.theirs)).toEqual([1, 2, 3, null, 4]);
    expect(fileLineNumbers(panes.result)).toEqual([1, 2, null, null, 3]);
  });
});
