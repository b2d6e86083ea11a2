import { useMemo } from "react";
import { type DiffRowsProps } from "./diffBody";
import { frameRow } from "./FrameRow";
import { UnifiedLine } from "./DiffLineRow";
import { buildUnifiedRows, hunkRowIndices } from "./segments";
import { lineKey } from "./types";
import { isEditableLine } from "./viewerState";
import { VirtualList } from "./VirtualList";
import styles from "./DiffViewer.module.css";

export function UnifiedDiff(p: DiffRowsProps) {
  const { diff, expanded, highlightMap, semantics, wordWrap, edit } = p;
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
        const frame = frameRow(p, r);
        if (frame || r.kind !== "line") return frame;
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
