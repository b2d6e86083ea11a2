// Texts the ref views show.
import type { StashInfo } from "./types";

// A stash message without git's "On branch:" lead, or the whole message when nothing follows it.
export function stashTitle(message: string): string {
  const cut = message.indexOf(":");
  if (cut < 0) return message;
  const rest = message.slice(cut + 1).trim();
  return rest === "" ? message : rest;
}

export function shortTime(seconds: number): string {
  return new Date(seconds * 1000).toLocaleString("en", {
    day: "numeric",
    month: "short",
    hour: "2-digit",
    minute: "2-digit",
  });
}

// Whether `index` of a freshly read list still holds the entry the page showed: a stash made or
// dropped elsewhere shifts every index, and a drop by a stale index would drop another entry.
export function sameStash(shown: StashInfo, fresh: readonly StashInfo[]): boolean {
  const now = fresh.find((s) => s.index === shown.index);
  return !!now && now.message === shown.message && now.timestamp === shown.timestamp;
}

export const STASH_MOVED_TEXT =
  "The stash list changed since it was shown (a stash was made or dropped elsewhere). It has been read again: check the entry and try once more.";

// The branch a worktree is added for, as typed: only blanks, which no branch name may hold,
// become "-" ("my work" -> "my-work"); "hotfix/wt" and "Fix-Case" stay as they are.
export function worktreeBranchName(text: string): string {
  return text.trim().replace(/\s+/g, "-");
}

// A name a worktree folder could take from a free text: "my work" -> "my-work", "hotfix/wt" -> "hotfix-wt".
export function worktreeFolderName(text: string): string {
  return text
    .trim()
    .toLowerCase()
    .replace(/[^a-z0-9._-]+/g, "-")
    .replace(/^-+|-+$/g, "");
}

// The question before a tag is deleted, here or on `remote`.
export function deleteTagQuestion(name: string, onRemote: boolean, remote: string): { title: string; message: string; confirmText: string } {
  return onRemote
    ? { title: "Delete tag on remote", message: `Delete the tag "${name}" on ${remote}?`, confirmText: "Delete" }
    : { title: "Delete tag", message: `Delete the tag "${name}"?`, confirmText: "Delete" };
}

// The banners of a tag's network runs, while they run.
export const pushTagBanner = (tag: string, remote: string) => `Pushing tag ${tag} to ${remote}...`;
export const deleteRemoteTagBanner = (tag: string, remote: string) => `Deleting tag ${tag} from ${remote}`;
