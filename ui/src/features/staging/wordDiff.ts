// Word-level marks of a replaced line against its partner, laid over its syntax tokens.
import { diffWordsWithSpace } from "diff";

export interface SyntaxToken {
  content: string;
  color?: string;
  fontStyle?: number;
}

export interface RenderToken extends SyntaxToken {
  changed?: boolean;
}

export interface WordPiece {
  value: string;
  added?: boolean;
  removed?: boolean;
}

// The word diff of two lines as pieces in order: common, removed (old side only), added (new side only).
export function diffLineWords(oldText: string, newText: string): WordPiece[] {
  return diffWordsWithSpace(oldText, newText).map((c) => ({
    value: c.value,
    added: c.added || undefined,
    removed: c.removed || undefined,
  }));
}

type Range = [number, number];

function changedRanges(pieces: readonly WordPiece[], side: "old" | "new"): Range[] {
  const out: Range[] = [];
  let pos = 0;
  for (const p of pieces) {
    const mine = side === "old" ? !p.added : !p.removed;
    if (!mine) continue;
    const changed = side === "old" ? !!p.removed : !!p.added;
    if (changed && p.value.length > 0) out.push([pos, pos + p.value.length]);
    pos += p.value.length;
  }
  return out;
}

// Cuts the tokens at the edges of the changed ranges so each output token is wholly changed or not.
export function markTokens(text: string, tokens: readonly SyntaxToken[] | null, ranges: readonly Range[]): RenderToken[] {
  // Tokens that do not spell the text exactly (a highlighter that dropped a character) would shift
  // every mark after it; the plain text is marked instead.
  const usable = !!tokens && tokens.length > 0 && tokens.reduce((n, t) => n + t.content.length, 0) === text.length;
  const base: SyntaxToken[] = usable ? [...tokens!] : [{ content: text }];
  const out: RenderToken[] = [];
  let pos = 0;
  let r = 0;
  for (const tok of base) {
    let start = 0;
    const len = tok.content.length;
    while (start < len) {
      const abs = pos + start;
      while (r < ranges.length && ranges[r][1] <= abs) r++;
      let end = len;
      let changed = false;
      if (r < ranges.length) {
        const [rs, re] = ranges[r];
        if (rs <= abs) {
          changed = true;
          end = Math.min(len, re - pos);
        } else {
          end = Math.min(len, rs - pos);
        }
      }
      const piece: RenderToken = { ...tok, content: tok.content.slice(start, end) };
      if (changed) piece.changed = true;
      out.push(piece);
      start = end;
    }
    pos += len;
  }
  return out;
}

export function wordDiffTokens(
  oldText: string,
  newText: string,
  oldTokens: readonly SyntaxToken[] | null,
  newTokens: readonly SyntaxToken[] | null,
): { old: RenderToken[]; new: RenderToken[] } {
  const pieces = diffLineWords(oldText, newText);
  return {
    old: markTokens(oldText, oldTokens, changedRanges(pieces, "old")),
    new: markTokens(newText, newTokens, changedRanges(pieces, "new")),
  };
}
