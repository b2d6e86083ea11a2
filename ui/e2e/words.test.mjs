// What the page says against what git says, on a history longer than the page's first step and
// with no remote: the history search owns up to covering the loaded commits and loads on until it
// finds what `git log --grep` finds; a revert whose conflict is resolved to the branch's own
// content is an empty change that the page offers to skip (as git's "nothing to commit" does); a
// taken branch name is said in a sentence, git's words in its tooltip; and fetch and push say
// there is no remote.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { addCommit, waitUntil } from "./harness.mjs";
import { useSession, page, repo, env, g, railButton, longHistory, screenshots } from "./session.mjs";

const TIMEOUT = 30000;
const COMMITS = 1500;

const until = (check, what, timeout = TIMEOUT) => waitUntil(check, what, { timeout, page });
const toolbar = () => page.getByRole("toolbar", { name: "History" });

useSession({
  fixture: longHistory("words", "words", COMMITS),
  viewport: { width: 1440, height: 900 },
  timeout: TIMEOUT,
  opened: () => page.locator('[data-row="0"]').waitFor({ timeout: TIMEOUT }),
});

test("the history search says it covers the loaded commits and loads on to git's count", async () => {
  const expected = g("log", "--all", "--oneline", "--grep=merge side").split("\n").length;
  await toolbar().getByLabel("Search commits").fill("merge side");
  const count = toolbar().getByTestId("match-count");
  const scope = toolbar().getByTestId("search-scope");
  await until(async () => /^1\/\d+$/.test(await count.innerText().catch(() => "")), "the first match");
  const first = Number((await count.innerText()).split("/")[1]);
  assert.ok(first < expected, `the first step holds fewer matches (${first}) than git finds (${expected})`);
  assert.match(await scope.innerText(), /^in \d+ loaded commits/);
  // each step loads more and finds more, until the whole history is there and the note goes
  for (let i = 0; i < 10 && (await scope.count()) > 0; i++) {
    const before = await scope.innerText();
    await scope.getByRole("button", { name: "Load more" }).click();
    // the note can go between the two looks: a note no longer there has changed too
    const now = () => scope.innerText({ timeout: 500 }).catch(() => null);
    await until(async () => (await scope.count()) === 0 || (await now()) !== before, "the next step");
  }
  assert.equal(await scope.count(), 0, "no note once every commit is loaded");
  await until(async () => (await count.innerText()) === `1/${expected}`, `git's ${expected} matches`);
  await toolbar().getByLabel("Search commits").fill("");
});

test("a revert resolved to the branch's own content is offered as a skip, and the skip ends it", async () => {
  addCommit(repo, { files: { "words.txt": "one\n" }, message: "words one" }, env);
  addCommit(repo, { files: { "words.txt": "two\n" }, message: "words two" }, env);
  addCommit(repo, { files: { "words.txt": "three\n" }, message: "words three" }, env);
  const head = g("rev-parse", "HEAD");
  // reverting "words two" conflicts with "words three"; the user keeps the branch's side
  assert.throws(() => g("revert", "--no-edit", "HEAD~1"));
  g("checkout", "--ours", "--", "words.txt");
  g("add", "words.txt");
  assert.equal(g("status", "--porcelain"), "", "git sees nothing to commit");
  assert.ok(existsSync(join(repo, ".git", "REVERT_HEAD")));

  await railButton(page, "Commit", true).click();
  const choice = page.getByTestId("pick-redo-choice");
  await choice.waitFor({ timeout: TIMEOUT });
  assert.match(await choice.innerText(), /Nothing is left to commit/);
  assert.doesNotMatch(await choice.innerText(), /stopped before its files were written/);
  const skip = choice.getByRole("button", { name: "Skip Revert" });
  assert.match(await skip.getAttribute("class"), /btn-primary/, "Skip is the main way out");
  assert.doesNotMatch(await choice.getByRole("button", { name: "Redo Revert" }).getAttribute("class"), /btn-primary/);
  await skip.click();
  await until(() => !existsSync(join(repo, ".git", "REVERT_HEAD")), "the revert ended");
  assert.equal(g("rev-parse", "HEAD"), head, "no commit was made");
  assert.equal(g("status", "--porcelain"), "");
  await railButton(page, "Commit", true).click();
});

test("a taken branch name is said in a sentence with git's words as its tooltip, and nothing changes", async () => {
  const before = g("for-each-ref", "--format=%(refname) %(objectname)", "refs/heads");
  await railButton(page, "Branches", true).click();
  const panel = page.getByTestId("branches-panel");
  await panel.waitFor({ timeout: TIMEOUT });
  await panel.getByRole("button", { name: "New branch" }).click();
  await panel.getByLabel("New branch", { exact: true }).fill("side");
  await panel.getByRole("button", { name: "Create" }).click();
  const toast = page.locator(".toast-error").filter({ hasText: "Branch already exists" }).first();
  await toast.waitFor({ timeout: TIMEOUT });
  assert.match(await toast.innerText(), /A branch named "side" already exists\. Choose another name/);
  assert.doesNotMatch(await toast.innerText(), /class=|code=|failed to write reference/);
  assert.match(await toast.getAttribute("title"), /A branch named 'side' already exists/, "git's words are the tooltip");
  await screenshots("words-branch-taken", { settle: 500 });
  assert.equal(g("for-each-ref", "--format=%(refname) %(objectname)", "refs/heads"), before);
  await railButton(page, "Branches", true).click();
});

test("with no remote, Fetch says so and the Push dialog has no half-named button", async () => {
  assert.equal(g("remote"), "");
  await toolbar().getByRole("button", { name: "Fetch", exact: true }).click();
  await page.getByText("This repository has no remote to fetch from.").first().waitFor({ timeout: TIMEOUT });
  assert.equal(await page.getByText("Failed to fetch from remotes").count(), 0);

  await toolbar().getByRole("button", { name: "↑ Push" }).click();
  const dialog = page.getByRole("dialog", { name: "Push" });
  await dialog.waitFor({ timeout: TIMEOUT });
  await dialog.getByText("This repository has no remote to push to.").waitFor({ timeout: TIMEOUT });
  assert.equal(await dialog.getByRole("button", { name: /^Push to/ }).count(), 0);
  assert.ok(await dialog.getByRole("button", { name: "Push", exact: true }).isDisabled());
  await dialog.getByRole("button", { name: "Cancel" }).click();
});
