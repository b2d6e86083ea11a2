// Plain-word explanations of the git commands the console lists, for learning mode. The log
// names a run either as "git" with the subcommand first in its arguments or as "git <sub>" with
// the rest after it; both read the same here.

export interface CommandLogEntry {
  id: number;
  timestamp: number;
  command: string;
  args: string[];
  duration_ms: number | null;
  error: string | null;
  status: "running" | "success" | "error";
}

const isFlag = (a: string) => a.startsWith("-");
const has = (args: string[], ...flags: string[]) => flags.some((f) => args.includes(f));
const after = (args: string[], ...flags: string[]) => {
  const i = args.findIndex((a) => flags.includes(a));
  return i >= 0 ? args[i + 1] : undefined;
};
const last = (args: string[]) => args[args.length - 1];

function explainStash(rest: string[]): string {
  const action = rest.find((a) => !isFlag(a));
  switch (action) {
    case undefined:
    case "push":
      return "Save your uncommitted changes and clean the working directory";
    case "pop":
      return "Restore the most recent stash and remove it from the stash list";
    case "apply":
      return "Restore a stash but keep it in the stash list";
    case "list":
      return "List all saved stashes";
    case "show":
      return "Show the changes saved in a stash";
    case "drop":
      return "Delete a stash from the stash list";
    case "clear":
      return "Delete every saved stash";
    default:
      return "Work with saved stashes";
  }
}

function explainBisect(rest: string[]): string {
  switch (rest[0]) {
    case "start":
      return "Start a binary search for the commit that introduced a bug";
    case "good":
      return "Mark this commit as good (before the bug)";
    case "bad":
      return "Mark this commit as bad (has the bug)";
    case "skip":
      return "Skip this commit because it cannot be tested";
    case "log":
      return "Show the steps of this bisect session";
    case "reset":
      return "End the bisect session and return to the original branch";
    default:
      return "Binary search through commits to find which one introduced a bug";
  }
}

function explainLfs(rest: string[]): string | null {
  switch (rest[0]) {
    case "track":
      return "Track a file pattern with LFS";
    case "untrack":
      return "Stop tracking a file pattern with LFS";
    case "prune":
      return "Remove old LFS files from local cache to free space";
    case "pull":
      return "Download the LFS files of the current commit";
    case "push":
      return "Upload LFS files to the remote";
    case "ls-files":
      return "List the files stored with LFS";
    case "status":
      return "Show LFS files that are changed or staged";
    case "install":
      return "Set up LFS for this repository";
    default:
      return null;
  }
}

function explainFlow(rest: string[]): string | null {
  if (rest[0] === "init") return "Set up git-flow branches for this repository";
  const [type, action, name] = rest;
  if (!type || !action) return null;
  const verb = action === "start" ? "Start" : action === "finish" ? "Finish" : null;
  if (!verb) return null;
  return `${verb} ${type}${name ? ` '${name}'` : ""} using the git-flow workflow`;
}

export function explainGitCommand(command: string, args: string[]): string | null {
  const words = command.trim().split(/\s+/);
  if (words[0] !== "git") return null;
  const all = [...words.slice(1), ...args];
  const sub = all[0];
  const rest = all.slice(1);
  const nonFlags = rest.filter((a) => !isFlag(a));
  switch (sub) {
    case "fetch":
      return has(rest, "--prune", "-p")
        ? "Download new commits and remove remote branches that no longer exist"
        : "Download new commits from remote without changing your files";
    case "push":
      if (has(rest, "--force-with-lease")) return "Force push but abort if someone else has pushed new commits";
      if (has(rest, "--delete", "-d")) return `Delete the branch '${last(rest)}' from the remote`;
      if (has(rest, "--tags")) return "Push all local tags to the remote repository";
      if (has(rest, "--force", "-f")) return "Overwrite the remote branch with your local one";
      if (rest[0] && rest[1] && !isFlag(rest[0]) && !isFlag(rest[1])) return `Upload your commits on '${rest[1]}' to '${rest[0]}'`;
      return "Upload your local commits to the remote";
    case "pull":
      return "Download new commits and merge them into your current branch";
    case "clone":
      return "Copy a remote repository to your computer";
    case "branch":
      if (has(rest, "-d", "-D")) return `Delete the branch '${last(rest)}'`;
      if (has(rest, "-m", "-M")) {
        const from = after(rest, "-m", "-M");
        const to = rest[rest.findIndex((a) => a === "-m" || a === "-M") + 2];
        return `Rename the branch '${from}' to '${to}'`;
      }
      return nonFlags.length ? `Create the branch '${nonFlags[0]}'` : "List your branches";
    case "checkout":
      if (has(rest, "-b")) return `Create the branch '${after(rest, "-b")}' and switch to it`;
      return "Switch to another branch or restore files";
    case "switch":
      if (has(rest, "-c", "--create")) return `Create the branch '${after(rest, "-c", "--create")}' and switch to it`;
      return "Switch to another branch";
    case "commit":
      return has(rest, "--amend") ? "Replace the last commit with a new one" : "Create a snapshot of your staged changes";
    case "add":
      if (has(rest, "-A", ".", "--all")) return "Stage all changes for the next commit";
      if (nonFlags.length === 1) return `Stage '${nonFlags[0]}' for the next commit`;
      return `Stage ${nonFlags.length} files for the next commit`;
    case "reset": {
      const paths = rest.includes("--") ? rest.slice(rest.indexOf("--") + 1) : [];
      if (paths.length) return "Unstage files (keep changes in working directory)";
      if (has(rest, "--hard")) return "Move the branch back and discard every change in your files";
      if (has(rest, "--soft")) return "Move the branch back and keep the changes staged";
      if (has(rest, "--mixed")) return "Move the branch back and keep the changes unstaged";
      return "Unstage files (keep changes in working directory)";
    }
    case "stash":
      return explainStash(rest);
    case "merge":
      if (has(rest, "--continue")) return "Continue the merge after resolving conflicts";
      if (has(rest, "--abort")) return "Cancel the merge and return to the state before it";
      return `Combine the changes of '${last(rest)}' into your current branch`;
    case "rebase":
      if (has(rest, "--abort")) return "Cancel the rebase and return to the original state";
      if (has(rest, "-i", "--interactive")) return "Rewrite commits interactively: reorder, edit, squash or drop them";
      if (has(rest, "--continue")) return "Continue the rebase after resolving conflicts";
      if (has(rest, "--skip")) return "Skip the current commit and continue the rebase";
      return nonFlags.length ? `Replay your commits on top of '${last(nonFlags)}'` : "Replay your commits on top of another base";
    case "cherry-pick":
      if (has(rest, "--abort")) return "Cancel the cherry-pick and return to the state before it";
      if (has(rest, "--continue")) return "Continue the cherry-pick after resolving conflicts";
      return "Apply the changes from a specific commit onto your current branch";
    case "revert":
      return "Create a new commit that undoes an earlier one";
    case "tag":
      if (has(rest, "-d")) return `Delete the tag '${last(rest)}'`;
      if (has(rest, "-a")) {
        const name = after(rest, "-a");
        return name && !isFlag(name) ? `Create the annotated tag '${name}'` : "Create an annotated tag";
      }
      return nonFlags.length ? `Create the tag '${nonFlags[0]}'` : "List your tags";
    case "diff":
      return has(rest, "--staged", "--cached") ? "Show changes that are staged for the next commit" : "Show changes that are not staged yet";
    case "blame":
      return nonFlags.length ? `Show who last changed each line of '${last(nonFlags)}'` : "Show who last changed each line of a file";
    case "bisect":
      return explainBisect(rest);
    case "remote":
      switch (rest[0]) {
        case "rm":
        case "remove":
          return `Remove the remote '${rest[1] ?? ""}'`;
        case "rename":
          return `Rename the remote '${rest[1] ?? ""}' to '${rest[2] ?? ""}'`;
        case "add":
          return `Add the remote '${rest[1] ?? ""}'`;
        case "set-url":
          return `Change the URL of the remote '${rest[1] ?? ""}'`;
        default:
          return "List the remotes of this repository";
      }
    case "lfs":
      return explainLfs(rest);
    case "flow":
      return explainFlow(rest);
    case "submodule":
      if (rest[0] === "add") return "Add a new submodule to this repository";
      if (rest[0] === "sync") return "Sync submodule remote URLs from .gitmodules";
      return "Update the submodules of this repository";
    case "worktree":
      return rest[0] === "add" ? "Create a new working tree linked to this repository" : "Manage the working trees of this repository";
    case "clean":
      return "Remove untracked files from the working directory";
    case "status":
      return "Show which files are changed, staged or untracked";
    case "log":
      return "Show the commit history";
    case "show":
      return "Show the details of a commit";
    case "reflog":
      return "Show where your branches and HEAD have pointed";
    case "restore":
      return "Discard changes in your files";
    case "rm":
      return "Remove files from the repository";
    case "mv":
      return "Move or rename a file";
    case "init":
      return "Create a new, empty repository";
    case "config":
      return "Read or change a git setting";
    case "update-ref":
      return "Move or delete a reference directly";
    case "gc":
      return "Clean up and compress the repository's storage";
    default:
      return null;
  }
}

export function formatDuration(ms: number): string {
  return ms < 1000 ? `${ms}ms` : `${(ms / 1000).toFixed(2)}s`;
}

export function formatTime(timestamp: number): string {
  return new Date(timestamp).toLocaleTimeString("es", { hour: "2-digit", minute: "2-digit", second: "2-digit" });
}

// An event's entry replaces the listed one of the same id, or joins at the end.
export function mergeEntry(list: CommandLogEntry[], entry: CommandLogEntry): CommandLogEntry[] {
  const i = list.findIndex((e) => e.id === entry.id);
  if (i < 0) return [...list, entry];
  const next = list.slice();
  next[i] = entry;
  return next;
}

export const PANEL_MIN = 80;
export const PANEL_MAX = 600;
export const clampHeight = (h: number) => Math.min(PANEL_MAX, Math.max(PANEL_MIN, h));
