// Moved blocks and identifier renames found in the hunks of one file diff, page-side only.
import { diffLineWords } from "./wordDiff";
import { pairChangedLines } from "./pairing";
import { lineKey, type DiffLineKey, type FileDiff } from "./types";

export const MIN_BLOCK_LINES = 3;
export const MIN_FUZZY_LINES = 5;
export const FUZZY_RATIO_MIN = 0.8;
export const FUZZY_RATIO_MAX = 1.2;
export const MIN_SIMILARITY = 0.8;
export const MIN_RENAME_OCCURRENCES = 2;

export interface MoveAnnotation {
  type: "moved-out" | "moved-in";
  partnerHunkIndex?: number;
  partnerLineIndex?: number;
  partnerLineNumber?: number | null;
}

export interface IdentifierRename {
  oldName: string;
  newName: string;
  occurrences: number;
  hunkIndices: number[];
}

export interface DiffSemantics {
  annotations: Map<DiffLineKey, MoveAnnotation>;
  renames: IdentifierRename[];
  renamesByHunk: Map<number, IdentifierRename[]>;
}

interface Block {
  hunk: number;
  start: number;
  end: number; // exclusive
  type: "deletion" | "addition";
  content: string;
  hash: number;
  lineCount: number;
  lines: string[];
}

export function normalizeLine(line: string): string {
  return line.trim().replace(/\s+/g, " ");
}

export function normalizeBlock(lines: readonly string[]): string {
  return lines
    .map(normalizeLine)
    .filter((l) => l.length > 0)
    .join("\n");
}

export function djb2(text: string): number {
  let h = 5381;
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 33) + text.charCodeAt(i)) | 0;
  return h;
}

function collectBlocks(diff: FileDiff): Block[] {
  const blocks: Block[] = [];
  diff.hunks.forEach((h, hunk) => {
    let i = 0;
    while (i < h.lines.length) {
      const type = h.lines[i].line_type;
      if (type !== "deletion" && type !== "addition") {
        i++;
        continue;
      }
      const start = i;
      while (i < h.lines.length && h.lines[i].line_type === type) i++;
      if (i - start < MIN_BLOCK_LINES) continue;
      const raw = h.lines.slice(start, i).map((l) => l.content);
      const content = normalizeBlock(raw);
      // A run of blank lines carries nothing to recognise; matching it would report blank lines
      // as moved code.
      if (content.length === 0) continue;
      const lines = content.split("\n");
      blocks.push({ hunk, start, end: i, type, content, hash: djb2(content), lineCount: i - start, lines });
    }
  });
  return blocks;
}

// A removed block that ends where an added block begins in the same hunk was rewritten in place.
function inPlace(del: Block, add: Block): boolean {
  return del.hunk === add.hunk && del.end === add.start;
}

export function jaccard(a: readonly string[], b: readonly string[]): number {
  const sa = new Set(a);
  const sb = new Set(b);
  if (sa.size === 0 && sb.size === 0) return 0;
  let shared = 0;
  for (const x of sa) if (sb.has(x)) shared++;
  return shared / (sa.size + sb.size - shared);
}

export function detectMovedBlocks(diff: FileDiff, annotations: Map<DiffLineKey, MoveAnnotation>): void {
  const blocks = collectBlocks(diff);
  const deleted = blocks.filter((b) => b.type === "deletion");
  const added = blocks.filter((b) => b.type === "addition");
  if (deleted.length === 0 || added.length === 0) return;

  const matched = new Set<Block>();
  const pairs: [Block, Block][] = [];
  const byHash = new Map<number, Block[]>();
  for (const d of deleted) {
    const list = byHash.get(d.hash);
    if (list) list.push(d);
    else byHash.set(d.hash, [d]);
  }
  const unmatchedAdded: Block[] = [];
  for (const a of added) {
    const partner = (byHash.get(a.hash) ?? []).find((d) => !matched.has(d) && d.content === a.content && !inPlace(d, a));
    if (partner) {
      matched.add(partner);
      pairs.push([partner, a]);
    } else unmatchedAdded.push(a);
  }

  for (const a of unmatchedAdded) {
    if (a.lineCount < MIN_FUZZY_LINES) continue;
    let best: Block | null = null;
    let bestScore = 0;
    for (const d of deleted) {
      if (matched.has(d) || d.lineCount < MIN_FUZZY_LINES || inPlace(d, a)) continue;
      const ratio = d.lineCount / a.lineCount;
      if (ratio < FUZZY_RATIO_MIN || ratio > FUZZY_RATIO_MAX) continue;
      const score = jaccard(d.lines, a.lines);
      if (score >= MIN_SIMILARITY && score > bestScore) {
        best = d;
        bestScore = score;
      }
    }
    if (best) {
      matched.add(best);
      pairs.push([best, a]);
    }
  }

  for (const [d, a] of pairs) {
    const dLines = diff.hunks[d.hunk].lines;
    const aLines = diff.hunks[a.hunk].lines;
    for (let i = d.start; i < d.end; i++) {
      const ann: MoveAnnotation = { type: "moved-out" };
      if (i === d.start) {
        ann.partnerHunkIndex = a.hunk;
        ann.partnerLineIndex = a.start;
        ann.partnerLineNumber = aLines[a.start].new_line_no ?? null;
      }
      annotations.set(lineKey(d.hunk, i), ann);
    }
    for (let i = a.start; i < a.end; i++) {
      const ann: MoveAnnotation = { type: "moved-in" };
      if (i === a.start) {
        ann.partnerHunkIndex = d.hunk;
        ann.partnerLineIndex = d.start;
        ann.partnerLineNumber = dLines[d.start].old_line_no ?? null;
      }
      annotations.set(lineKey(a.hunk, i), ann);
    }
  }
}

// Keywords and very common short names of the usual languages: a change between two of these is
// a rewrite, not a rename.
export const RESERVED_WORDS: ReadonlySet<string> = new Set([
  // JavaScript / TypeScript
  "break", "case", "catch", "class", "const", "continue", "debugger", "default", "delete", "do",
  "else", "enum", "export", "extends", "false", "finally", "for", "function", "if", "import",
  "in", "instanceof", "new", "null", "return", "super", "switch", "this", "throw", "true",
  "try", "typeof", "var", "void", "while", "with", "yield", "let", "static", "implements",
  "interface", "package", "private", "protected", "public", "await", "async", "of", "as", "from",
  "type", "require", "module", "undefined",
  // Python
  "def", "elif", "except", "lambda", "raise", "nonlocal", "is", "or", "and", "not",
  "pass", "None", "True", "False", "global", "assert", "del", "self",
  // Rust, Go, C-like
  "fn", "pub", "trait", "match", "impl", "mut", "use", "mod", "struct", "crate",
  "loop", "ref", "where", "func", "go", "defer", "chan", "map", "range", "select",
  "int", "char", "bool", "string",
  // short names that change for reasons other than renaming
  "ok", "err", "nil",
]);

const IDENT = /[a-zA-Z_$][a-zA-Z0-9_$]*/g;

export function identifiersOf(text: string): string[] {
  const out: string[] = [];
  for (const m of text.matchAll(IDENT)) {
    const id = m[0];
    if (id.length >= 2 && !RESERVED_WORDS.has(id)) out.push(id);
  }
  return out;
}

export function detectRenames(diff: FileDiff): { renames: IdentifierRename[]; renamesByHunk: Map<number, IdentifierRename[]> } {
  const counts = new Map<string, IdentifierRename>();
  diff.hunks.forEach((h, hunk) => {
    for (const p of pairChangedLines(h.lines)) {
      const oldText = h.lines[p.deleted].content;
      const newText = h.lines[p.added].content;
      if (identifiersOf(oldText).length === 0 || identifiersOf(newText).length === 0) continue;
      const removed: string[] = [];
      const added: string[] = [];
      for (const piece of diffLineWords(oldText, newText)) {
        if (piece.removed) removed.push(...identifiersOf(piece.value));
        else if (piece.added) added.push(...identifiersOf(piece.value));
      }
      const n = Math.min(removed.length, added.length);
      for (let k = 0; k < n; k++) {
        if (removed[k] === added[k]) continue;
        const key = `${removed[k]}\u0000${added[k]}`;
        let entry = counts.get(key);
        if (!entry) {
          entry = { oldName: removed[k], newName: added[k], occurrences: 0, hunkIndices: [] };
          counts.set(key, entry);
        }
        entry.occurrences++;
        if (!entry.hunkIndices.includes(hunk)) entry.hunkIndices.push(hunk);
      }
    }
  });

  // Array.prototype.sort is stable: among equal counts the pair seen first wins.
  const sorted = [...counts.values()].sort((a, b) => b.occurrences - a.occurrences);
  const oldTo = new Map<string, string>();
  const newFrom = new Map<string, string>();
  const renames: IdentifierRename[] = [];
  for (const r of sorted) {
    if (r.occurrences < MIN_RENAME_OCCURRENCES) continue;
    const o = oldTo.get(r.oldName);
    const n = newFrom.get(r.newName);
    if ((o !== undefined && o !== r.newName) || (n !== undefined && n !== r.oldName)) continue;
    oldTo.set(r.oldName, r.newName);
    newFrom.set(r.newName, r.oldName);
    renames.push(r);
  }
  const renamesByHunk = new Map<number, IdentifierRename[]>();
  for (const r of renames) {
    for (const h of r.hunkIndices) {
      const list = renamesByHunk.get(h);
      if (list) list.push(r);
      else renamesByHunk.set(h, [r]);
    }
  }
  return { renames, renamesByHunk };
}

export function analyzeDiffSemantics(diff: FileDiff): DiffSemantics {
  const annotations = new Map<DiffLineKey, MoveAnnotation>();
  detectMovedBlocks(diff, annotations);
  const { renames, renamesByHunk } = detectRenames(diff);
  return { annotations, renames, renamesByHunk };
}
