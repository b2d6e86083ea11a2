// A lock file that a git process left in the repository's git folder: the back end's refusal
// names it as "the lock file '<path>' exists", with the path in full.
const LEFT_LOCK = /the lock file '(.+\/index\.lock)' exists/;

export function lockedIndexPath(error: string | null | undefined): string | null {
  if (!error) return null;
  return LEFT_LOCK.exec(error)?.[1] ?? null;
}

export const REMOVE_LOCK_WARNING =
  "Remove it only when no git is running in this repository: no git command in a terminal, no editor " +
  "waiting for a commit message, no other program working with this repository. Removing the lock of a " +
  "git process that is still at work can damage the index.";
