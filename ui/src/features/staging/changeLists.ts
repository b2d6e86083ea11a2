// The staging panel's lists without the view: conflicts split off, status marks, the folder
// tree and its rows, bulk discards, and the resizing of the panel's three areas.
import { countOf } from "../../core/counts";

export interface StatusEntry {
  path: string;
  filename?: string;
  status: string;
}

export function splitConflicts(unstaged: readonly StatusEntry[]): { unstaged: StatusEntry[]; conflicted: StatusEntry[] } {
  const out = { unstaged: [] as StatusEntry[], conflicted: [] as StatusEntry[] };
  for (const f of unstaged) (f.status === "conflicted" ? out.conflicted : out.unstaged).push(f);
  return out;
}

export const STATUS_LETTER: Record<string, string> = {
  added: "+",
  modified: "~",
  deleted: "-",
  renamed: "→",
  untracked: "?",
  conflicted: "!",
  chmod: "P",
};

export function statusLetter(status: string): string {
  return STATUS_LETTER[status] ?? "?";
}

export const STATUS_COLORS: Record<string, { color: string; background: string }> = {
  added: { color: "#3fb950", background: "#3fb95033" },
  modified: { color: "#ff9e64", background: "#ff9e6433" },
  deleted: { color: "#f7768e", background: "#f7768e33" },
  untracked: { color: "#7aa2f7", background: "#7aa2f733" },
  renamed: { color: "#bb9af7", background: "#bb9af733" },
  chmod: { color: "#e0af68", background: "#e0af6833" },
  conflicted: { color: "#ff9e64", background: "#ff9e6440" },
};

// Discarding the whole unstaged list: tracked files go back to their index state, untracked
// files are deleted.
export function bulkDiscardPlan(unstaged: readonly StatusEntry[]): { discard: string[]; remove: string[] } {
  const plan = { discard: [] as string[], remove: [] as string[] };
  for (const f of unstaged) (f.status === "untracked" ? plan.remove : plan.discard).push(f.path);
  return plan;
}

export interface TreeNode {
  name: string;
  path: string;
  isFile: boolean;
  status?: string;
  children: Map<string, TreeNode>;
}

export function buildTree(files: readonly StatusEntry[]): TreeNode {
  const root: TreeNode = { name: "", path: "", isFile: false, children: new Map() };
  for (const f of files) {
    const parts = f.path.split("/").filter(Boolean);
    let node = root;
    parts.forEach((part, i) => {
      const path = parts.slice(0, i + 1).join("/");
      const isFile = i === parts.length - 1;
      // a file and a folder may share a name only in different branches; the key keeps them apart
      const key = (isFile ? "f:" : "d:") + part;
      let child = node.children.get(key);
      if (!child) {
        child = { name: part, path, isFile, children: new Map() };
        if (isFile) child.status = f.status;
        node.children.set(key, child);
      }
      node = child;
    });
  }
  return root;
}

export type TreeRow =
  | { kind: "folder"; name: string; path: string; depth: number; childCount: number; expanded: boolean }
  | { kind: "file"; name: string; path: string; depth: number; status: string };

function fileCount(node: TreeNode): number {
  let n = 0;
  for (const c of node.children.values()) n += c.isFile ? 1 : fileCount(c);
  return n;
}

const byName = (a: TreeNode, b: TreeNode) => a.name.localeCompare(b.name);

export function flattenTree(root: TreeNode, expanded: ReadonlySet<string>): TreeRow[] {
  const rows: TreeRow[] = [];
  const walk = (node: TreeNode, depth: number) => {
    const kids = [...node.children.values()];
    const folders = kids.filter((k) => !k.isFile).sort(byName);
    const files = kids.filter((k) => k.isFile).sort(byName);
    for (const d of folders) {
      const open = expanded.has(d.path);
      rows.push({ kind: "folder", name: d.name, path: d.path, depth, childCount: fileCount(d), expanded: open });
      if (open) walk(d, depth + 1);
    }
    for (const f of files) rows.push({ kind: "file", name: f.name, path: f.path, depth, status: f.status ?? "" });
  };
  walk(root, 0);
  return rows;
}

export function allFolderPaths(root: TreeNode): Set<string> {
  const out = new Set<string>();
  const walk = (n: TreeNode) => {
    for (const c of n.children.values())
      if (!c.isFile) {
        out.add(c.path);
        walk(c);
      }
  };
  walk(root);
  return out;
}

export function filesUnder(files: readonly StatusEntry[], folder: string): string[] {
  const prefix = folder + "/";
  return files.filter((f) => f.path.startsWith(prefix)).map((f) => f.path);
}

export const TREE_INDENT = 16;
export const TREE_BASE = 8;
export const ROW_HEIGHT = 28;
export const ROW_OVERSCAN = 20;
export const MIN_WEIGHT = 0.2;
export const INITIAL_WEIGHTS: readonly number[] = [1, 1, 1.2];

// Dragging the handle between area i and i + 1: the pointer's movement in pixels over the panel
// height per weight unit moves weight from one to the other, neither below 0.2.
export function resizeWeights(weights: readonly number[], handle: number, deltaPx: number, panelHeight: number): number[] {
  const next = [...weights];
  if (handle < 0 || handle + 1 >= next.length || panelHeight <= 0) return next;
  const total = next[handle] + next[handle + 1];
  const delta = deltaPx / panelHeight;
  let a = next[handle] + delta;
  a = Math.max(MIN_WEIGHT, Math.min(total - MIN_WEIGHT, a));
  next[handle] = a;
  next[handle + 1] = total - a;
  return next;
}

export function emptyListText(kind: "staged" | "unstaged"): string {
  return `No ${kind} changes`;
}

export function rerereLine(count: number): string {
  return `Rerere auto-resolved ${countOf(count, "file")} from cached resolutions`;
}

// Whether the side of a file that an open diff shows still has changes in a new status: when it
// has none, the diff and its buttons would act on changes that are gone.
export function sideStillChanged(
  status: { staged_files: readonly StatusEntry[]; unstaged_files: readonly StatusEntry[] },
  side: { filePath: string; staged: boolean },
): boolean {
  return (side.staged ? status.staged_files : status.unstaged_files).some((f) => f.path === side.filePath);
}

// What a discard from the Changes list does, said before it happens. A discard checks the file out
// of the last commit, so a file with staged changes loses those too, and the question says so.
export function discardText(files: readonly StatusEntry[], staged: readonly StatusEntry[]): string {
  const stagedPaths = new Set(staged.map((f) => f.path));
  const tracked = files.filter((f) => f.status !== "untracked");
  const untracked = files.length - tracked.length;
  const alsoStaged = tracked.filter((f) => stagedPaths.has(f.path)).length;
  if (files.length === 1 && tracked.length === 1)
    return `The file goes back to the last commit${alsoStaged ? ", its staged changes included" : ""}.`;
  const parts: string[] = [];
  if (tracked.length > 0) {
    const included =
      alsoStaged === 0 ? "" : alsoStaged === tracked.length ? `, ${tracked.length === 1 ? "its" : "their"} staged changes included` : `, the staged changes of ${alsoStaged} of them included`;
    parts.push(`${countOf(tracked.length, "changed file")} ${tracked.length === 1 ? "goes" : "go"} back to the last commit${included}`);
  }
  if (untracked > 0) parts.push(`${countOf(untracked, "untracked file")} ${untracked === 1 ? "is" : "are"} deleted`);
  return parts.length ? `${parts.join("; ")}.` : "Nothing to discard.";
}
