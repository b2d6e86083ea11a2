// The browser tests' fixture repositories, described rather than scripted: a list of commits
// (each with its files, message, author, date and branch), branches, tags, remotes and what is
// left uncommitted, all made with the `git` command so that what the page shows is checked
// against what git itself made.
import { mkdirSync, writeFileSync, rmSync, symlinkSync, chmodSync } from "node:fs";
import { join, dirname } from "node:path";
import { git } from "./harness.mjs";

// Writes `files` into the working tree of `dir`: a path maps to its text (or Buffer), to null
// (the file is deleted), or to { content, mode: "755" } or { link: target }.
export function writeFiles(dir, files = {}) {
  for (const [path, spec] of Object.entries(files)) {
    const full = join(dir, path);
    rmSync(full, { force: true, recursive: spec === null });
    if (spec === null) continue;
    mkdirSync(dirname(full), { recursive: true });
    if (typeof spec === "string" || Buffer.isBuffer(spec)) {
      writeFileSync(full, spec);
    } else if (spec.link !== undefined) {
      symlinkSync(spec.link, full);
    } else {
      writeFileSync(full, spec.content ?? "");
      if (spec.mode) chmodSync(full, parseInt(spec.mode, 8));
    }
  }
}

// `n` numbered lines ("line 1" ...), each ended by a newline, with the line numbers that
// `changes` names (from 1) holding its text instead.
export function numbered(n, changes = {}) {
  return Array.from({ length: n }, (_, i) => (changes[i + 1] ?? `line ${i + 1}`) + "\n").join("");
}

function whoAndWhen(commit) {
  const out = {};
  if (commit.author) {
    out.GIT_AUTHOR_NAME = commit.author.name;
    out.GIT_AUTHOR_EMAIL = commit.author.email;
  }
  if (commit.committer) {
    out.GIT_COMMITTER_NAME = commit.committer.name;
    out.GIT_COMMITTER_EMAIL = commit.committer.email;
  }
  if (commit.date) out.GIT_AUTHOR_DATE = out.GIT_COMMITTER_DATE = commit.date;
  return out;
}

// Makes one commit of `commit` (as buildRepo's commits are given) on the branch checked out in
// `dir`; only the files it names are added, so whatever else is in the working tree stays as it
// is. Answers the new commit's hash.
export function addCommit(dir, commit, env = {}) {
  const run = (args, extra) => git(dir, args, { ...env, ...extra }).trim();
  const files = commit.files ?? {};
  writeFiles(dir, files);
  if (Object.keys(files).length) run(["add", "-A", "--", ...Object.keys(files)]);
  run(["commit", "-q", ...(commit.allowEmpty ? ["--allow-empty"] : []), "-m", commit.message], whoAndWhen(commit));
  return run(["rev-parse", "HEAD"]);
}

// Makes the repository `dir` from `spec` and answers { dir, git, ids, commits }: `git(...args)`
// runs git in it (output trimmed), `ids` maps each commit's `id` (when given) to its hash and
// `commits` lists every commit's hash in order. A start point below is a commit's `id`, else any
// revision git knows.
//
// spec:
//   clone: a repository to clone instead of starting empty (its remote named `origin`, else
//     "origin"); what follows is made on top of the clone
//   branch: the initial branch ("main")
//   commits: [{ files, message, author, committer, date, branch, from, id, merge, allowEmpty }]
//     (author and committer: { name, email }, else the fixtures' identity); a commit
//     with `branch` is made on that branch, created at `from` (an id or a ref; else where HEAD
//     stands) when it does not exist yet; one with `merge` (a branch or an id) is git's merge of
//     that into the branch, --no-ff, with the commit's message
//   branches: { name: start point }, made after the commits
//   tags: { name: start point } (lightweight) or { name: { at, message } } (annotated)
//   refs: { full ref name: start point }, written as they are (a remote branch never fetched)
//   head: the branch checked out at the end (else where the last commit left HEAD)
//   config: { key: value } set in the repository's own config
//   remotes: [{ name, bare, path, push, url, fetch, upstreams }]: `bare` makes a bare repository at
//     `path` (else next to this one; its path is answered in `remotes[name]`), a clone of this one
//     or, with `push` ({ branch: start point }), one holding just those branches; `url` names
//     another repository, fetched only with `fetch`; each branch of `upstreams` then tracks its
//     namesake there
//   stashes: [{ files, message }], each pushed onto the stash in turn
//   staged: files written and added to the index after all the above
//   changes: files written to the working tree and left uncommitted (new ones stay untracked)
export function buildRepo(dir, spec = {}, env = {}) {
  const run = (args, extra) => git(dir, args, { ...env, ...extra }).trim();
  if (spec.clone) {
    mkdirSync(dirname(dir), { recursive: true });
    git(dirname(dir), ["clone", "-q", "-o", spec.origin ?? "origin", spec.clone, dir], env);
  } else {
    mkdirSync(dir, { recursive: true });
    run(["init", "-q", "-b", spec.branch ?? "main"]);
  }
  for (const [key, value] of Object.entries(spec.config ?? {})) run(["config", key, value]);
  const ids = {};
  const commits = [];
  for (const commit of spec.commits ?? []) {
    if (commit.branch) {
      const exists = run(["branch", "--list", commit.branch]) !== "";
      const current = commits.length || spec.clone ? run(["symbolic-ref", "--short", "HEAD"]) : spec.branch ?? "main";
      if (commit.branch !== current) run(exists ? ["checkout", "-q", commit.branch] : ["checkout", "-q", "-b", commit.branch, ...(commit.from ? [ids[commit.from] ?? commit.from] : [])]);
    }
    const message = commit.message ?? `commit ${commits.length + 1}`;
    if (commit.merge) run(["merge", "-q", "--no-ff", "-m", message, ids[commit.merge] ?? commit.merge], whoAndWhen(commit));
    const id = commit.merge ? run(["rev-parse", "HEAD"]) : addCommit(dir, { ...commit, message }, env);
    commits.push(id);
    if (commit.id) ids[commit.id] = id;
  }
  const at = (target) => ids[target] ?? target;
  for (const [name, target] of Object.entries(spec.branches ?? {})) run(["branch", name, at(target)]);
  for (const [name, tag] of Object.entries(spec.tags ?? {})) {
    if (typeof tag === "string") run(["tag", name, at(tag)]);
    else run(["tag", "-a", name, "-m", tag.message, at(tag.at ?? "HEAD")], whoAndWhen(tag));
  }
  for (const [ref, target] of Object.entries(spec.refs ?? {})) run(["update-ref", ref, at(target)]);
  if (spec.head) run(["checkout", "-q", spec.head]);
  const remotes = {};
  for (const remote of spec.remotes ?? []) {
    let url = remote.url;
    if (remote.bare) {
      url = remote.path ?? `${dir}-${remote.name}.git`;
      if (remote.push) git(dirname(dir), ["init", "-q", "--bare", url], env);
      else git(dirname(dir), ["clone", "-q", "--bare", dir, url], env);
    }
    remotes[remote.name] = url;
    run(["remote", "add", remote.name, url]);
    for (const [branch, target] of Object.entries(remote.push ?? {})) run(["push", "-q", remote.name, `${at(target)}:refs/heads/${branch}`]);
    if (remote.bare || remote.fetch) run(["fetch", "-q", remote.name]);
    for (const branch of remote.upstreams ?? []) run(["branch", "-q", `--set-upstream-to=${remote.name}/${branch}`, branch]);
  }
  for (const stash of spec.stashes ?? []) {
    writeFiles(dir, stash.files);
    run(["stash", "push", "-q", "-m", stash.message]);
  }
  if (spec.staged) {
    writeFiles(dir, spec.staged);
    run(["add", "-A", "--", ...Object.keys(spec.staged)]);
  }
  writeFiles(dir, spec.changes);
  return { dir, ids, commits, remotes, git: (...args) => run(args) };
}
