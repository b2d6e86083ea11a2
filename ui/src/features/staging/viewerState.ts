// View options of the diff viewer: the stored toggles and the mode and navigation state.
import { readKey, writeKey } from "../../core/storage";

export const HIGHLIGHT_KEY = "sarovel_highlight";
export const WORD_WRAP_KEY = "sarovel_word_wrap";
export const DETECT_MOVES_KEY = "sarovel_detect_moves";

export interface ViewPrefs {
  highlight: boolean;
  wordWrap: boolean;
  detectMoves: boolean;
}

// Highlighting is on unless switched off; the other two are off unless switched on.
export function readViewPrefs(read: (key: string) => string | null = readKey): ViewPrefs {
  return {
    highlight: read(HIGHLIGHT_KEY) !== "false",
    wordWrap: read(WORD_WRAP_KEY) === "true",
    detectMoves: read(DETECT_MOVES_KEY) === "true",
  };
}

export function writeViewPref(key: string, value: boolean, write: (key: string, value: string) => void = writeKey): void {
  write(key, String(value));
}

export interface ModeState {
  lineMode: boolean;
  splitMode: boolean;
  currentHunk: number;
}

export type ModeAction =
  | { type: "toggleLine" }
  | { type: "toggleSplit" }
  | { type: "goto"; hunk: number; count: number }
  | { type: "step"; delta: number; count: number }
  | { type: "reset" };

export const initialModeState: ModeState = { lineMode: false, splitMode: false, currentHunk: 0 };

function clamp(i: number, count: number): number {
  return Math.max(0, Math.min(i, Math.max(0, count - 1)));
}

// Line mode and split mode exclude each other: switching one on switches the other off.
export function modeReducer(s: ModeState, a: ModeAction): ModeState {
  switch (a.type) {
    case "toggleLine":
      return { ...s, lineMode: !s.lineMode, splitMode: s.lineMode ? s.splitMode : false };
    case "toggleSplit":
      return { ...s, splitMode: !s.splitMode, lineMode: s.splitMode ? s.lineMode : false };
    case "goto":
      return { ...s, currentHunk: clamp(a.hunk, a.count) };
    case "step":
      return { ...s, currentHunk: clamp(s.currentHunk + a.delta, a.count) };
    case "reset":
      return { ...s, currentHunk: 0 };
  }
}

export type ChangeKindWord = Record<string, string>;

export const CHANGE_KIND_LABEL: ChangeKindWord = {
  added: "Added",
  modified: "Modified",
  deleted: "Deleted",
  renamed: "Renamed",
  chmod: "Mode changed",
};

// Whether a double-click on this line may open the inline editor.
export function isEditableLine(
  staging: { staged: boolean } | null | undefined,
  commitId: string | null | undefined,
  line: { line_type: string; new_line_no?: number | null },
): boolean {
  return !!staging && !staging.staged && !commitId && line.line_type !== "deletion" && line.line_type !== "header" && line.new_line_no != null;
}
