// The shown lines of a text file at a commit and their syntax colours, from the diff viewer's
// highlighter so that a file reads the same in a diff and in the browser.
import { detectLanguage, HIGHLIGHT_LINE_LIMIT, type Tokenizer } from "../staging/highlight";
import type { SyntaxToken } from "../staging/wordDiff";

// The file's lines: the break after the last line starts no line of its own, and a CR before a
// line break belongs to the break.
export function fileLines(text: string): string[] {
  const lines = text.split("\n");
  if (lines.length > 1 && lines[lines.length - 1] === "") lines.pop();
  return lines.map((l) => (l.endsWith("\r") ? l.slice(0, -1) : l));
}

// Per line the tokens, or null where the highlighter's tokens do not spell the line (the line is
// then shown plain rather than with a character lost or doubled).
export function matchTokens(lines: readonly string[], rows: readonly (readonly SyntaxToken[] | undefined)[]): (SyntaxToken[] | null)[] {
  return lines.map((line, i) => {
    const toks = rows[i];
    if (!toks || toks.length === 0) return null;
    return toks.map((t) => t.content).join("") === line ? [...toks] : null;
  });
}

// The colours of a file, or null when none are drawn: no language known for the path, or more
// lines than the diff viewer highlights.
export async function tokenizeFile(path: string, lines: string[], tokenize: Tokenizer): Promise<(SyntaxToken[] | null)[] | null> {
  const language = detectLanguage(path);
  if (!language || lines.length > HIGHLIGHT_LINE_LIMIT) return null;
  return matchTokens(lines, await tokenize(lines, language));
}
