// The conflicted file as blocks: common text, and conflicts with the current ("yours") and the
// incoming ("theirs") side. Only lines shaped exactly as git writes its markers, and only where
// git writes them, count as markers; anything else (a Markdown underline of equals signs, a
// quoted marker in a text) is content, so a side is never split and nothing is written back
// corrupted. Lines keep a trailing "\r", so a CRLF file is written back with its line ends.

export type ChangeType = "unchanged" | "conflict";

export interface ConflictChange {
  type: ChangeType;
  yoursLines: string[];
  theirsLines: string[];
  resultLines: string[];
  resolved: boolean;
}

export type PaneLineType = "unchanged" | "added" | "removed" | "conflict" | "empty-placeholder";

export interface PaneLine {
  content: string;
  type: PaneLineType;
  changeIndex: number;
  lineInChange: number;
}

export interface ParsedConflicts {
  changes: ConflictChange[];
  yoursRef: string;
  theirsRef: string;
}

export const DEFAULT_YOURS_REF = "Current";
export const DEFAULT_THEIRS_REF = "Incoming";

const stripCr = (line: string) => (line.endsWith("\r") ? line.slice(0, -1) : line);
const isOpening = (line: string) => line.startsWith("<<<<<<< ") || stripCr(line) === "<<<<<<<";
const isBase = (line: string) => line.startsWith("||||||| ") || stripCr(line) === "|||||||";
const isSeparator = (line: string) => stripCr(line) === "=======";
const isClosing = (line: string) => line.startsWith(">>>>>>> ") || stripCr(line) === ">>>>>>>";
const label = (line: string) => line.slice(8).trim();

const unchanged = (lines: string[]): ConflictChange => ({
  type: "unchanged",
  yoursLines: lines,
  theirsLines: lines,
  resultLines: lines,
  resolved: true,
});

export function parseConflictMarkers(content: string): ParsedConflicts {
  const lines = content.split("\n");
  const changes: ConflictChange[] = [];
  let yoursRef = DEFAULT_YOURS_REF;
  let theirsRef = DEFAULT_THEIRS_REF;
  let common: string[] = [];
  let section: "none" | "yours" | "base" | "theirs" = "none";
  let raw: string[] = [];
  let yours: string[] = [];
  let theirs: string[] = [];
  const flushCommon = () => {
    if (common.length) changes.push(unchanged(common));
    common = [];
  };

  for (const line of lines) {
    if (section === "none") {
      if (isOpening(line)) {
        flushCommon();
        section = "yours";
        raw = [line];
        yours = [];
        theirs = [];
        const name = label(line);
        if (name && yoursRef === DEFAULT_YOURS_REF) yoursRef = name;
      } else common.push(line);
      continue;
    }
    raw.push(line);
    if (section === "yours") {
      if (isBase(line)) section = "base";
      else if (isSeparator(line)) section = "theirs";
      else yours.push(line);
    } else if (section === "base") {
      if (isSeparator(line)) section = "theirs";
    } else if (isClosing(line)) {
      const name = label(line);
      if (name && theirsRef === DEFAULT_THEIRS_REF) theirsRef = name;
      changes.push({ type: "conflict", yoursLines: yours, theirsLines: theirs, resultLines: [], resolved: false });
      section = "none";
    } else theirs.push(line);
  }
  // A conflict that never closes is not one git wrote: its lines stay as they are.
  if (section !== "none") common.push(...raw);
  flushCommon();
  return { changes, yoursRef, theirsRef };
}

function pad(lines: PaneLine[], rows: number, changeIndex: number) {
  for (let i = lines.length; i < rows; i++) lines.push({ content: "", type: "empty-placeholder", changeIndex, lineInChange: i });
  return lines;
}

const sameLines = (a: string[], b: string[]) => a.length === b.length && a.every((l, i) => l === b[i]);

export interface ConflictPanes {
  yours: PaneLine[];
  result: PaneLine[];
  theirs: PaneLine[];
}

export function buildConflictPanes(changes: ConflictChange[]): ConflictPanes {
  const yours: PaneLine[] = [];
  const result: PaneLine[] = [];
  const theirs: PaneLine[] = [];
  changes.forEach((change, changeIndex) => {
    const make = (content: string, type: PaneLineType, lineInChange: number): PaneLine => ({ content, type, changeIndex, lineInChange });
    if (change.type === "unchanged") {
      change.yoursLines.forEach((l, i) => {
        yours.push(make(l, "unchanged", i));
        result.push(make(l, "unchanged", i));
        theirs.push(make(l, "unchanged", i));
      });
      return;
    }
    if (!change.resolved) {
      const rows = Math.max(change.yoursLines.length, change.theirsLines.length, 1);
      yours.push(...pad(change.yoursLines.map((l, i) => make(l, "conflict", i)), rows, changeIndex));
      theirs.push(...pad(change.theirsLines.map((l, i) => make(l, "conflict", i)), rows, changeIndex));
      result.push(...pad([], rows, changeIndex));
      return;
    }
    const rows = Math.max(change.yoursLines.length, change.theirsLines.length, change.resultLines.length, 1);
    // a side shows as taken when the result holds it, otherwise as dropped
    const taken = (side: string[]) => {
      const r = change.resultLines;
      if (side.length === 0 || r.length < side.length) return false;
      return sameLines(r.slice(0, side.length), side) || sameLines(r.slice(r.length - side.length), side);
    };
    const yoursType: PaneLineType = taken(change.yoursLines) ? "added" : "removed";
    const theirsType: PaneLineType = taken(change.theirsLines) ? "added" : "removed";
    yours.push(...pad(change.yoursLines.map((l, i) => make(l, yoursType, i)), rows, changeIndex));
    theirs.push(...pad(change.theirsLines.map((l, i) => make(l, theirsType, i)), rows, changeIndex));
    result.push(...pad(change.resultLines.map((l, i) => make(l, "added", i)), rows, changeIndex));
  });
  // The empty text after a file's final line feed is no line of its own on screen.
  const last = result[result.length - 1];
  if (last && last.type === "unchanged" && last.content === "" && changes[last.changeIndex].type === "unchanged") {
    yours.pop();
    result.pop();
    theirs.pop();
  }
  return { yours, result, theirs };
}

export function joinResolvedContent(changes: ConflictChange[]): string {
  const out: string[] = [];
  for (const c of changes) out.push(...(c.type === "unchanged" ? c.yoursLines : c.resultLines));
  return out.join("\n");
}

export type Resolution = "yours" | "theirs" | "both" | "ignore";

export function resolveChange(change: ConflictChange, how: Resolution): ConflictChange {
  const resultLines =
    how === "yours" ? change.yoursLines : how === "theirs" ? change.theirsLines : how === "both" ? [...change.yoursLines, ...change.theirsLines] : [];
  return { ...change, resultLines, resolved: true };
}

export const conflictIndices = (changes: ConflictChange[]) =>
  changes.flatMap((c, i) => (c.type === "conflict" ? [i] : []));

// The next unresolved conflict after `from`, or `from` itself when there is none.
export function nextUnresolved(changes: ConflictChange[], from: number): number {
  for (let i = from + 1; i < changes.length; i++) if (changes[i].type === "conflict" && !changes[i].resolved) return i;
  return from;
}

// The result of one conflict split back into lines; an edited text keeps the file's line ends.
export function splitEdited(text: string, crlf: boolean): string[] {
  // an emptied text area keeps no line at all, not one empty line
  if (text === "") return [];
  const lines = text.replace(/\r\n/g, "\n").split("\n");
  return crlf ? lines.map((l) => l + "\r") : lines;
}

export const WRITE_FAILED = "Could not write the resolved file";
export const MARK_FAILED = "Could not mark the file as resolved";

// Writes the result, and only once it is on disk marks the file resolved: staging a file whose
// write failed would stage its conflict markers.
export async function applyResolution(
  content: string,
  write: (content: string) => Promise<boolean>,
  mark: () => Promise<boolean>,
): Promise<string | null> {
  try {
    if (!(await write(content))) return WRITE_FAILED;
    if (!(await mark())) return MARK_FAILED;
    return null;
  } catch (e) {
    return e instanceof Error ? e.message : String(e);
  }
}

// The number of each pane row in its side of the file (counting from 1 at the file's top), or
// null on the placeholder rows that line the panes up.
export function fileLineNumbers(lines: readonly PaneLine[]): (number | null)[] {
  let n = 0;
  return lines.map((l) => (l.type === "empty-placeholder" ? null : ++n));
}
