// Selected lines of a diff as the side-tagged picks that `stage_lines` and `discard_lines` take.
import { lineKey, type DiffLineKey, type FileDiff, type LinePick } from "./types";

export function pickForLine(diff: FileDiff, hunk: number, line: number): LinePick | null {
  const l = diff.hunks[hunk]?.lines[line];
  if (!l) return null;
  if (l.line_type === "deletion" && l.old_line_no != null) return { side: "old", line: l.old_line_no };
  if (l.line_type === "addition" && l.new_line_no != null) return { side: "new", line: l.new_line_no };
  return null;
}

export function picksForSelection(diff: FileDiff, selected: ReadonlySet<DiffLineKey>): LinePick[] {
  const picks: LinePick[] = [];
  diff.hunks.forEach((h, hi) => {
    h.lines.forEach((_, li) => {
      if (!selected.has(lineKey(hi, li))) return;
      const p = pickForLine(diff, hi, li);
      if (p) picks.push(p);
    });
  });
  return picks;
}

export function selectableKeys(diff: FileDiff, hunk?: number): DiffLineKey[] {
  const keys: DiffLineKey[] = [];
  diff.hunks.forEach((h, hi) => {
    if (hunk !== undefined && hi !== hunk) return;
    h.lines.forEach((_, li) => {
      if (pickForLine(diff, hi, li)) keys.push(lineKey(hi, li));
    });
  });
  return keys;
}

// Shift-click selects the changed lines between the last clicked line and this one.
export function rangeKeys(diff: FileDiff, from: DiffLineKey, to: DiffLineKey): DiffLineKey[] {
  const all = selectableKeys(diff);
  const a = all.indexOf(from);
  const b = all.indexOf(to);
  if (a < 0 || b < 0) return b >= 0 ? [to] : [];
  return all.slice(Math.min(a, b), Math.max(a, b) + 1);
}
