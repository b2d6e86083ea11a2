import { useMemo } from "react";
import { collapseLabel, foldLabel, type DiffRowsProps } from "./diffBody";
import { HunkHeader } from "./HunkHeader";
import { UnifiedLine } from "./DiffLineRow";
import { buildUnifiedRows, hunkRowIndices, regionKey } from "./segments";
import { lineKey } from "./types";
import { isEditableLine } from "./viewerState";
import { VirtualList } from "./VirtualList";
import styles from "./DiffViewer.module.css";

export function UnifiedDiff(p: DiffRowsProps) {
  const { diff, expanded, highlightMap, semantics, wordWrap, currentHunk, hunkActions, edit } = p;
  const rows = useMemo(() => buildUnifiedRows(diff.hunks, expanded), [diff, expanded]);
  const hunkRows = useMemo(() => hunkRowIndices(rows), [rows]);
  const scrollTo = p.scrollTo ? { index: hunkRows[p.scrollTo.hunk] ?? -1, nonce: p.scrollTo.nonce } : null;

  return (
    <VirtualList
      count={rows.length}
      className={wordWrap ? styles.wrap : undefined}
      estimate={(i) => (rows[i].kind === "hunk" ? 29 : rows[i].kind === "line" ? 20 : 22)}
      scrollTo={scrollTo}
      render={(i) => {
        const r = rows[i];
        if (r.kind === "hunk")
          return (
            <HunkHeader
              hunkIndex={r.hunk}
              header={diff.hunks[r.hunk].header}
              renames={semantics?.renamesByHunk.get(r.hunk)}
              current={r.hunk === currentHunk}
              actions={hunkActions}
            />
          );
        if (r.kind === "expand")
          return (
            <button className={styles.fold} onClick={() => p.onToggleRegion(regionKey(r.hunk, r.segment))}>
              {foldLabel(r.hidden)}
            </button>
          );
        if (r.kind === "collapse")
          return (
            <button className={styles.fold} onClick={() => p.onToggleRegion(regionKey(r.hunk, r.segment))}>
              {collapseLabel(r.count)}
            </button>
          );
        const line = diff.hunks[r.hunk].lines[r.line];
        const key = lineKey(r.hunk, r.line);
        const editable = isEditableLine(edit.staging, edit.commitId, line);
        const editing = edit.editing && edit.editing.hunk === r.hunk && edit.editing.line === r.line;
        return (
          <UnifiedLine
            line={line}
            entry={highlightMap.get(key)}
            move={semantics?.annotations.get(key)}
            editable={editable && !!edit.onStartEdit}
            editing={editing ? { value: edit.text, onChange: edit.onChangeText, onSave: edit.onSave } : null}
            onStartEdit={() => edit.onStartEdit?.(r.hunk, r.line)}
          />
        );
      }}
    />
  );
}
