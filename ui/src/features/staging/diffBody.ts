// What the unified and split bodies share: their properties and the fold labels.
import { countOf } from "../../core/counts";
import type { HighlightMap } from "./highlight";
import type { HunkActions } from "./HunkHeader";
import type { DiffSemantics } from "./semantics";
import type { FileDiff, StagingContext } from "./types";

export interface EditState {
  hunk: number;
  line: number;
  lineNumber: number;
  original: string;
}

export interface EditProps {
  staging?: StagingContext | null;
  commitId?: string | null;
  editing: EditState | null;
  text: string;
  onStartEdit?: (hunk: number, line: number) => void;
  onChangeText: (text: string) => void;
  onSave: () => void;
}

export interface DiffRowsProps {
  diff: FileDiff;
  expanded: ReadonlySet<string>;
  onToggleRegion: (key: string) => void;
  highlightMap: HighlightMap;
  semantics: DiffSemantics | null;
  wordWrap: boolean;
  currentHunk: number;
  scrollTo: { hunk: number; nonce: number } | null;
  hunkActions: HunkActions;
  edit: EditProps;
}

export function foldLabel(hidden: number): string {
  return `${countOf(hidden, "line")} hidden`;
}

export function collapseLabel(count: number): string {
  return `Collapse ${countOf(count, "line")}`;
}
