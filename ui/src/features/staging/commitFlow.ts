// The commit steps of the commit area without the view: what is sent, and what the form does
// with the answer (done, ask for the signing passphrase, or show a short error).
import { countOf } from "../../core/counts";
import { withCoAuthorTrailers } from "./coAuthors";
import { isPassphraseRejection, needsPassphrase, simplifyCommitError } from "./commitMessages";
import type { CoAuthor } from "./types";

export interface RepoOperationFlags {
  is_merging: boolean;
  is_rebasing: boolean;
  is_cherry_picking: boolean;
  is_reverting: boolean;
  merge_message?: string | null;
  conflicted_files?: string[];
}

export type CommitAreaMode = "form" | "merge" | "rebase" | "cherry-pick" | "revert" | "none";

export function operationInProgress(m: RepoOperationFlags | null | undefined): boolean {
  return !!m && (m.is_merging || m.is_rebasing || m.is_cherry_picking || m.is_reverting);
}

// The form while no operation runs and there are changes; the section that finishes the
// operation once its conflicts are gone and something is staged.
export function commitAreaMode(
  mergeState: RepoOperationFlags | null | undefined,
  stagedCount: number,
  changedCount: number,
): CommitAreaMode {
  if (!operationInProgress(mergeState)) return changedCount > 0 ? "form" : "none";
  const m = mergeState!;
  if ((m.conflicted_files?.length ?? 0) > 0) return "none";
  if (m.is_rebasing) return stagedCount === 0 ? "none" : "rebase";
  // A pick or revert with nothing staged stopped before its change reached the index: the area
  // offers to redo or skip it.
  if (stagedCount === 0 && !m.is_cherry_picking && !m.is_reverting) return "none";
  if (m.is_cherry_picking) return "cherry-pick";
  if (m.is_reverting) return "revert";
  return "merge";
}

export interface CommitRequest {
  repoId: string;
  message: string;
  description: string | null;
}

export function buildCommitRequest(
  repoId: string,
  message: string,
  description: string,
  coAuthors: readonly CoAuthor[],
): CommitRequest | null {
  const summary = message.trim();
  if (!summary) return null;
  const body = withCoAuthorTrailers(description, coAuthors);
  return { repoId, message: summary, description: body ? body : null };
}

export type CommitOutcome = { kind: "done" } | { kind: "passphrase"; error?: string } | { kind: "error"; text: string };

export const WRONG_PASSPHRASE_TEXT = "The passphrase was not accepted. Try again.";
export const PASSPHRASE_CACHE_FAILED = "The passphrase could not be stored for signing.";
export const BAD_PASSPHRASE_TEXT = "The passphrase is wrong.";

function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

// `commit` rejects with the back end's error text.
export async function runCommit(commit: () => Promise<unknown>): Promise<CommitOutcome> {
  try {
    await commit();
    return { kind: "done" };
  } catch (e) {
    const text = errorText(e);
    if (needsPassphrase(text)) return { kind: "passphrase" };
    return { kind: "error", text: simplifyCommitError(text) };
  }
}

// After the passphrase was stored: a second refusal asks again, with a sentence saying why.
export async function runCommitAfterPassphrase(commit: () => Promise<unknown>): Promise<CommitOutcome> {
  try {
    await commit();
    return { kind: "done" };
  } catch (e) {
    const text = errorText(e);
    if (isPassphraseRejection(text)) return { kind: "passphrase", error: WRONG_PASSPHRASE_TEXT };
    return { kind: "error", text: simplifyCommitError(text) };
  }
}

// The error of the passphrase step itself: one known failure in plain words, a fixed sentence
// when there is no text.
export function passphraseErrorText(error: string | null | undefined): string {
  const text = (error ?? "").trim();
  if (!text) return PASSPHRASE_CACHE_FAILED;
  if (/bad passphrase|WRONG_PASSPHRASE/i.test(text)) return BAD_PASSPHRASE_TEXT;
  return text;
}

export function stagedFooter(count: number): string {
  return `${countOf(count, "file")} staged`;
}
