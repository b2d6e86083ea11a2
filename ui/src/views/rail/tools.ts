// The repository tools of the rail, in their order, with the title of their panel.
import { readKey, writeKey } from "../../core/storage";

export interface ToolEntry {
  id: string;
  label: string;
  icon: string;
}

export const TOOLS: ToolEntry[] = [
  { id: "commit", label: "Commit", icon: "commit" },
  { id: "search", label: "Search", icon: "globe" },
  { id: "branches", label: "Branches", icon: "branch" },
  { id: "stashes", label: "Stashes", icon: "stash" },
  { id: "tags", label: "Tags", icon: "tag" },
  { id: "prs", label: "Pull Requests", icon: "pr" },
  { id: "issues", label: "Issues", icon: "issue" },
  { id: "jira", label: "Jira", icon: "tracker" },
  { id: "undo", label: "Undo History", icon: "undo" },
  { id: "reflog", label: "Reflog", icon: "reflog" },
  { id: "lfs", label: "LFS", icon: "lfs" },
  { id: "stale-branches", label: "Stale Branches", icon: "stale" },
  { id: "my-branches", label: "My Branches", icon: "mine" },
  { id: "worktrees", label: "Worktrees", icon: "branch" },
  { id: "time-travel", label: "Snapshots", icon: "clock" },
  { id: "hooks", label: "Git Hooks", icon: "hook" },
  { id: "custom-actions", label: "Custom Actions", icon: "play" },
  { id: "bisect", label: "Bisect", icon: "bisect" },
  { id: "gitflow", label: "Git Flow", icon: "flow" },
  { id: "submodules", label: "Submodules", icon: "submodule" },
  { id: "subtrees", label: "Subtrees", icon: "subtree" },
  { id: "gitignore", label: ".gitignore", icon: "ignore" },
];

export const toolTitle = (id: string) => TOOLS.find((t) => t.id === id)?.label ?? id;

export const ALWAYS_VISIBLE_TOOLS: ReadonlySet<string> = new Set(["commit", "branches", "stashes"]);
export const DEFAULT_HIDDEN_TOOLS: readonly string[] = [
  "worktrees",
  "reflog",
  "lfs",
  "stale-branches",
  "my-branches",
  "time-travel",
  "hooks",
  "custom-actions",
  "bisect",
  "gitflow",
  "submodules",
  "subtrees",
  "gitignore",
];
export const HIDDEN_TOOLS_KEY = "sarovel_hidden_tools";

export function readHiddenTools(): Set<string> {
  const text = readKey(HIDDEN_TOOLS_KEY);
  if (text !== null) {
    try {
      const v: unknown = JSON.parse(text);
      if (Array.isArray(v)) return new Set(v.filter((x): x is string => typeof x === "string" && !ALWAYS_VISIBLE_TOOLS.has(x)));
    } catch {
      // unreadable: the defaults apply
    }
  }
  return new Set(DEFAULT_HIDDEN_TOOLS);
}

export function writeHiddenTools(hidden: Set<string>): void {
  writeKey(HIDDEN_TOOLS_KEY, JSON.stringify([...hidden]));
}

export function isDefaultHidden(hidden: Set<string>): boolean {
  return hidden.size === DEFAULT_HIDDEN_TOOLS.length && DEFAULT_HIDDEN_TOOLS.every((id) => hidden.has(id));
}

export function changesBadge(count: number): string | null {
  if (count <= 0) return null;
  return count > 99 ? "99+" : String(count);
}
