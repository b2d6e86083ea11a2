// A file's blame: every line with the commit that last changed it, runs of one commit under one
// label, a walk back through the parents of a line's commit, and a range of lines whose history
// can be asked for. Only the rows in view exist in the page, so a file of tens of thousands of
// lines scrolls as a short one does.
import { useVirtualizer } from "@tanstack/react-virtual";
import { useEffect, useMemo, useRef, useState } from "react";
import {
  NO_SELECTION,
  commitColor,
  firstWord,
  isSelected,
  runStarts,
  selectLine,
  selectedRange,
  shortAge,
  type FileBlame,
  type LineSelection,
} from "./blame";
import { useEscapeClose } from "../../views/shared/useEscapeClose";
import styles from "./Blame.module.css";

const ROW_HEIGHT = 20;

export interface BlameViewProps {
  blame: FileBlame;
  revisionLabel?: string | null;
  canGoBack: boolean;
  canGoForward: boolean;
  loading: boolean;
  onClose(): void;
  onViewHistory?(): void;
  onNavigateToCommit?(oid: string): void;
  onBlameBeforeCommit?(oid: string): void;
  onBack?(): void;
  onForward?(): void;
  onViewHistoryForRange?(startLine: number, endLine: number): void;
}

export function BlameView(props: BlameViewProps) {
  const { blame, onClose } = props;
  const [hovered, setHovered] = useState<string | null>(null);
  const [sel, setSel] = useState<LineSelection>(NO_SELECTION);
  const scrollRef = useRef<HTMLDivElement | null>(null);
  const starts = useMemo(() => runStarts(blame.lines), [blame.lines]);
  const range = selectedRange(sel);
  const now = Date.now() / 1000;

  useEffect(() => setSel(NO_SELECTION), [blame]);
  useEscapeClose(onClose);

  const v = useVirtualizer({
    count: blame.lines.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: 30,
  });
  const hoveredLine = hovered ? blame.lines.find((l) => l.commit_oid === hovered) : undefined;

  return (
    <div className={styles.root} data-testid="blame-view">
      <div className={styles.header}>
        <svg width="14" height="14" viewBox="0 0 16 16" aria-hidden fill="none" stroke="currentColor" strokeWidth="1.4">
          <path d="M4 1.5h5l3 3v10H4z M9 1.5v3h3" />
        </svg>
        <span className={styles.title}>
          {blame.filename}
          {props.revisionLabel ? ` @ ${props.revisionLabel}` : ""}
        </span>
        {blame.path !== blame.filename && <span className={styles.path}>{blame.path}</span>}
        {(props.canGoBack || props.canGoForward) && (
          <>
            <button className="btn btn-ghost" title="Blame anterior" disabled={!props.canGoBack} onClick={props.onBack}>
              ←
            </button>
            <button className="btn btn-ghost" title="Next blame" disabled={!props.canGoForward} onClick={props.onForward}>
              →
            </button>
          </>
        )}
        {range && props.onViewHistoryForRange && (
          <button
            className="btn btn-secondary"
            title="History of the selected lines"
            onClick={() => props.onViewHistoryForRange!(range.start, range.end)}
          >
            {`${range.start}–${range.end}`}
          </button>
        )}
        {!blame.too_large && (
          <span className={styles.counts}>
            {blame.total_lines} lines | {blame.unique_commits} commits
          </span>
        )}
        {props.onViewHistory && (
          <button className="btn btn-ghost" onClick={props.onViewHistory}>
            History
          </button>
        )}
        <button className="btn btn-ghost" title="Close (Esc)" aria-label="Close blame" onClick={onClose}>
          ✕
        </button>
      </div>
      {blame.too_large && (
        <div className={styles.tooLarge} role="status" data-testid="blame-too-large">
          <div className={styles.tooLargeTitle}>This file is too large to blame here</div>
          <div>Blame shows files of up to 50,000 lines and 32 MB, as the diff does.</div>
          <div>Blame it with git on the command line.</div>
        </div>
      )}
      <div ref={scrollRef} className={styles.body} data-testid="blame-scroll" onMouseLeave={() => setHovered(null)}>
        <div style={{ height: v.getTotalSize(), position: "relative", minWidth: "100%" }}>
          {v.getVirtualItems().map((item) => {
            const l = blame.lines[item.index];
            const colour = commitColor(l.commit_oid);
            const classes = [styles.row];
            if (isSelected(sel, l.line_number)) classes.push(styles.selected);
            else if (hovered === l.commit_oid) classes.push(styles.related);
            return (
              <div
                key={item.key}
                className={classes.join(" ")}
                style={{ position: "absolute", top: 0, left: 0, minWidth: "100%", transform: `translateY(${item.start}px)` }}
                data-testid="blame-row"
                data-line={l.line_number}
                onMouseEnter={() => setHovered(l.commit_oid)}
                onClick={(e) => {
                  const next = selectLine(sel, l.line_number, e.shiftKey);
                  setSel(next);
                  if (!e.shiftKey) props.onNavigateToCommit?.(l.commit_oid);
                }}
              >
                <span className={styles.lineNo}>{l.line_number}</span>
                <span className={styles.cell}>
                  {starts[item.index] ? (
                    <>
                      {l.is_boundary && <span className={styles.boundary} title="Boundary commit" />}
                      <button
                        className={styles.oid}
                        style={{ color: colour }}
                        title="Blame before this commit"
                        data-testid="blame-oid"
                        onClick={(e) => {
                          e.stopPropagation();
                          props.onBlameBeforeCommit?.(l.commit_oid);
                        }}
                      >
                        {l.short_oid}
                      </button>
                      <span className={styles.author} title={l.email}>
                        {firstWord(l.author)}
                      </span>
                      <span className={styles.age}>{shortAge(l.timestamp, now)}</span>
                    </>
                  ) : (
                    <span className={styles.bar} style={{ background: colour }} data-testid="blame-bar" />
                  )}
                </span>
                <span className={styles.code}>{l.content === "" ? " " : l.content}</span>
              </div>
            );
          })}
        </div>
      </div>
      {hoveredLine && (
        <div className={styles.card} data-testid="blame-card">
          <div>
            <code style={{ color: commitColor(hoveredLine.commit_oid) }}>{hoveredLine.short_oid}</code> ·{" "}
            {shortAge(hoveredLine.timestamp, now)}
          </div>
          <div>{hoveredLine.summary}</div>
          <div>
            {hoveredLine.author} &lt;{hoveredLine.email}&gt;
          </div>
        </div>
      )}
      {props.loading && <div className={styles.spinner}>Loading blame…</div>}
    </div>
  );
}
