// Builds file diffs for tests from lines written as in a patch: " context", "-removed", "+added".
import type { DiffHunk, DiffLine, FileDiff } from "./types";

export function hunk(lines: string[], oldStart = 1, newStart = 1): DiffHunk {
  let o = oldStart;
  let n = newStart;
  const out: DiffLine[] = lines.map((raw) => {
    const sign = raw[0];
    const content = raw.slice(1);
    if (sign === "-") return { content, line_type: "deletion", old_line_no: o++, new_line_no: null };
    if (sign === "+") return { content, line_type: "addition", old_line_no: null, new_line_no: n++ };
    if (sign === "\\") return { content, line_type: "header", old_line_no: null, new_line_no: null };
    return { content, line_type: "context", old_line_no: o++, new_line_no: n++ };
  });
  return {
    header: `@@ -${oldStart},${o - oldStart} +${newStart},${n - newStart} @@`,
    old_start: oldStart,
    old_lines: o - oldStart,
    new_start: newStart,
    new_lines: n - newStart,
    lines: out,
  };
}

export function fileDiff(hunks: DiffHunk[], path = "src/app.ts"): FileDiff {
  let additions = 0;
  let deletions = 0;
  for (const h of hunks)
    for (const l of h.lines) {
      if (l.line_type === "addition") additions++;
      if (l.line_type === "deletion") deletions++;
    }
  return { path, filename: path.split("/").pop()!, status: "modified", hunks, additions, deletions };
}
