// The commit form's draft per repository: what was typed stays while the Commit tool is closed
// or another tab is current, and only a commit clears it.
import { create } from "zustand";
import type { CoAuthor } from "./types";

export interface CommitDraft {
  summary: string;
  description: string;
  coAuthors: CoAuthor[];
  // the text of the template last chosen for this draft, if any
  template: string | null;
}

export const EMPTY_DRAFT: CommitDraft = Object.freeze({ summary: "", description: "", coAuthors: [], template: null }) as CommitDraft;

interface DraftState {
  drafts: Record<string, CommitDraft>;
  update(repoId: string, change: Partial<CommitDraft>): void;
  clear(repoId: string): void;
}

export const useCommitDrafts = create<DraftState>()((set) => ({
  drafts: {},
  update: (repoId, change) => set((s) => ({ drafts: { ...s.drafts, [repoId]: { ...(s.drafts[repoId] ?? EMPTY_DRAFT), ...change } } })),
  clear: (repoId) =>
    set((s) => {
      const drafts = { ...s.drafts };
      delete drafts[repoId];
      return { drafts };
    }),
}));

// A summary is one line: text pasted with line breaks keeps its first line there and puts the
// rest at the head of the description.
export function splitSummaryInput(value: string, description: string): { summary: string; description: string } | null {
  const at = value.search(/\r?\n/);
  if (at < 0) return null;
  const rest = value.slice(at).replace(/^\r?\n/, "").replace(/^\s*\n/, "");
  const summary = value.slice(0, at);
  if (!rest.trim()) return { summary, description };
  return { summary, description: description.trim() ? `${rest.trimEnd()}\n\n${description}` : rest.trimEnd() };
}
