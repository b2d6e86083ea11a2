import { useMemo } from "react";
import { type DiffRowsProps } from "./diffBody";
import { LineEditor, MoveNote, lineClass, signOf } from "./DiffLineRow";
import { frameRow } from "./FrameRow";
import { LineContent } from "./LineContent";
import { buildSplitRows, hunkRowIndices } from "./segments";
import { lineKey, type DiffLine } from "./types";
import { isEditableLine } from "./viewerState";
import { VirtualList } from "./VirtualList";
import styles from "./DiffViewer.module.css";

// Side by side: removed lines left with their old numbers, added lines right with their new
// numbers; context in both panes.
export function SplitDiffView(p: DiffRowsProps) {
  const { diff, expanded, highlightMap, semantics, wordWrap, edit } = p;
  const rows = useMemo(() => buildSplitRows(diff.hunks, expanded), [diff, expanded]);
  const hunkRows = useMemo(() => hunkRowIndices(rows), [rows]);
  const scrollTo = p.scrollTo ? { index: hunkRows[p.scrollTo.hunk] ?? -1, nonce: p.scrollTo.nonce } : null;

  const cell = (hunk: number, index: number | null, side: "left" | "right") => {
    const line: DiffLine | undefined = index === null ? undefined : diff.hunks[hunk].lines[index];
    if (!line || index === null) return <div className={`${styles.pane} ${styles.padCell}`} />;
    const key = lineKey(hunk, index);
    const move = semantics?.annotations.get(key);
    const num = side === "left" ? line.old_line_no : line.new_line_no;
    const editable = side === "right" && !!edit.onStartEdit && isEditableLine(edit.staging, edit.commitId, line);
    const editing = side === "right" && edit.editing?.hunk === hunk && edit.editing.line === index;
    return (
      <div
        className={`${styles.pane} ${lineClass(line, move)} ${editable ? styles.editable : ""}`}
        title={editable ? "Double-click to edit" : undefined}
        onDoubleClick={editable ? () => edit.onStartEdit?.(hunk, index) : undefined}
      >
        <span className={styles.num}>{num ?? ""}</span>
        <span className={styles.sign}>{signOf(line)}</span>
        {editing ? (
          <LineEditor value={edit.text} onChange={edit.onChangeText} onSave={edit.onSave} />
        ) : (
          <span className={styles.content}>
            <LineContent text={line.content} entry={highlightMap.get(key)} />
          </span>
        )}
        <MoveNote move={move} />
      </div>
    );
  };

  return (
    <VirtualList
      count={rows.length}
      fill
      className={wordWrap ? styles.wrap : undefined}
      estimate={(i) => (rows[i].kind === "hunk" ? 29 : rows[i].kind === "pair" ? 20 : 22)}
      scrollTo={scrollTo}
      render={(i) => {
        const r = rows[i];
        const frame = frameRow(p, r);
        if (frame || r.kind !== "pair") return frame;
        return (
          <div className={styles.splitRow} style={{ width: "100%" }}>
            {cell(r.hunk, r.left, "left")}
            {cell(r.hunk, r.right, "right")}
          </div>
        );
      }}
    />
  );
}
