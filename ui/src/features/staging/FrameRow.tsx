import type { ReactElement } from "react";
import { collapseLabel, foldLabel, type DiffRowsProps } from "./diffBody";
import { HunkHeader } from "./HunkHeader";
import { regionKey, type SplitRow, type UnifiedRow } from "./segments";
import styles from "./DiffViewer.module.css";

// The rows that the unified and the split view draw alike: hunk headers and the fold buttons
// of collapsed context. Null for a row of lines, which each view draws its own way.
export function frameRow(p: DiffRowsProps, r: UnifiedRow | SplitRow): ReactElement | null {
  if (r.kind === "hunk")
    return (
      <HunkHeader
        hunkIndex={r.hunk}
        header={p.diff.hunks[r.hunk].header}
        renames={p.semantics?.renamesByHunk.get(r.hunk)}
        current={r.hunk === p.currentHunk}
        actions={p.hunkActions}
      />
    );
  if (r.kind === "expand" || r.kind === "collapse")
    return (
      <button className={styles.fold} onClick={() => p.onToggleRegion(regionKey(r.hunk, r.segment))}>
        {r.kind === "expand" ? foldLabel(r.hidden) : collapseLabel(r.count)}
      </button>
    );
  return null;
}
