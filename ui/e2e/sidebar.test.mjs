// The branches tool against the real binary: folders and search, inline rename (a blank name
// keeps the old one), hiding from the graph, delete, checkout with the automatic pull and its
// remote picker, drag and drop for a merge, the remotes (a duplicate name sends nothing, SSH and
// HTTPS conversion) and the stashes; each checked with git.
import { test } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { git, addCommit, stashList, waitUntil, shootSizes, changeGitConfig } from "./harness.mjs";
import { useSession, page, repo, env, g, shots, railButton } from "./session.mjs";

const TIMEOUT = 30000;

const commit = (file, content, message) => addCommit(repo, { files: { [file]: content }, message }, env);

const until = (check, what, timeout = TIMEOUT) => waitUntil(check, what, { timeout, page });

const panel = () => page.getByTestId("branches-panel");
const branchRow = (name) => panel().locator(`[data-testid=branch-row][data-branch="${name}"]`);

const shoot = (name) => shootSizes(page, (w) => join(shots, `sidebar-${name}-${w}.png`));

useSession({
  prefix: "sidebar",
  name: "sidebar",
  spec: {
    config: { "user.name": "Fixture Person", "user.email": "fixture@example.com" },
    commits: [
      { id: "base", files: { "a.txt": "base\n" }, message: "base" },
      { branch: "side", files: { "s.txt": "side\n" }, message: "side work" },
      { branch: "main", files: { "m.txt": "main\n" }, message: "main work" },
    ],
    branches: { "feature/one": "base", "feature/two": "base", "to-delete": "base", "to-rename": "base" },
  },
  viewport: { width: 1440, height: 900 },
  timeout: TIMEOUT,
  opened: async () => {
    await page.locator("[data-row]").filter({ hasText: "main work" }).first().waitFor({ timeout: TIMEOUT });
    await railButton(page, "Branches", true).click();
    await panel().waitFor({ timeout: TIMEOUT });
  },
});

test("folders, search, rename refusing a blank, hide from graph, delete", async () => {
  const folder = panel().locator("[data-testid=branch-folder][data-folder=feature]");
  await folder.waitFor({ timeout: TIMEOUT });
  assert.match(await folder.innerText(), /feature\s*2/);
  assert.equal(await branchRow("feature/one").count(), 0, "folders start closed");
  await folder.click();
  await branchRow("feature/one").waitFor({ timeout: TIMEOUT });
  await shoot("folders");

  await panel().getByLabel("Search branches").fill("TWO");
  await until(async () => (await panel().getByTestId("branch-row").count()) === 1, "search narrows to one");
  assert.equal(await branchRow("feature/two").count(), 1);
  await panel().getByLabel("Clear search").click();

  // A blank name keeps the old one and sends nothing.
  await branchRow("to-rename").click({ button: "right" });
  await page.getByRole("menu", { name: "Branch" }).getByRole("menuitem", { name: "Rename" }).click();
  let input = panel().getByLabel("New branch name");
  await input.fill("   ");
  await input.press("Enter");
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(g("branch", "--list", "to-rename"), "to-rename");
  await branchRow("to-rename").click({ button: "right" });
  await page.getByRole("menu", { name: "Branch" }).getByRole("menuitem", { name: "Rename" }).click();
  input = panel().getByLabel("New branch name");
  await input.fill("renamed-now");
  await input.press("Enter");
  await until(() => g("branch", "--list", "renamed-now") === "renamed-now", "renamed");
  assert.equal(g("branch", "--list", "to-rename"), "");

  const graphRow = page.locator("[data-row]").filter({ hasText: "side work" }).first();
  await graphRow.waitFor({ timeout: TIMEOUT });
  const sideBadge = graphRow.locator('[data-tooltip^="side"]');
  await sideBadge.first().waitFor({ timeout: TIMEOUT });
  await branchRow("side").getByRole("button", { name: "Hide side from graph" }).click();
  await until(async () => (await sideBadge.count()) === 0, "side's badge hidden in the graph");
  await panel().getByRole("button", { name: /Show all \(1\)/ }).click();
  await sideBadge.first().waitFor({ timeout: TIMEOUT });

  await branchRow("to-delete").click({ button: "right" });
  await page.getByRole("menu", { name: "Branch" }).getByRole("menuitem", { name: "Delete" }).click();
  const dialog = page.getByRole("dialog", { name: "Delete branch" });
  assert.match(await dialog.innerText(), /"to-delete"\?/);
  await dialog.getByRole("button", { name: "Delete" }).click();
  await until(() => g("branch", "--list", "to-delete") === "", "deleted");
});

test("checkout with the automatic pull opens the remote picker when there is no remote", async () => {
  await changeGitConfig(page, { auto_pull_on_checkout: true });
  await page.reload();
  await page.getByRole("navigation", { name: "Tools" }).getByRole("button", { name: "Branches", exact: true }).waitFor({ timeout: TIMEOUT });
  if ((await panel().count()) === 0)
    await page.getByRole("navigation", { name: "Tools" }).getByRole("button", { name: "Branches", exact: true }).click();
  await branchRow("side").dblclick();
  await until(() => g("rev-parse", "--abbrev-ref", "HEAD") === "side", "on side");
  const picker = page.getByRole("dialog", { name: "Pull after checkout" });
  await picker.waitFor({ timeout: TIMEOUT });
  assert.match(await picker.innerText(), /There are no remotes configured in this repository\./);
  assert.ok(await picker.getByRole("button", { name: "Pull (0)" }).isDisabled());
  await picker.getByRole("button", { name: "Cancel" }).click();
  await branchRow("main").dblclick();
  await until(() => g("rev-parse", "--abbrev-ref", "HEAD") === "main", "back on main");
  await page.getByRole("dialog", { name: "Pull after checkout" }).getByRole("button", { name: "Cancel" }).click();
  await changeGitConfig(page, { auto_pull_on_checkout: false });
});

test("dropping a branch on another merges it into the current branch", async () => {
  await branchRow("side").dragTo(branchRow("main"));
  const menu = page.getByRole("menu", { name: "Branch drop" });
  await menu.waitFor({ timeout: TIMEOUT });
  assert.match(await menu.innerText(), /side → main/);
  await shoot("drop");
  await menu.getByRole("menuitem", { name: "Merge into current" }).click();
  await until(() => g("log", "-1", "--format=%P").split(" ").length === 2, "merge commit");
  assert.equal(g("rev-parse", "HEAD^2"), g("rev-parse", "side"));
});

test("dropping a branch for a rebase replays the current branch on the dragged one", async () => {
  g("checkout", "-q", "-b", "upstream");
  commit("u.txt", "upstream\n", "upstream work");
  g("checkout", "-q", "-b", "topic", "upstream~1");
  commit("t.txt", "topic\n", "topic work");
  const before = g("rev-parse", "topic");
  await until(async () => (await branchRow("upstream").count()) === 1 && (await branchRow("topic").count()) === 1, "new branches listed");
  await branchRow("upstream").dragTo(branchRow("main"));
  const menu = page.getByRole("menu", { name: "Branch drop" });
  await menu.waitFor({ timeout: TIMEOUT });
  assert.match(await menu.innerText(), /upstream → main/);
  await menu.getByRole("menuitem", { name: "Rebase current onto it" }).click();
  await until(() => g("rev-parse", "topic^") === g("rev-parse", "upstream"), "topic replayed on upstream");
  assert.equal(g("symbolic-ref", "HEAD"), "refs/heads/topic");
  assert.notEqual(g("rev-parse", "topic"), before);
  assert.equal(g("log", "--graph", "--format=%s", "-2"), "* topic work\n* upstream work");
  assert.equal(g("show", "-s", "--format=%s", "upstream"), "upstream work", "the dragged branch stays as it was");
  assert.equal(g("status", "--porcelain"), "");
  g("checkout", "-q", "main");
});

test("remotes: a duplicate name sends nothing; SSH and HTTPS convert in git's config", async () => {
  const section = panel().getByTestId("section-remote");
  await section.getByRole("button", { name: "Add remote" }).click();
  let form = section.getByTestId("remote-form");
  await form.getByLabel("Remote name").fill("origin");
  await form.getByLabel("Remote URL").fill("git@github.com:owner/repo.git");
  await form.getByRole("button", { name: "Save" }).click();
  await until(() => g("remote", "get-url", "origin") === "git@github.com:owner/repo.git", "remote added");
  await section.locator("[data-remote=origin]").waitFor({ timeout: TIMEOUT });

  await section.getByRole("button", { name: "Add remote" }).click();
  form = section.getByTestId("remote-form");
  await form.getByLabel("Remote name").fill("origin");
  await form.getByLabel("Remote URL").fill("https://example.org/other.git");
  await form.getByRole("button", { name: "Save" }).click();
  await form.getByRole("alert").waitFor({ timeout: TIMEOUT });
  assert.match(await form.getByRole("alert").innerText(), /already exists/);
  assert.equal(g("remote"), "origin");
  assert.equal(g("remote", "get-url", "origin"), "git@github.com:owner/repo.git");
  await form.getByRole("button", { name: "Cancel" }).click();

  await section.locator("[data-remote=origin]").click({ button: "right" });
  await page.getByRole("menu", { name: "Remote" }).getByRole("menuitem", { name: "Convert to HTTPS" }).click();
  await until(() => g("remote", "get-url", "origin") === "https://github.com/owner/repo.git", "converted to HTTPS");
  // the menu offers the conversion of the URL the side bar shows: wait for it to reload
  await until(async () => (await section.locator("[data-remote=origin]").getAttribute("title")) === "https://github.com/owner/repo.git", "side bar reloaded");
  await section.locator("[data-remote=origin]").click({ button: "right" });
  await page.getByRole("menu", { name: "Remote" }).getByRole("menuitem", { name: "Convert to SSH" }).click();
  await until(() => g("remote", "get-url", "origin") === "git@github.com:owner/repo.git", "converted back to SSH");
  await shoot("remotes");
});

test("the stash section lists stashes and drops one", async () => {
  writeFileSync(join(repo, "a.txt"), "stash me\n");
  g("stash", "push", "-q", "-m", "sidebar stash");
  await until(async () => (await panel().getByTestId("sidebar-stash").count()) === 1, "stash listed");
  assert.match(await panel().getByTestId("sidebar-stash").innerText(), /sidebar stash/);
  await panel().getByTestId("sidebar-stash").click({ button: "right" });
  await page.getByRole("menu", { name: "Stash" }).getByRole("menuitem", { name: "Drop" }).click();
  await page.getByRole("dialog", { name: "Drop stash" }).getByRole("button", { name: "Drop" }).click();
  await until(() => stashList(repo, env) === "", "stash dropped");
});

test("the accordion view keeps only the local pane open and is remembered", async () => {
  await panel().getByRole("button", { name: "Accordion view" }).click();
  assert.equal(await page.evaluate(() => localStorage.getItem("sarovel_branch_view_mode")), "accordion");
  await until(async () => (await panel().getByTestId("section-remote").getByRole("button", { name: "Add remote" }).count()) === 0, "remote pane closed");
  assert.ok((await panel().getByTestId("branch-row").count()) > 0, "local pane open");
  await shoot("accordion");
  await panel().getByRole("button", { name: "Tree view" }).click();
  assert.equal(await page.evaluate(() => localStorage.getItem("sarovel_branch_view_mode")), "tree");
});
