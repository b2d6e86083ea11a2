import { describe, expect, it } from "vitest";
import { DEFAULT_ERROR_TITLE, errorNotice, humanizeGitError } from "./gitErrors";

describe("humanizeGitError", () => {
  it.each([
    ["1 conflict prevents checkout", "Conflicts detected", "1 file has"],
    ["Error checking out branch: 3 conflicts prevent checkout", "Conflicts detected", "3 files have"],
    ["Error rebasing: Your working tree has uncommitted changes: commit or stash them before rebasing", "Uncommitted changes", "Commit or stash"],
    ["Error continuing rebase: Rebase failed: could not apply 1234567", "Rebase failed", "The rebase could not be completed. Check the conflicts."],
    ["Error in cherry-pick: A rebase is in progress: finish or abort it first", "A rebase is in progress", "Continue or abort"],
    ["fatal: Authentication failed for 'https://127.0.0.1/x'", "Authentication failed", undefined],
    ["The requested URL returned error: 403", "Authentication failed", undefined],
    ["HTTP 401 from server", "Authentication failed", undefined],
    ["Permission denied (publickey)", "Permission denied", undefined],
    ["a branch named 'x' already exists", "Branch already exists", "A branch with that name already exists."],
    [
      "Error checking out branch: Your local changes to these files would be overwritten by checkout: a.txt, dir/b.txt. Commit or stash them first.",
      "Local changes would be overwritten",
      "The checkout would overwrite your changes to a.txt, dir/b.txt.",
    ],
    [
      "Error creating branch: failed to write reference 'refs/heads/hotfix/x': a reference with that name already exists.; class=Reference (4); code=Exists (-4)",
      "Branch already exists",
      'A branch named "hotfix/x" already exists.',
    ],
    ["Error opening repository: /w/r.git is a bare repository: it has no working tree.", "Bare repository", "Clone it"],
    ["Error adding submodule: Cloning into '/w/app/lib'...\nfatal: transport 'file' not allowed", "Local submodule paths are off", "protocol.file.allow always"],
    ["Invalid or expired token: GitHub API error: 401 Unauthorized: Bad credentials", "GitHub refused the token", "Bad credentials. Check the token"],
    [
      "Error listing pull requests: GitHub API error: 403 Forbidden: API rate limit exceeded (rate limit exceeded; resets at 2027-01-02T05:00:00+00:00)",
      "GitHub refused the request",
      "API rate limit exceeded. The token may lack",
    ],
  ])("%s", (text, title, description) => {
    const h = humanizeGitError(text);
    expect(h.title).toBe(title);
    if (description === undefined) expect(h.description).toBeUndefined();
    else expect(h.description).toContain(description);
  });

  it("offers the one-off forms for local submodule paths, never the setting for every repository", () => {
    const h = humanizeGitError("Error updating submodules: fatal: transport 'file' not allowed");
    expect(h.description).toContain("git -c protocol.file.allow=always submodule");
    expect(h.description).toContain("git config protocol.file.allow always");
    expect(h.description).not.toContain("--global");
  });

  it.each([
    // 401 and 403 inside ids are not status codes
    ["Error in cherry-pick: object 4013abc0 not found", "Error in cherry-pick: object 4013abc0 not found"],
    ["Commit a403b12 is not one of the commits this rebase replays", "Commit a403b12 is not one of the commits this rebase replays"],
    ["Git error: object not found; class=Odb (9)", "Object not found"],
    ["Error de Git: bad thing; code=NotFound (-3)", "Bad thing"],
    ["Error al hacer algo: algo falló", "Algo falló"],
    ["   ", DEFAULT_ERROR_TITLE],
  ])("without a rule: %s", (text, title) => {
    expect(humanizeGitError(text)).toEqual({ title });
  });
});

describe("errorNotice", () => {
  it.each([
    // known: the clear words, the back-end's text as the tooltip
    ["Create branch", "A branch named 'side' already exists.", "Branch already exists", 'A branch named "side" already exists.'],
    // unknown: the caller's title over the text itself, still with the tooltip
    ["Delete branch", "cannot lock ref 'refs/heads/x'", "Delete branch", "cannot lock ref 'refs/heads/x'"],
  ])("%s: %s", (title, text, shownTitle, message) => {
    const n = errorNotice(title, text);
    expect(n.title).toBe(shownTitle);
    expect(n.message).toContain(message);
    expect(n.detail).toBe(text);
  });
});
