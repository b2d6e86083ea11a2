import type { DiffHunk, DiffLine } from "./types";

export interface LinePair {
  deleted: number;
  added: number;
}

// A run of removed lines directly followed by a run of added lines reads as "these lines became
// those": paired first with first, up to the shorter run; the rest stay unpaired.
export function pairChangedLines(lines: readonly DiffLine[]): LinePair[] {
  const pairs: LinePair[] = [];
  let i = 0;
  while (i < lines.length) {
    if (lines[i].line_type !== "deletion") {
      i++;
      continue;
    }
    const delStart = i;
    while (i < lines.length && lines[i].line_type === "deletion") i++;
    const delEnd = i;
    while (i < lines.length && lines[i].line_type === "addition") i++;
    const addCount = i - delEnd;
    const n = Math.min(delEnd - delStart, addCount);
    for (let k = 0; k < n; k++) pairs.push({ deleted: delStart + k, added: delEnd + k });
  }
  return pairs;
}

export interface HunkLinePair extends LinePair {
  hunk: number;
}

export function pairAllChangedLines(hunks: readonly DiffHunk[]): HunkLinePair[] {
  const out: HunkLinePair[] = [];
  hunks.forEach((h, hunk) => {
    for (const p of pairChangedLines(h.lines)) out.push({ hunk, ...p });
  });
  return out;
}
