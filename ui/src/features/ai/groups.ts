// Editing the assistant's proposals on the page: the groups of a change split and of a squash plan.
import type { DecomposeGroup, RebasePlanEntry, SquashSuggestion } from "./types";

let counter = 0;
export const nextGroupId = () => `g-${++counter}`;

export interface EditGroup {
  id: string;
  message: string;
  description: string;
  files: string[];
  collapsed: boolean;
}

export const toEditGroups = (groups: DecomposeGroup[]): EditGroup[] =>
  groups.map((g) => ({ id: nextGroupId(), message: g.message, description: g.description, files: [...g.files], collapsed: false }));

export const isValidGroup = (g: { message: string; files: string[] }) => g.files.length > 0 && g.message.trim() !== "";

// Every group with files has a message, and at least one group can be committed.
export const canExecute = (groups: EditGroup[]) =>
  groups.some(isValidGroup) && groups.every((g) => g.files.length === 0 || g.message.trim() !== "");

// The group's files go to the end of the previous group (of the next one for the first).
export function deleteGroup(groups: EditGroup[], index: number): EditGroup[] {
  if (groups.length < 2) return groups;
  const target = index === 0 ? 1 : index - 1;
  return groups
    .map((g, i) => (i === target ? { ...g, files: [...g.files, ...groups[index].files] } : g))
    .filter((_, i) => i !== index);
}

export function moveFile(groups: EditGroup[], from: number, file: string, dir: -1 | 1): EditGroup[] {
  const to = from + dir;
  if (to < 0 || to >= groups.length) return groups;
  return groups.map((g, i) =>
    i === from ? { ...g, files: g.files.filter((f) => f !== file) } : i === to ? { ...g, files: [...g.files, file] } : g,
  );
}

// ---- squash plans ----

export type SquashAction = "keep" | "squash" | "fixup";
export interface SquashGroup {
  id: string;
  action: SquashAction;
  message: string;
  description: string;
  commitOids: string[];
  collapsed: boolean;
}

const ACTIONS: SquashAction[] = ["keep", "squash", "fixup"];
export const nextAction = (a: SquashAction): SquashAction => ACTIONS[(ACTIONS.indexOf(a) + 1) % ACTIONS.length];

export const toSquashGroups = (groups: SquashSuggestion[]): SquashGroup[] =>
  groups.map((g) => ({
    id: nextGroupId(),
    action: (ACTIONS as string[]).includes(g.action) ? (g.action as SquashAction) : "squash",
    message: g.message,
    description: g.description,
    commitOids: [...g.commit_oids],
    collapsed: false,
  }));

// Up: to the end of the previous group; down: to the front of the next. Emptied groups go.
export function moveCommit(groups: SquashGroup[], from: number, oid: string, dir: -1 | 1): SquashGroup[] {
  const to = from + dir;
  if (to < 0 || to >= groups.length) return groups;
  return groups
    .map((g, i) => {
      if (i === from) return { ...g, commitOids: g.commitOids.filter((o) => o !== oid) };
      if (i === to) return { ...g, commitOids: dir < 0 ? [...g.commitOids, oid] : [oid, ...g.commitOids] };
      return g;
    })
    .filter((g) => g.commitOids.length > 0);
}

export const resultingCount = (groups: SquashGroup[]) =>
  groups.reduce((n, g) => n + (g.commitOids.length === 0 ? 0 : g.action === "keep" ? g.commitOids.length : 1), 0);

// The rebase steps in group order. A group's message becomes its commit's: the first commit of a
// squash or fixup group, and a group that keeps one commit, are reworded with it; the rest are
// folded in. Several kept commits keep their own messages.
export function planEntries(groups: SquashGroup[]): RebasePlanEntry[] {
  const out: RebasePlanEntry[] = [];
  for (const g of groups) {
    if (g.commitOids.length === 0) continue;
    if (g.action === "keep") {
      const one = g.commitOids.length === 1;
      for (const oid of g.commitOids) out.push({ action: one ? "reword" : "pick", oid, message: g.message });
      continue;
    }
    g.commitOids.forEach((oid, i) => out.push({ action: i === 0 ? "reword" : g.action, oid, message: g.message }));
  }
  return out;
}
