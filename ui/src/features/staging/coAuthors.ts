// Co-authors live in the commit description as trailer lines after one blank line.
import type { CoAuthor, RepoAuthor } from "./types";

export const CO_AUTHOR_KEY = "Co-authored-by:";
export const MAX_SUGGESTIONS = 10;

const TRAILER = /^co-authored-by:\s*(.+?)\s*<([^<>]+)>\s*$/i;
const INPUT = /^\s*(\S(?:.*\S)?)\s+<([^\s<>@]+@[^\s<>]+)>\s*$/;

// A line break inside a name or address would start a trailer (or a paragraph) of its own.
function oneLine(text: string): string {
  return text.replace(/[\r\n]+/g, " ").trim();
}

export function formatCoAuthor(a: CoAuthor): string {
  return `${CO_AUTHOR_KEY} ${oneLine(a.name)} <${oneLine(a.email).replace(/[<>]/g, "")}>`;
}

// The description as sent with the commit: trimmed text, then the trailers after one blank line.
export function withCoAuthorTrailers(description: string, coAuthors: readonly CoAuthor[]): string {
  const text = description.trim();
  if (coAuthors.length === 0) return text;
  const trailers = coAuthors.map(formatCoAuthor).join("\n");
  return text ? `${text}\n\n${trailers}` : trailers;
}

// Trailing co-author lines (blank lines between them skipped) become the list; the rest of the
// description comes back without trailing blank lines.
export function splitCoAuthorTrailers(description: string | null | undefined): {
  description: string;
  coAuthors: CoAuthor[];
} {
  const lines = (description ?? "").split(/\r?\n/);
  const found: CoAuthor[] = [];
  let end = lines.length;
  while (end > 0) {
    const line = lines[end - 1];
    if (line.trim() === "") {
      end--;
      continue;
    }
    const m = TRAILER.exec(line.trim());
    if (!m) break;
    found.unshift({ name: m[1], email: m[2].trim() });
    end--;
  }
  while (end > 0 && lines[end - 1].trim() === "") end--;
  return { description: lines.slice(0, end).join("\n"), coAuthors: found };
}

// "Name <email>" typed into the co-author field; the whole input must have that form.
export function parseCoAuthorInput(input: string): CoAuthor | null {
  const m = INPUT.exec(input);
  if (!m) return null;
  return { name: m[1], email: m[2] };
}

function sameEmail(a: string, b: string): boolean {
  return a.toLowerCase() === b.toLowerCase();
}

export function addCoAuthor(list: readonly CoAuthor[], author: CoAuthor): CoAuthor[] {
  if (list.some((c) => sameEmail(c.email, author.email))) return [...list];
  return [...list, { name: author.name, email: author.email }];
}

export function coAuthorSuggestions(
  repoAuthors: readonly RepoAuthor[],
  coAuthors: readonly CoAuthor[],
  input: string,
): RepoAuthor[] {
  const q = input.trim().toLowerCase();
  const out: RepoAuthor[] = [];
  for (const a of repoAuthors) {
    if (coAuthors.some((c) => sameEmail(c.email, a.email))) continue;
    if (q && !a.name.toLowerCase().includes(q) && !a.email.toLowerCase().includes(q)) continue;
    out.push(a);
    if (out.length === MAX_SUGGESTIONS) break;
  }
  return out;
}
