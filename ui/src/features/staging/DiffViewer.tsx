// The diff of one file from a commit, a stash, a comparison or the working tree, with view
// options, hunk navigation, hunk staging, a switch to line staging and inline line edits.
import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from "react";
import type { EditState } from "./diffBody";
import type { Tokenizer } from "./highlight";
import { useDiffHighlightMap, useDiffSemantics } from "./hooks";
import { LineStagingDiff, type LinesCallback } from "./LineStagingDiff";
import { SplitDiffView } from "./SplitDiffView";
import type { FileDiff, StagingContext } from "./types";
import { UnifiedDiff } from "./UnifiedDiff";
import {
  CHANGE_KIND_LABEL,
  DETECT_MOVES_KEY,
  HIGHLIGHT_KEY,
  WORD_WRAP_KEY,
  initialModeState,
  modeReducer,
  readViewPrefs,
  writeViewPref,
} from "./viewerState";
import styles from "./DiffViewer.module.css";

export type HunkCallback = (hunkIndex: number) => unknown;

export interface DiffViewerProps {
  diff: FileDiff | null;
  onClose: () => void;
  // present when the diff is the working tree's staged or unstaged side
  stagingContext?: StagingContext | null;
  commitId?: string | null;
  // the open repository; without one there is no external tool and no inline edit
  repoId?: string | null;
  onStageHunk?: HunkCallback;
  onUnstageHunk?: HunkCallback;
  onDiscardHunk?: HunkCallback;
  onStageLines?: LinesCallback;
  onUnstageLines?: LinesCallback;
  onDiscardLines?: LinesCallback;
  ignoreWhitespace?: boolean;
  onToggleIgnoreWhitespace?: (next: boolean) => void;
  onReload?: () => unknown;
  // from useGitOperations
  openExternalDiffTool?: (repoId: string, filePath: string, commitId: string | null, staged: boolean | null) => unknown;
  // expectedContent: the line as shown, so that a file changed on disk meanwhile is not overwritten
  editWorkingFileLine?: (
    repoId: string,
    filePath: string,
    lineNumber: number,
    newText: string,
    expectedContent: string,
  ) => Promise<boolean>;
  copyText?: (text: string) => unknown;
  tokenize?: Tokenizer;
}

function Toggle({ on, label, tip, onClick }: { on: boolean; label: string; tip: string; onClick: () => void }) {
  return (
    <button
      className={`${styles.toggle} ${on ? styles.toggleOn : ""}`}
      aria-pressed={on}
      data-tooltip={tip}
      title={tip}
      onClick={onClick}
    >
      {label}
    </button>
  );
}

const lineCount = (n: number | null | undefined) => (n == null ? "too large to read" : `${n.toLocaleString("en-US")} lines`);

// What a file too large to diff holds: the lines of the version that exists, or of both.
export function tooLargeSummary(diff: FileDiff): string {
  if (diff.status === "added") return lineCount(diff.new_line_count);
  if (diff.status === "deleted") return lineCount(diff.old_line_count);
  return `${lineCount(diff.old_line_count)} before, ${lineCount(diff.new_line_count)} after`;
}

// A file whose diff is too large to carry, and the external tool, which reads the file itself.
export function TooLargeNotice({ diff, onOpenExternal }: { diff: FileDiff; onOpenExternal?: () => unknown }) {
  return (
    <div className={styles.tooLarge} role="status" data-testid="diff-too-large">
      <div className={styles.tooLargeTitle}>This file is too large to show here</div>
      <div>{tooLargeSummary(diff)}</div>
      {onOpenExternal ? (
        <button className={styles.tooLargeAction} onClick={() => onOpenExternal()}>
          Open in the external diff tool
        </button>
      ) : (
        <div>Compare it with git or an external diff tool.</div>
      )}
    </div>
  );
}

export function DiffViewer(props: DiffViewerProps) {
  const { diff, onClose, stagingContext, commitId, repoId } = props;
  const [prefs, setPrefs] = useState(readViewPrefs);
  const [mode, dispatch] = useReducer(modeReducer, initialModeState);
  const [confirmDiscard, setConfirmDiscard] = useState<number | null>(null);
  const [expanded, setExpanded] = useState<Set<string>>(() => new Set());
  const [editing, setEditing] = useState<EditState | null>(null);
  const [editText, setEditText] = useState("");
  const [scrollTo, setScrollTo] = useState<{ hunk: number; nonce: number } | null>(null);
  const saving = useRef(false);
  // The edit as the handlers must see it: a blur that follows Escape or a finished save comes
  // from the last render and must not save again.
  const editingRef = useRef<EditState | null>(null);
  const closeEditor = () => {
    editingRef.current = null;
    setEditing(null);
  };

  const { highlightMap } = useDiffHighlightMap(diff, prefs.highlight, props.tokenize);
  const { semanticResult } = useDiffSemantics(diff, prefs.detectMoves);

  const hunkCount = diff?.hunks.length ?? 0;
  const lineCallbacks = !!(props.onStageLines || props.onUnstageLines || props.onDiscardLines);
  const lineModeAvailable = !!stagingContext && lineCallbacks;
  const lineMode = mode.lineMode && lineModeAvailable;

  // Another diff: its regions, questions and edits do not carry over.
  useEffect(() => {
    setExpanded(new Set());
    setConfirmDiscard(null);
    closeEditor();
    dispatch({ type: "reset" });
  }, [diff]);

  const setPref = (key: string, field: keyof typeof prefs) => {
    const value = !prefs[field];
    writeViewPref(key, value);
    setPrefs({ ...prefs, [field]: value });
  };

  const goTo = useCallback(
    (hunk: number) => {
      const target = Math.max(0, Math.min(hunk, hunkCount - 1));
      dispatch({ type: "goto", hunk: target, count: hunkCount });
      setScrollTo((s) => ({ hunk: target, nonce: (s?.nonce ?? 0) + 1 }));
    },
    [hunkCount],
  );

  const startEdit = useCallback(
    (hunk: number, line: number) => {
      const l = diff?.hunks[hunk]?.lines[line];
      if (!l || l.new_line_no == null) return;
      saving.current = false;
      const state = { hunk, line, lineNumber: l.new_line_no, original: l.content };
      editingRef.current = state;
      setEditing(state);
      setEditText(l.content);
    },
    [diff],
  );

  const saveEdit = useCallback(async () => {
    const current = editingRef.current;
    if (!current || saving.current) return;
    if (editText === current.original || !repoId || !stagingContext || !props.editWorkingFileLine) {
      closeEditor();
      return;
    }
    saving.current = true;
    let ok = false;
    try {
      ok = await props.editWorkingFileLine(repoId, stagingContext.filePath, current.lineNumber, editText, current.original);
    } catch {
      ok = false;
    } finally {
      saving.current = false;
    }
    if (ok) {
      if (editingRef.current === current) closeEditor();
      props.onReload?.();
    }
  }, [editText, repoId, stagingContext, props]);

  // Keyboard on the whole document while the viewer is shown.
  const keyState = useRef({ editing, goTo, current: mode.currentHunk, onClose });
  keyState.current = { editing, goTo, current: mode.currentHunk, onClose };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const s = keyState.current;
      if (e.key === "Escape") {
        // the viewer takes this Escape: the layout's own (closing the tool panel) waits for the next
        e.stopPropagation();
        if (s.editing) closeEditor();
        else s.onClose();
      } else if (e.altKey && e.key === "ArrowDown") {
        e.preventDefault();
        s.goTo(s.current + 1);
      } else if (e.altKey && e.key === "ArrowUp") {
        e.preventDefault();
        s.goTo(s.current - 1);
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);

  const hunkActions = useMemo(
    () => ({
      staging: stagingContext,
      onStageHunk: props.onStageHunk,
      onUnstageHunk: props.onUnstageHunk,
      onDiscardHunk: props.onDiscardHunk,
      confirmDiscard,
      setConfirmDiscard,
    }),
    [stagingContext, props.onStageHunk, props.onUnstageHunk, props.onDiscardHunk, confirmDiscard],
  );

  const toggleRegion = useCallback((key: string) => {
    setExpanded((prev) => {
      const next = new Set(prev);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });
  }, []);

  const inlineEdit = !!stagingContext && !stagingContext.staged && !commitId && !!repoId && !!props.editWorkingFileLine;
  const edit = {
    staging: stagingContext,
    commitId,
    editing,
    text: editText,
    onStartEdit: inlineEdit ? startEdit : undefined,
    onChangeText: setEditText,
    onSave: saveEdit,
  };

  if (!diff) return null;
  const status = diff.status;
  const tooLarge = !!diff.too_large;
  const openExternal =
    repoId && props.openExternalDiffTool
      ? () => props.openExternalDiffTool!(repoId, diff.path, commitId ?? null, stagingContext ? stagingContext.staged : null)
      : undefined;
  const bodyProps = {
    diff,
    expanded,
    onToggleRegion: toggleRegion,
    highlightMap,
    semantics: semanticResult,
    wordWrap: prefs.wordWrap,
    currentHunk: mode.currentHunk,
    scrollTo,
    hunkActions,
    edit,
  };

  return (
    <div className={`${styles.viewer} ${prefs.wordWrap ? styles.wrap : ""}`} data-testid="diff-viewer">
      <div className={styles.toolbar}>
        <span className={`${styles.status} ${styles[`status_${status}`] ?? ""}`}>{CHANGE_KIND_LABEL[status] ?? status}</span>
        <button className={styles.path} title={diff.path} onClick={() => props.copyText?.(diff.path)}>
          {diff.path}
        </button>
        <span className={styles.spacer} />
        <Toggle
          on={prefs.highlight}
          label="Syntax"
          tip={prefs.highlight ? "Disable syntax highlighting" : "Enable syntax highlighting"}
          onClick={() => setPref(HIGHLIGHT_KEY, "highlight")}
        />
        {props.onToggleIgnoreWhitespace && (
          <Toggle
            on={!!props.ignoreWhitespace}
            label="Whitespace"
            tip={props.ignoreWhitespace ? "Show whitespace changes" : "Hide whitespace changes"}
            onClick={() => props.onToggleIgnoreWhitespace!(!props.ignoreWhitespace)}
          />
        )}
        <Toggle
          on={prefs.wordWrap}
          label="Wrap"
          tip={prefs.wordWrap ? "Disable word wrap" : "Enable word wrap"}
          onClick={() => setPref(WORD_WRAP_KEY, "wordWrap")}
        />
        <Toggle
          on={prefs.detectMoves}
          label="Moves"
          tip={prefs.detectMoves ? "Stop detecting code moves & renames" : "Detect code moves & renames"}
          onClick={() => setPref(DETECT_MOVES_KEY, "detectMoves")}
        />
        <Toggle
          on={mode.splitMode}
          label="Split"
          tip={mode.splitMode ? "Show unified diff" : "Show side by side"}
          onClick={() => dispatch({ type: "toggleSplit" })}
        />
        {lineModeAvailable && (
          <Toggle
            on={lineMode}
            label={lineMode ? "Line Mode" : "Hunk Mode"}
            tip={lineMode ? "Switch to hunk mode" : "Switch to line mode"}
            onClick={() => dispatch({ type: "toggleLine" })}
          />
        )}
        {/* a file too large to diff has no counts of changed lines */}
        {!tooLarge && (
          <span className={styles.counts}>
            <span className={styles.plus}>+{diff.additions}</span>
            <span className={styles.minus}>-{diff.deletions}</span>
          </span>
        )}
        {openExternal && (
          <button className={styles.toggle} title="Open in the external diff tool" onClick={openExternal}>
            External
          </button>
        )}
        <button className={styles.toggle} title="Close" aria-label="Close" onClick={onClose}>
          ×
        </button>
      </div>

      {tooLarge ? (
        <TooLargeNotice diff={diff} onOpenExternal={openExternal} />
      ) : lineMode && stagingContext ? (
        <LineStagingDiff
          diff={diff}
          stagingContext={stagingContext}
          onStageLines={props.onStageLines}
          onUnstageLines={props.onUnstageLines}
          onDiscardLines={props.onDiscardLines}
          highlightMap={highlightMap}
          wordWrap={prefs.wordWrap}
        />
      ) : (
        <>
          {hunkCount > 1 && (
            <div className={styles.nav}>
              <span>
                Section {mode.currentHunk + 1} of {hunkCount}
              </span>
              <button
                className={styles.toggle}
                title="Previous section (Alt+Up)"
                disabled={mode.currentHunk === 0}
                onClick={() => goTo(mode.currentHunk - 1)}
              >
                ↑
              </button>
              <button
                className={styles.toggle}
                title="Next section (Alt+Down)"
                disabled={mode.currentHunk >= hunkCount - 1}
                onClick={() => goTo(mode.currentHunk + 1)}
              >
                ↓
              </button>
              {/* one dot per hunk; thousands of hunks would only be noise */}
              {hunkCount <= 200 &&
                diff.hunks.map((_, i) => (
                  <button
                    key={i}
                    className={`${styles.dot} ${i === mode.currentHunk ? styles.dotCurrent : ""}`}
                    title={`Go to section ${i + 1}`}
                    aria-label={`Go to section ${i + 1}`}
                    aria-current={i === mode.currentHunk}
                    onClick={() => goTo(i)}
                  />
                ))}
            </div>
          )}
          {hunkCount === 0 ? (
            <div className={styles.empty}>No changes to show</div>
          ) : mode.splitMode ? (
            <SplitDiffView {...bodyProps} />
          ) : (
            <UnifiedDiff {...bodyProps} />
          )}
        </>
      )}
    </div>
  );
}
