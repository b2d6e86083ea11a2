// The title and description of the graph view's error banner for a back-end error text: the
// first rule whose pattern matches gives them; without a match the text itself, with its
// library prefixes and class and code suffixes taken off, is the title.

export interface HumanError {
  title: string;
  description?: string;
}

interface Rule {
  pattern: RegExp;
  title: string;
  description?: string | ((m: RegExpMatchArray) => string);
}

const CONFLICT_HINT = "Resolve the conflicted files in the staging page, then continue or abort.";

// Texts where the program knows more than git's words say: which files block a checkout, that
// the name of a new branch is taken, that a repository is bare, that GitHub refused a token,
// that git refuses local paths for submodules. Every view that shows a back-end error can ask for these.
export const KNOWN_GIT_ERRORS: readonly Rule[] = [
  {
    pattern: /local changes to these files would be overwritten by (?:the )?(\w+(?:-\w+)?): (.+?)\. Commit or stash them first/i,
    title: "Local changes would be overwritten",
    description: (m) => `The ${m[1]} would overwrite your changes to ${m[2]}. Commit or stash them first, then try again.`,
  },
  {
    pattern: /failed to write reference '(?:refs\/heads\/)?([^']+)'[^]*already exists/i,
    title: "Branch already exists",
    description: (m) => `A branch named "${m[1]}" already exists. Choose another name, or check out the existing branch.`,
  },
  {
    pattern: /A branch named '([^']+)' already exists/,
    title: "Branch already exists",
    description: (m) => `A branch named "${m[1]}" already exists. Choose another name, or check out the existing branch.`,
  },
  {
    pattern: /is a bare repository/i,
    title: "Bare repository",
    description:
      "It holds only Git's data, with no working tree: there are no files to show or commit. Its history, branches, tags and reflog are in the other views. Clone it (Clone repository, with its path as the URL) to work on its files.",
  },
  {
    // GitHub's refusal as the native client words it: status, reason, then GitHub's own message
    pattern: /GitHub API error: 401 [^:]*: ([^(]+?)\s*(?:\(|$)/,
    title: "GitHub refused the token",
    description: (m) => `${m[1]}. Check the token, or make a new one.`,
  },
  {
    pattern: /GitHub API error: 403 [^:]*: ([^(]+?)\s*(?:\(|$)/,
    title: "GitHub refused the request",
    description: (m) => `${m[1]}. The token may lack a permission, or its request limit may be reached.`,
  },
  {
    pattern: /transport 'file' not allowed/i,
    title: "Local submodule paths are off",
    description:
      "Git refuses submodules from a local path by default (protocol.file.allow), a protection worth keeping for every other repository. To allow it for one command, run that command as git -c protocol.file.allow=always submodule …; to allow it in this repository only, run: git config protocol.file.allow always. Or add the submodule by its server's URL.",
  },
];

export const GIT_ERROR_RULES: readonly Rule[] = [
  ...KNOWN_GIT_ERRORS,
  {
    pattern: /(\d+) conflicts? prevents? checkout/i,
    title: "Conflicts detected",
    description: (m) =>
      `${m[1]} ${m[1] === "1" ? "file has" : "files have"} local changes that the checkout would overwrite. Commit or stash them first.`,
  },
  {
    pattern: /local changes.*would be overwritten/i,
    title: "Local changes would be overwritten",
    description: "Commit or stash your changes first.",
  },
  {
    pattern: /working directory.*not clean|dirty working directory|uncommitted changes/i,
    title: "Uncommitted changes",
    description: "Commit or stash your changes first.",
  },
  { pattern: /merge conflict|conflict.*merge/i, title: "Merge conflict", description: CONFLICT_HINT },
  { pattern: /cherry-pick.*stopped on conflicts/i, title: "Cherry-pick conflict", description: CONFLICT_HINT },
  { pattern: /revert.*stopped on conflicts/i, title: "Revert conflict", description: CONFLICT_HINT },
  { pattern: /rebase.*conflict|conflict.*rebase/i, title: "Rebase conflict", description: CONFLICT_HINT },
  {
    pattern: /rebase.*in progress|ongoing rebase/i,
    title: "A rebase is in progress",
    description: "Continue or abort it before starting another operation.",
  },
  {
    pattern: /rebase.*failed|failed.*rebase/i,
    title: "Rebase failed",
    description: "The rebase could not be completed. Check the conflicts.",
  },
  { pattern: /stash.*not found|no stash/i, title: "Stash not found" },
  { pattern: /branch.*already exists/i, title: "Branch already exists", description: "A branch with that name already exists." },
  {
    pattern: /cannot delete.*checked out|cannot delete current branch/i,
    title: "Cannot delete the current branch",
    description: "You cannot delete the branch you are currently on.",
  },
  { pattern: /not a git repository/i, title: "Not a Git repository" },
  // 401 and 403 only as whole numbers: a commit id can hold those digits
  { pattern: /authentication|unauthorized|(?<![0-9a-z])40[13](?![0-9a-z])/i, title: "Authentication failed" },
  { pattern: /network|connection|timeout|unreachable/i, title: "Network error" },
  { pattern: /file not found|no such file/i, title: "File not found" },
  { pattern: /permission denied|access denied/i, title: "Permission denied" },
  { pattern: /nothing to commit/i, title: "Nothing to commit" },
  { pattern: /untracked.*files.*would be overwritten/i, title: "Untracked files would be overwritten" },
];

export const DEFAULT_ERROR_TITLE = "Something went wrong";

function firstMatch(rules: readonly Rule[], text: string): HumanError | null {
  for (const rule of rules) {
    const m = text.match(rule.pattern);
    if (!m) continue;
    const description = typeof rule.description === "function" ? rule.description(m) : rule.description;
    return description === undefined ? { title: rule.title } : { title: rule.title, description };
  }
  return null;
}

// The clear words for a text the program knows more about, or null: the caller keeps git's text
// (for the tooltip).
export function explainKnownGitError(text: string): HumanError | null {
  return firstMatch(KNOWN_GIT_ERRORS, text);
}

// A failure as a notification says it: the clear words where the program has them, under
// `title` otherwise; the back-end's own text is always the tooltip (`detail`).
export function errorNotice(title: string, text: string): { title: string; message: string; detail: string } {
  const known = explainKnownGitError(text);
  if (known) return { title: known.title, message: known.description ?? text, detail: text };
  return { title, message: text, detail: text };
}

export function humanizeGitError(text: string): HumanError {
  const known = firstMatch(GIT_ERROR_RULES, text);
  if (known) return known;
  let t = text
    .replace(/^Error al [^:]+:\s*/i, "")
    .replace(/^Error de Git:\s*/i, "")
    .replace(/^Git error:\s*/i, "")
    .replace(/;\s*class=\w+\s*\(\d+\)/gi, "")
    .replace(/;\s*code=\w+\s*\(-?\d+\)/gi, "")
    .trim();
  if (t === "") return { title: DEFAULT_ERROR_TITLE };
  t = t.charAt(0).toUpperCase() + t.slice(1);
  return { title: t };
}
