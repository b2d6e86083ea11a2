import { memo, useEffect, useRef } from "react";
import type { HighlightEntry } from "./highlight";
import { LineContent } from "./LineContent";
import type { MoveAnnotation } from "./semantics";
import type { DiffLine } from "./types";
import styles from "./DiffViewer.module.css";

export function lineClass(line: DiffLine | null | undefined, move?: MoveAnnotation): string {
  if (!line) return styles.padCell;
  const parts: string[] = [];
  if (line.line_type === "addition") parts.push(styles.addition);
  if (line.line_type === "deletion") parts.push(styles.deletion);
  if (move) parts.push(styles.moved);
  return parts.join(" ");
}

export function MoveNote({ move }: { move?: MoveAnnotation }) {
  if (!move || move.partnerLineNumber == null) return null;
  return (
    <span className={styles.moveNote}>
      {move.type === "moved-out" ? `Moved to line ${move.partnerLineNumber}` : `Moved from line ${move.partnerLineNumber}`}
    </span>
  );
}

export function signOf(line: DiffLine): string {
  return line.line_type === "addition" ? "+" : line.line_type === "deletion" ? "-" : " ";
}

export interface LineEditorProps {
  value: string;
  onChange: (text: string) => void;
  onSave: () => void;
}

// One-row editor: Enter (without Shift) or leaving the field saves; Escape is the viewer's.
export function LineEditor({ value, onChange, onSave }: LineEditorProps) {
  const ref = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
  }, []);
  return (
    <textarea
      ref={ref}
      className={styles.editor}
      rows={1}
      spellCheck={false}
      value={value}
      aria-label="Edit line"
      onChange={(e) => onChange(e.target.value)}
      onKeyDown={(e) => {
        if (e.key === "Enter" && !e.shiftKey) {
          e.preventDefault();
          onSave();
        }
      }}
      onBlur={onSave}
    />
  );
}

export const UnifiedLine = memo(function UnifiedLine({
  line,
  entry,
  move,
  editable,
  editing,
  onStartEdit,
}: {
  line: DiffLine;
  entry?: HighlightEntry;
  move?: MoveAnnotation;
  editable: boolean;
  editing?: LineEditorProps | null;
  onStartEdit?: () => void;
}) {
  return (
    <div
      className={`${styles.line} ${lineClass(line, move)} ${editable ? styles.editable : ""}`}
      title={editable ? "Double-click to edit" : undefined}
      onDoubleClick={editable ? onStartEdit : undefined}
    >
      <span className={styles.num}>{line.old_line_no ?? ""}</span>
      <span className={styles.num}>{line.new_line_no ?? ""}</span>
      <span className={styles.sign}>{signOf(line)}</span>
      {editing ? (
        <LineEditor {...editing} />
      ) : (
        <span className={styles.content}>
          <LineContent text={line.content} entry={entry} />
        </span>
      )}
      <MoveNote move={move} />
    </div>
  );
});
