// Staging of single lines: the user picks changed lines (click, Shift+click for a range, or a
// whole hunk) and stages, unstages or discards just those, sent as side-tagged picks.
import { useEffect, useMemo, useRef, useState } from "react";
import { signOf, lineClass } from "./DiffLineRow";
import type { HighlightMap } from "./highlight";
import { LineContent } from "./LineContent";
import { pickForLine, picksForSelection, rangeKeys, selectableKeys } from "./linePicks";
import { lineKey, type DiffLineKey, type FileDiff, type LinePick, type StagingContext } from "./types";
import { VirtualList } from "./VirtualList";
import styles from "./DiffViewer.module.css";

export type LinesCallback = (picks: LinePick[]) => unknown;

export interface LineStagingDiffProps {
  diff: FileDiff;
  stagingContext: StagingContext;
  onStageLines?: LinesCallback;
  onUnstageLines?: LinesCallback;
  onDiscardLines?: LinesCallback;
  highlightMap: HighlightMap;
  wordWrap: boolean;
}

type Row = { kind: "hunk"; hunk: number } | { kind: "line"; hunk: number; line: number };

export function LineStagingDiff({
  diff,
  stagingContext,
  onStageLines,
  onUnstageLines,
  onDiscardLines,
  highlightMap,
  wordWrap,
}: LineStagingDiffProps) {
  const [selected, setSelected] = useState<Set<DiffLineKey>>(new Set());
  const [confirmDiscard, setConfirmDiscard] = useState(false);
  const [busy, setBusy] = useState(false);
  const anchor = useRef<DiffLineKey | null>(null);

  // A new diff (after staging, or another file) has other line numbers: the picks start over.
  useEffect(() => {
    setSelected(new Set());
    setConfirmDiscard(false);
    anchor.current = null;
  }, [diff]);

  const rows = useMemo(() => {
    const out: Row[] = [];
    diff.hunks.forEach((h, hunk) => {
      out.push({ kind: "hunk", hunk });
      h.lines.forEach((_, line) => out.push({ kind: "line", hunk, line }));
    });
    return out;
  }, [diff]);

  const click = (key: DiffLineKey, shift: boolean) => {
    setSelected((prev) => {
      const next = new Set(prev);
      if (shift && anchor.current) {
        for (const k of rangeKeys(diff, anchor.current, key)) next.add(k);
      } else if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });
    anchor.current = key;
  };

  const toggleHunk = (hunk: number) => {
    const keys = selectableKeys(diff, hunk);
    setSelected((prev) => {
      const next = new Set(prev);
      const all = keys.every((k) => next.has(k));
      for (const k of keys) (all ? next.delete(k) : next.add(k));
      return next;
    });
  };

  const picks = picksForSelection(diff, selected);
  const run = async (cb?: LinesCallback) => {
    if (!cb || picks.length === 0 || busy) return;
    setBusy(true);
    try {
      await cb(picks);
    } finally {
      setBusy(false);
      setSelected(new Set());
      setConfirmDiscard(false);
    }
  };

  return (
    <>
      <div className={styles.lineBar}>
        <span>
          {picks.length} line{picks.length === 1 ? "" : "s"} selected
        </span>
        {!stagingContext.staged && onStageLines && (
          <button className={styles.hunkButton} disabled={!picks.length || busy} onClick={() => run(onStageLines)}>
            Stage lines
          </button>
        )}
        {stagingContext.staged && onUnstageLines && (
          <button className={styles.hunkButton} disabled={!picks.length || busy} onClick={() => run(onUnstageLines)}>
            Unstage lines
          </button>
        )}
        {!stagingContext.staged &&
          onDiscardLines &&
          (confirmDiscard ? (
            <>
              <span>Discard the selected lines?</span>
              <button className={`${styles.hunkButton} ${styles.danger}`} onClick={() => run(onDiscardLines)}>
                Yes
              </button>
              <button className={styles.hunkButton} onClick={() => setConfirmDiscard(false)}>
                No
              </button>
            </>
          ) : (
            <button
              className={`${styles.hunkButton} ${styles.danger}`}
              disabled={!picks.length || busy}
              onClick={() => setConfirmDiscard(true)}
            >
              Discard lines
            </button>
          ))}
        {selected.size > 0 && (
          <button className={styles.hunkButton} onClick={() => setSelected(new Set())}>
            Clear
          </button>
        )}
      </div>
      <VirtualList
        count={rows.length}
        className={wordWrap ? styles.wrap : undefined}
        estimate={(i) => (rows[i].kind === "hunk" ? 29 : 20)}
        render={(i) => {
          const r = rows[i];
          if (r.kind === "hunk")
            return (
              <div className={styles.hunkHeader}>
                <span className={styles.hunkText}>{diff.hunks[r.hunk].header}</span>
                <span className={styles.hunkActions}>
                  <button className={styles.hunkButton} onClick={() => toggleHunk(r.hunk)}>
                    Select hunk
                  </button>
                </span>
              </div>
            );
          const line = diff.hunks[r.hunk].lines[r.line];
          const key = lineKey(r.hunk, r.line);
          const pickable = pickForLine(diff, r.hunk, r.line) !== null;
          const on = selected.has(key);
          return (
            <div
              className={`${styles.line} ${lineClass(line)} ${pickable ? styles.selectable : ""} ${on ? styles.selected : ""}`}
              role={pickable ? "checkbox" : undefined}
              aria-checked={pickable ? on : undefined}
              onClick={pickable ? (e) => click(key, e.shiftKey) : undefined}
            >
              <span className={styles.check}>{pickable ? (on ? "☑" : "☐") : ""}</span>
              <span className={styles.num}>{line.old_line_no ?? ""}</span>
              <span className={styles.num}>{line.new_line_no ?? ""}</span>
              <span className={styles.sign}>{signOf(line)}</span>
              <span className={styles.content}>
                <LineContent text={line.content} entry={highlightMap.get(key)} />
              </span>
            </div>
          );
        }}
      />
    </>
  );
}
