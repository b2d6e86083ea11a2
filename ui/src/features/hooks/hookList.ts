// What the hooks view derives from the listing.
import type { GitHook } from "../../core/hooks/useGitHooks";

// The hooks offered for a new script, alphabetical.
export const KNOWN_HOOK_NAMES: readonly string[] = [
  "applypatch-msg",
  "commit-msg",
  "fsmonitor-watchman",
  "post-applypatch",
  "post-checkout",
  "post-commit",
  "post-merge",
  "post-receive",
  "post-rewrite",
  "post-update",
  "pre-applypatch",
  "pre-auto-gc",
  "pre-commit",
  "pre-merge-commit",
  "pre-push",
  "pre-rebase",
  "pre-receive",
  "prepare-commit-msg",
  "update",
];

export function offeredHookNames(hooks: readonly GitHook[]): string[] {
  const taken = new Set(hooks.map((h) => h.name));
  return KNOWN_HOOK_NAMES.filter((n) => !taken.has(n));
}

// The first line that says something: not blank and not the interpreter line.
export function previewLine(content: string): string {
  for (const line of content.split("\n")) {
    const t = line.trim();
    if (t !== "" && !t.startsWith("#!")) return t;
  }
  return "";
}

export function lastSegment(path: string): string {
  const parts = path.split("/").filter((p) => p !== "");
  return parts.length ? parts[parts.length - 1] : path;
}

export const STARTER_SCRIPT = "#!/bin/sh\n# Exit with a non-zero status to stop the operation.\n\nexit 0\n";
