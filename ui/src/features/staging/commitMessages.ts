// Commit failures in short sentences, and the summary lines offered from history.
import { lockedIndexPath } from "./indexLock";

export const COMMIT_ERROR_LIMIT = 240;

export const NOTHING_STAGED = "Nothing is staged: stage changes before committing.";
export const MISSING_IDENTITY =
  "Git does not know who you are: set a name and e-mail in your profile or in the Git configuration.";
export const INDEX_LOCKED =
  "Another Git process is using this repository (index.lock exists). Wait for it to finish and try again.";
export const UNRESOLVED_CONFLICTS = "Resolve the conflicts and stage the files before committing.";
export const EMPTY_MESSAGE = "The commit message is empty.";
export const SIGNING_FAILED = "Signing the commit failed: check your GPG key and passphrase.";

const KNOWN: [RegExp, string][] = [
  [/no changes added|nothing (added )?to commit|nothing staged/i, NOTHING_STAGED],
  [/empty ident|user\.email|user\.name/i, MISSING_IDENTITY],
  [/index\.lock/i, INDEX_LOCKED],
  [/unmerged (files|paths)|unresolved conflict|conflicts? (remain|in index)/i, UNRESOLVED_CONFLICTS],
  [/empty commit message/i, EMPTY_MESSAGE],
  [/gpg failed to sign|failed to sign the data/i, SIGNING_FAILED],
];

export function simplifyCommitError(error: string): string {
  const text = error.trim();
  // It names the lock file and its age, which the offer to remove it goes by: shown whole.
  if (lockedIndexPath(text)) return text;
  for (const [pattern, sentence] of KNOWN) if (pattern.test(text)) return sentence;
  // Counted in code points, so the cut never splits a character in two.
  const chars = Array.from(text);
  return chars.length > COMMIT_ERROR_LIMIT ? chars.slice(0, COMMIT_ERROR_LIMIT).join("") + "…" : text;
}

export const PASSPHRASE_REQUIRED = "PASSPHRASE_REQUIRED";
export const WRONG_PASSPHRASE = "WRONG_PASSPHRASE";

export function needsPassphrase(error: string): boolean {
  return error.includes(PASSPHRASE_REQUIRED);
}

export function isPassphraseRejection(error: string): boolean {
  return error.includes(WRONG_PASSPHRASE) || error.includes(PASSPHRASE_REQUIRED);
}

export const HISTORY_LIMIT = 20;
// Merges and fixups say nothing that is worth typing again.
const SKIPPED_PREFIXES = ["Merge ", "fixup! "];

export interface HistoryEntry {
  message: string;
  short_oid: string;
}

export interface GraphNodeLike {
  message?: string | null;
  summary?: string | null;
  short_oid?: string | null;
  oid?: string | null;
}

export function messageHistory(nodes: readonly GraphNodeLike[]): HistoryEntry[] {
  const out: HistoryEntry[] = [];
  const seen = new Set<string>();
  for (const n of nodes) {
    const message = (n.message ?? n.summary ?? "").trim();
    if (!message || seen.has(message)) continue;
    if (SKIPPED_PREFIXES.some((p) => message.startsWith(p))) continue;
    seen.add(message);
    out.push({ message, short_oid: n.short_oid ?? (n.oid ?? "").slice(0, 7) });
    if (out.length === HISTORY_LIMIT) break;
  }
  return out;
}

// An AI reply: the first line is the summary, the rest (trimmed) the description.
export function splitGeneratedMessage(reply: string): { message: string; description: string } | null {
  const text = reply.trim();
  if (!text) return null;
  const nl = text.indexOf("\n");
  if (nl < 0) return { message: text, description: "" };
  return { message: text.slice(0, nl).trim(), description: text.slice(nl + 1).trim() };
}
