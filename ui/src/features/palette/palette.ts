// The header's command palette: its store, the subsequence match and the result groups.
import { create } from "zustand";

export type PaletteItemType = "repo" | "branch" | "command";

export interface PaletteItem {
  id: string;
  type: PaletteItemType;
  label: string;
  description?: string;
  action: () => void;
}

export interface PaletteGroup {
  type: PaletteItemType;
  label: string;
  results: PaletteItem[];
}

interface CommandPaletteState {
  query: string;
  isOpen: boolean;
  selectedIndex: number;
  flatResults: PaletteItem[];
  setQuery(query: string): void;
  setOpen(open: boolean): void;
  setSelectedIndex(index: number): void;
  setFlatResults(results: PaletteItem[]): void;
  moveSelection(delta: number): void;
  reset(): void;
}

const initial = { query: "", isOpen: false, selectedIndex: 0, flatResults: [] as PaletteItem[] };

export const useCommandPaletteStore = create<CommandPaletteState>()((set, get) => ({
  ...initial,
  setQuery: (query) => set({ query, selectedIndex: 0 }),
  setOpen: (isOpen) => set({ isOpen, selectedIndex: 0 }),
  setSelectedIndex: (selectedIndex) => set({ selectedIndex }),
  setFlatResults: (flatResults) => set({ flatResults }),
  moveSelection: (delta) => {
    const count = get().flatResults.length;
    if (count === 0) return;
    set({ selectedIndex: (((get().selectedIndex + delta) % count) + count) % count });
  },
  reset: () => set({ ...initial }),
}));

// The query's characters occur in the text in order, not necessarily side by side.
export function subsequenceMatch(text: string, query: string): boolean {
  const t = text.toLowerCase();
  const q = query.toLowerCase();
  let i = 0;
  for (const ch of t) {
    if (i < q.length && ch === q[i]) i++;
  }
  return i === q.length;
}

export interface PaletteRepo {
  id: string;
  name: string;
  path: string;
}
export interface PaletteBranch {
  name: string;
  is_remote: boolean;
}

export const MAX_REPOS = 5;
export const MAX_BRANCHES = 8;

export function buildGroups<R extends PaletteRepo>(
  query: string,
  repos: R[],
  branches: PaletteBranch[],
  commands: PaletteItem[],
  onRepo: (repo: R) => void,
  onBranch: (name: string) => void,
): PaletteGroup[] {
  const q = query.trim();
  if (!q) return [{ type: "command", label: "Commands", results: commands }];
  const repoItems: PaletteItem[] = repos
    .filter((r) => subsequenceMatch(r.name, q) || subsequenceMatch(r.path, q))
    .slice(0, MAX_REPOS)
    .map((r) => ({ id: `repo:${r.id}`, type: "repo", label: r.name, description: r.path, action: () => onRepo(r) }));
  const ordered = [...branches.filter((b) => !b.is_remote), ...branches.filter((b) => b.is_remote)];
  const branchItems: PaletteItem[] = ordered
    .filter((b) => subsequenceMatch(b.name, q))
    .slice(0, MAX_BRANCHES)
    .map((b) => ({
      id: `branch:${b.is_remote ? "remote" : "local"}:${b.name}`,
      type: "branch",
      label: b.name,
      description: b.is_remote ? "Remote branch" : "Local branch",
      action: () => onBranch(b.name),
    }));
  const commandItems = commands.filter(
    (c) => subsequenceMatch(c.label, q) || (c.description !== undefined && subsequenceMatch(c.description, q)),
  );
  const groups: PaletteGroup[] = [
    { type: "repo", label: "Repositories", results: repoItems },
    { type: "branch", label: "Branches", results: branchItems },
    { type: "command", label: "Commands", results: commandItems },
  ];
  return groups.filter((g) => g.results.length > 0);
}
