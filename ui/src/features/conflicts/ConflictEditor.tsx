// Resolves one conflicted file in three panes (yours, result, theirs) with two gutters of accept
// buttons. The five columns are one virtualised grid of 20 px rows, so they scroll in step by
// construction and a file of tens of thousands of lines only draws the rows in view.
import { useVirtualizer } from "@tanstack/react-virtual";
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useAppStore } from "../../core/appStore";
import { useGitOperations } from "../../core/hooks/useGitOperations";
import { useAi } from "../ai/useAi";
import { useAiAvailable } from "../ai/useAiAvailable";
import {
  applyResolution,
  buildConflictPanes,
  fileLineNumbers,
  conflictIndices,
  joinResolvedContent,
  nextUnresolved,
  parseConflictMarkers,
  resolveChange,
  splitEdited,
  type ConflictChange,
  type PaneLine,
  type Resolution,
} from "./conflictModel";
import styles from "./ConflictEditor.module.css";

export const ROW_HEIGHT = 20;

export interface ConflictEditorProps {
  filePath: string;
  initialContent: string;
  onClose: () => void;
  onResolved: () => void;
  rerereResolved?: boolean;
}

interface Block {
  start: number;
  rows: number;
}

const lineClass: Record<PaneLine["type"], string> = {
  unchanged: "",
  added: styles.added,
  removed: styles.removed,
  conflict: styles.conflictLine,
  "empty-placeholder": styles.placeholder,
};

export function ConflictEditor({ filePath, initialContent, onClose, onResolved, rerereResolved = false }: ConflictEditorProps) {
  const repo = useAppStore((s) => s.currentRepo);
  const ops = useGitOperations();
  const ai = useAi();
  const aiAvailable = useAiAvailable();
  const parsed = useMemo(() => parseConflictMarkers(initialContent), [initialContent]);
  const crlf = useMemo(() => /\r\n/.test(initialContent), [initialContent]);
  const [changes, setChanges] = useState<ConflictChange[]>(parsed.changes);
  const [current, setCurrent] = useState<number | null>(null);
  const [applying, setApplying] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [editing, setEditing] = useState<{ index: number; text: string } | null>(null);
  const [aiIndex, setAiIndex] = useState<number | null>(null);
  const [aiAll, setAiAll] = useState(false);
  const aiBusy = aiIndex !== null;
  const scroller = useRef<HTMLDivElement>(null);

  const panes = useMemo(() => buildConflictPanes(changes), [changes]);
  // each pane numbers the lines of its own side of the file, from its top
  const numbers = useMemo(() => ({ yours: fileLineNumbers(panes.yours), result: fileLineNumbers(panes.result), theirs: fileLineNumbers(panes.theirs) }), [panes]);
  const blocks = useMemo(() => {
    const map = new Map<number, Block>();
    panes.result.forEach((line, row) => {
      const b = map.get(line.changeIndex);
      if (b) b.rows += 1;
      else map.set(line.changeIndex, { start: row, rows: 1 });
    });
    return map;
  }, [panes]);
  const indices = useMemo(() => conflictIndices(changes), [changes]);
  const pending = indices.filter((i) => !changes[i].resolved).length;
  const resolved = indices.length - pending;
  const changeCount = changes.filter((c) => c.type !== "unchanged").length;

  // The edit box is taller than its block (its field has at least four lines, and its buttons
  // sit under it): the rows after the block move down by the difference instead of lying under
  // the box, so every line of the file stays in sight while one block is edited.
  const [editBoxHeight, setEditBoxHeight] = useState(0);
  const editedBlock = editing ? blocks.get(editing.index) : undefined;
  const editLastRow = editedBlock ? editedBlock.start + editedBlock.rows - 1 : -1;
  const editExtra = editedBlock ? Math.max(0, editBoxHeight - editedBlock.rows * ROW_HEIGHT) : 0;
  const v = useVirtualizer({
    count: panes.result.length,
    getScrollElement: () => scroller.current,
    estimateSize: (row) => (row === editLastRow ? ROW_HEIGHT + editExtra : ROW_HEIGHT),
    overscan: 30,
  });
  useEffect(() => v.measure(), [v, editLastRow, editExtra]);
  const editBoxObserver = useRef<ResizeObserver | null>(null);
  const editBoxRef = useCallback((el: HTMLDivElement | null) => {
    editBoxObserver.current?.disconnect();
    editBoxObserver.current = null;
    if (!el) {
      setEditBoxHeight(0);
      return;
    }
    const read = () => setEditBoxHeight(el.getBoundingClientRect().height);
    read();
    if (typeof ResizeObserver === "undefined") return;
    editBoxObserver.current = new ResizeObserver(read);
    editBoxObserver.current.observe(el);
  }, []);

  const scrollToChange = useCallback(
    (index: number) => {
      const block = blocks.get(index);
      const el = scroller.current;
      if (!block || !el) return;
      const top = block.start * ROW_HEIGHT - el.clientHeight / 2 + (block.rows * ROW_HEIGHT) / 2;
      el.scrollTop = Math.max(0, top);
    },
    [blocks],
  );

  // a new file: parse it again and start at its first open conflict
  useEffect(() => {
    setChanges(parsed.changes);
    setEditing(null);
    setError(null);
    const first = parsed.changes.findIndex((c) => c.type === "conflict" && !c.resolved);
    setCurrent(first >= 0 ? first : null);
    if (first >= 0) requestAnimationFrame(() => scrollToChange(first));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [parsed]);

  const select = useCallback(
    (index: number) => {
      setCurrent(index);
      scrollToChange(index);
    },
    [scrollToChange],
  );

  const update = (index: number, next: ConflictChange, advance: boolean) => {
    const list = changes.map((c, i) => (i === index ? next : c));
    setChanges(list);
    if (advance) {
      const to = nextUnresolved(list, index);
      setCurrent(to);
      if (to !== index) scrollToChange(to);
    }
  };
  const resolve = (index: number, how: Resolution) => update(index, resolveChange(changes[index], how), true);
  const revert = (index: number) => {
    update(index, { ...changes[index], resultLines: [], resolved: false }, false);
    setCurrent(index);
  };
  // The assistant's answer for one conflict, from the two sides as they stand; a reply fills the
  // result (the change may have been touched meanwhile, so it is set on the latest list), no
  // reply leaves the conflict open.
  const suggest = async (index: number, change: ConflictChange): Promise<boolean> => {
    setAiIndex(index);
    setError(null);
    ai.setError(null);
    try {
      const text = (lines: string[]) => lines.map((l) => l.replace(/\r$/, "")).join("\n");
      const reply = await ai.suggestConflictResolution(filePath, text(change.yoursLines), text(change.theirsLines));
      if (reply === null) {
        setError("The assistant gave no resolution");
        return false;
      }
      const resultLines = splitEdited(reply.replace(/\r?\n$/, ""), crlf);
      setChanges((list) => {
        const next = list.map((c, i) => (i === index ? { ...c, resultLines, resolved: true } : c));
        setCurrent(nextUnresolved(next, index));
        return next;
      });
      return true;
    } finally {
      setAiIndex(null);
    }
  };
  const suggestEvery = async () => {
    setAiAll(true);
    try {
      for (const i of indices) {
        const c = changes[i];
        if (c.resolved) continue;
        if (!(await suggest(i, c))) break;
      }
    } finally {
      setAiAll(false);
    }
  };
  const resolveEvery = (how: Resolution) => setChanges(changes.map((c) => (c.type === "conflict" && !c.resolved ? resolveChange(c, how) : c)));
  const startEdit = (index: number) => {
    const c = changes[index];
    const lines = c.resolved && c.resultLines.length > 0 ? c.resultLines : c.yoursLines;
    setEditing({ index, text: lines.map((l) => l.replace(/\r$/, "")).join("\n") });
  };
  const saveEdit = () => {
    if (!editing) return;
    update(editing.index, { ...changes[editing.index], resultLines: splitEdited(editing.text, crlf), resolved: true }, true);
    setEditing(null);
  };

  const position = current === null ? -1 : indices.indexOf(current);
  const step = useCallback(
    (delta: number) => {
      if (indices.length === 0) return;
      const at = position < 0 ? (delta > 0 ? -1 : indices.length) : position;
      const to = at + delta;
      if (to < 0 || to >= indices.length) return;
      select(indices[to]);
    },
    [indices, position, select],
  );

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (editing) return;
      const prev = e.key === "F7" || (e.altKey && e.key === "ArrowUp");
      const next = e.key === "F8" || (e.altKey && e.key === "ArrowDown");
      if (!prev && !next) return;
      e.preventDefault();
      step(prev ? -1 : 1);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [editing, step]);

  const canApply = pending === 0 && !applying && !editing;
  const apply = async () => {
    if (!repo || !canApply) return;
    setApplying(true);
    setError(null);
    try {
      const failure = await applyResolution(
        joinResolvedContent(changes),
        (content) => ops.writeConflictResolution(repo.id, filePath, content),
        () => ops.markConflictResolved(repo.id, filePath),
      );
      if (failure) {
        setError(failure);
        return;
      }
      void useAppStore.getState().loadRepoStatus();
      onResolved();
      onClose();
    } finally {
      setApplying(false);
    }
  };

  const fileName = filePath.split("/").pop() ?? filePath;

  const gutter = (side: "left" | "right", row: number, line: PaneLine) => {
    const change = changes[line.changeIndex];
    if (!change || change.type !== "conflict" || blocks.get(line.changeIndex)?.start !== row) return null;
    const i = line.changeIndex;
    return change.resolved ? (
      <button className={styles.gutterBtn} aria-label="Revert this resolution" data-tooltip="Revert" onClick={() => revert(i)}>
        ↺
      </button>
    ) : (
      <>
        <button
          className={styles.gutterBtn}
          aria-label={side === "left" ? "Accept yours" : "Accept theirs"}
          data-tooltip={side === "left" ? "Accept this change from the current branch" : "Accept this change from the incoming branch"}
          onClick={() => resolve(i, side === "left" ? "yours" : "theirs")}
        >
          {side === "left" ? "→" : "←"}
        </button>
        <button className={styles.gutterBtn} aria-label="Ignore this change" data-tooltip="Ignore this change" onClick={() => resolve(i, "ignore")}>
          ×
        </button>
      </>
    );
  };

  const cell = (line: PaneLine, pane: string, row: number) => {
    const change = changes[line.changeIndex];
    const isConflict = change?.type === "conflict";
    const block = blocks.get(line.changeIndex);
    const first = block?.start === row;
    const last = block ? block.start + block.rows - 1 === row : false;
    const cls = [
      styles.cell,
      lineClass[line.type],
      isConflict ? styles.block : "",
      isConflict && line.changeIndex === current ? (change.resolved ? styles.currentResolved : styles.current) : "",
      isConflict && change.resolved && line.changeIndex !== current ? styles.resolvedBlock : "",
      isConflict && first ? styles.blockFirst : "",
      isConflict && last ? styles.blockLast : "",
    ].join(" ");
    return (
      <div className={cls} data-pane={pane} data-type={line.type} onClick={isConflict ? () => setCurrent(line.changeIndex) : undefined}>
        <span className={styles.lineNo}>{numbers[pane as keyof typeof numbers]?.[row] ?? ""}</span>
        <span className={styles.text}>{line.content.replace(/\r$/, "")}</span>
        {pane === "result" && isConflict && first && (
          <span className={styles.resultActions}>
            {!change.resolved && (
              <button className={styles.miniBtn} onClick={() => resolve(line.changeIndex, "both")}>
                Accept both
              </button>
            )}
            {!change.resolved && aiAvailable && (
              <button
                className={styles.miniBtn}
                data-tooltip="Suggest a resolution with AI"
                disabled={aiBusy}
                onClick={() => void suggest(line.changeIndex, change)}
              >
                {aiIndex === line.changeIndex ? "AI…" : "AI"}
              </button>
            )}
            <button className={styles.miniBtn} onClick={() => startEdit(line.changeIndex)}>
              Edit
            </button>
          </span>
        )}
      </div>
    );
  };

  const editBlock = editing ? blocks.get(editing.index) : undefined;

  return (
    <div className={styles.editor} data-testid="conflict-editor" aria-label={`Resolve conflicts in ${fileName}`} role="region">
      <div className={styles.toolbar}>
        <div className={styles.nav}>
          <button className={`btn btn-secondary ${styles.tbBtn}`} aria-label="Previous conflict" data-tooltip="Previous conflict (F7 / Alt+Up)" disabled={position <= 0} onClick={() => step(-1)}>
            ↑
          </button>
          <button
            className={`btn btn-secondary ${styles.tbBtn}`}
            data-testid="conflict-locator"
            data-tooltip="Show the current conflict"
            onClick={() => current !== null && scrollToChange(current)}
          >
            {indices.length === 0 ? 0 : Math.max(position, 0) + 1} / {indices.length}
          </button>
          <button
            className={`btn btn-secondary ${styles.tbBtn}`}
            aria-label="Next conflict"
            data-tooltip="Next conflict (F8 / Alt+Down)"
            disabled={indices.length === 0 || position >= indices.length - 1}
            onClick={() => step(1)}
          >
            ↓
          </button>
        </div>
        <span className={styles.fileName} data-tooltip={filePath}>
          {fileName}
        </span>
        <span className={styles.stats} data-testid="conflict-stats">
          {changeCount} change{changeCount === 1 ? "" : "s"} ·{" "}
          {pending > 0 ? <span className={styles.pending}>{pending} pending</span> : <span className={styles.done}>{resolved} resolved</span>}
        </span>
        <span style={{ flex: 1 }} />
        {aiAvailable && pending > 0 && (
          <button className={`btn btn-secondary ${styles.tbBtn}`} disabled={aiBusy} onClick={() => void suggestEvery()}>
            {aiAll ? "Resolving..." : `AI resolve ${pending} conflict${pending === 1 ? "" : "s"}`}
          </button>
        )}
        <button className={`btn btn-secondary ${styles.tbBtn}`} disabled={!repo} onClick={() => repo && void ops.openExternalMergeTool(repo.id, filePath)}>
          Open in merge tool
        </button>
        <button className={`btn btn-primary ${styles.tbBtn}`} disabled={!canApply} onClick={() => void apply()}>
          {applying ? "Applying..." : "Apply"}
        </button>
        <button className={`btn btn-secondary ${styles.tbBtn}`} onClick={onClose}>
          Cancel
        </button>
      </div>
      {rerereResolved && <div className={styles.banner}>Git's rerere resolved this file as it was resolved before; check the result and apply.</div>}
      {error && (
        <div className={styles.error} role="alert">
          {error}
          {ops.error && <div className={styles.detail}>{ops.error}</div>}
          {ai.error && <div className={styles.detail}>{ai.error}</div>}
        </div>
      )}
      <div className={styles.headers}>
        <div className={styles.paneHeader}>
          <strong>{parsed.yoursRef}</strong> <span className={styles.muted}>Current (yours)</span>
        </div>
        <div />
        <div className={styles.paneHeader}>
          <strong>Result</strong>{" "}
          <span className={styles.muted}>
            {resolved} resolved · <span data-tooltip="Pending conflicts">{pending}</span>
          </span>
        </div>
        <div />
        <div className={styles.paneHeader}>
          <strong>{parsed.theirsRef}</strong> <span className={styles.muted}>Incoming</span>
        </div>
      </div>
      <div ref={scroller} className={styles.scroller} data-testid="conflict-scroll">
        <div style={{ height: v.getTotalSize(), position: "relative" }}>
          {v.getVirtualItems().map((item) => {
            const row = item.index;
            const y = panes.yours[row];
            const r = panes.result[row];
            const t = panes.theirs[row];
            return (
              <div key={item.key} className={styles.row} data-row={row} style={{ transform: `translateY(${item.start}px)` }}>
                {cell(y, "yours", row)}
                <div className={styles.gutter} data-gutter="left">
                  {gutter("left", row, r)}
                </div>
                {cell(r, "result", row)}
                <div className={styles.gutter} data-gutter="right">
                  {gutter("right", row, r)}
                </div>
                {cell(t, "theirs", row)}
              </div>
            );
          })}
          {editing && editBlock && (
            <div className={styles.editOverlay} style={{ top: editBlock.start * ROW_HEIGHT }}>
              <div />
              <div />
              <div ref={editBoxRef} className={styles.editBox}>
                <textarea
                  aria-label="Edit the result"
                  autoFocus
                  value={editing.text}
                  rows={Math.max(editBlock.rows, 4)}
                  onChange={(e) => setEditing({ ...editing, text: e.target.value })}
                />
                <div className={styles.editActions}>
                  <button className={`btn btn-primary ${styles.tbBtn}`} onClick={saveEdit}>
                    Save
                  </button>
                  <button className={`btn btn-secondary ${styles.tbBtn}`} aria-label="Cancel editing" onClick={() => setEditing(null)}>
                    Cancel
                  </button>
                </div>
              </div>
            </div>
          )}
        </div>
      </div>
      <div className={styles.bottomBar}>
        {pending > 0 && (
          <>
            <button className={`btn btn-secondary ${styles.tbBtn}`} onClick={() => resolveEvery("yours")}>
              Accept all changes from the current branch
            </button>
            <button className={`btn btn-secondary ${styles.tbBtn}`} data-tooltip="Accept all changes from the incoming branch" onClick={() => resolveEvery("theirs")}>
              Accept Right
            </button>
          </>
        )}
        <span className={styles.hint}>
          <kbd>↑</kbd>
          <kbd>↓</kbd> Navigate
        </span>
        {pending === 0 && indices.length > 0 && <span className={styles.done}>All conflicts resolved</span>}
        <span style={{ flex: 1 }} />
        <button className={`btn btn-primary ${styles.tbBtn}`} disabled={!canApply} onClick={() => void apply()}>
          Apply
        </button>
        <button className={`btn btn-secondary ${styles.tbBtn}`} onClick={onClose}>
          Cancel
        </button>
      </div>
    </div>
  );
}
