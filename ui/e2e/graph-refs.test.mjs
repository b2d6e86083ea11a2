// Stashes and tags in the history view against the real binary: the tag badge's menu, the
// create-tag dialog of a commit's menu, a stash row's menu and file picker, and checkout's
// automatic stash that comes back on return; each checked with git.
import { test } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { git, buildRepo, stashList, tempDir, waitUntil, changeGitConfig, readIfThere } from "./harness.mjs";
import { useSession, page, repo, env, g, shots } from "./session.mjs";

const TIMEOUT = 30000;

let bare;

// A file as it is now, or null while git has it removed for rewriting.
const read = (file) => readIfThere(join(repo, file));

const until = (check, what, timeout = TIMEOUT) => waitUntil(check, what, { timeout, page });

const row = (message) => page.locator("[data-row]").filter({ hasText: message }).first();
const badge = (message, name) => row(message).locator(`[data-tooltip^="${name}"]`).first();

useSession({
  fixture: () => {
    const work = tempDir("sarovel-graph-refs-");
    const dir = join(work, "graphrefs");
    bare = join(work, "remote.git");
    buildRepo(dir, {
      config: { "user.name": "Fixture Person", "user.email": "fixture@example.com" },
      commits: [
        { id: "base", files: { "a.txt": "base\n" }, message: "base" },
        { files: { "b.txt": "b\n" }, message: "second" },
      ],
      branches: { side: "base" },
      tags: { v9: "HEAD" },
      remotes: [{ name: "origin", bare: true, path: bare, push: { main: "main" } }],
    }, env);
    return dir;
  },
  viewport: { width: 1440, height: 900 },
  timeout: TIMEOUT,
  opened: () => row("second").waitFor({ timeout: TIMEOUT }),
});

test("a tag badge's menu pushes the tag and deletes it; its tooltip tells local from pushed", async () => {
  // the remote's tag names are read with the repository: v9 is not on origin yet
  await until(async () => (await badge("second", "v9").getAttribute("data-tooltip"))?.endsWith(" (local)"), "local tag tooltip");
  await badge("second", "v9").click({ button: "right" });
  const menu = page.getByRole("menu", { name: "Tag" });
  await menu.waitFor({ timeout: TIMEOUT });
  await page.screenshot({ path: join(shots, "graph-refs-tag-menu-1440.png") });
  await menu.getByRole("menuitem", { name: "Push to origin" }).click();
  await until(() => git(bare, ["ls-remote", "--tags", "."], env).includes("refs/tags/v9"), "tag pushed");
  await until(async () => (await badge("second", "v9").getAttribute("data-tooltip"))?.endsWith(" (pushed)"), "pushed tag tooltip");
  await badge("second", "v9").click({ button: "right" });
  await page.getByRole("menu", { name: "Tag" }).getByRole("menuitem", { name: "Delete tag" }).click();
  await page.getByRole("dialog", { name: "Delete tag" }).getByRole("button", { name: "Delete" }).click();
  await until(() => g("tag", "--list") === "", "tag deleted");
  await until(async () => (await row("second").locator('[data-tooltip^="v9"]').count()) === 0, "badge gone");
});

test("the commit menu's create-tag dialog tags that commit", async () => {
  await row("base").click({ button: "right" });
  await page.getByRole("menuitem", { name: "Create tag here…" }).click();
  const dialog = page.getByRole("dialog", { name: "Create tag" });
  await dialog.waitFor({ timeout: TIMEOUT });
  assert.equal(await dialog.getByTestId("tag-commit").innerText(), `Commit: ${g("rev-parse", "--short=7", "HEAD~1")}`);
  await dialog.getByLabel("Tag name").fill("from-menu");
  await page.setViewportSize({ width: 1000, height: 600 });
  await page.screenshot({ path: join(shots, "graph-refs-create-tag-1000.png") });
  await page.setViewportSize({ width: 1440, height: 900 });
  await dialog.getByRole("button", { name: "Create" }).click();
  await dialog.waitFor({ state: "detached", timeout: TIMEOUT });
  assert.equal(g("rev-parse", "from-menu"), g("rev-parse", "HEAD~1"));
  await badge("base", "from-menu").waitFor({ timeout: TIMEOUT });
});

test("a stash row's menu restores chosen files, then pops the stash", async () => {
  writeFileSync(join(repo, "a.txt"), "a stashed\n");
  writeFileSync(join(repo, "b.txt"), "b stashed\n");
  g("stash", "push", "-q", "-m", "graph stash");
  await page.getByRole("button", { name: "Refresh" }).click();
  await row("graph stash").waitFor({ timeout: TIMEOUT });
  await row("graph stash").click({ button: "right" });
  let menu = page.getByRole("menu", { name: "Stash" });
  await menu.getByRole("menuitem", { name: "Restore files…" }).click();
  const picker = page.getByRole("dialog", { name: "Restore files from stash" });
  await picker.getByText("b.txt").waitFor({ timeout: TIMEOUT });
  await page.screenshot({ path: join(shots, "graph-refs-stash-picker-1440.png") });
  await picker.getByRole("checkbox").nth(1).check();
  await picker.getByRole("button", { name: "Restore 1 file" }).click();
  await until(() => read("b.txt") === "b stashed\n", "b restored");
  assert.equal(readFileSync(join(repo, "a.txt"), "utf8"), "base\n");
  g("reset", "-q", "--hard");

  await row("graph stash").click({ button: "right" });
  menu = page.getByRole("menu", { name: "Stash" });
  await menu.getByRole("menuitem", { name: "Pop stash" }).click();
  await until(() => stashList(repo, env) === "", "popped");
  assert.equal(readFileSync(join(repo, "a.txt"), "utf8"), "a stashed\n");
  g("reset", "-q", "--hard");
});

test("checkout's automatic stash comes back on return", async () => {
  await changeGitConfig(page, { auto_stash_on_checkout: true });
  await page.reload();
  await row("second").waitFor({ timeout: TIMEOUT });
  writeFileSync(join(repo, "a.txt"), "work in progress\n");
  await badge("base", "side").dblclick();
  await until(() => g("rev-parse", "--abbrev-ref", "HEAD") === "side", "on side");
  assert.equal(g("status", "--porcelain"), "");
  assert.match(g("stash", "list", "--format=%gs"), /leaving main for side/);
  await until(async () => (await badge("second", "main").count()) === 1, "main badge shown");
  await badge("second", "main").dblclick();
  await until(() => g("rev-parse", "--abbrev-ref", "HEAD") === "main", "back on main");
  await until(() => stashList(repo, env) === "", "stash popped on return");
  assert.equal(readFileSync(join(repo, "a.txt"), "utf8"), "work in progress\n");
});

test("the history shows while the branch list is still being read after a reload", async () => {
  // The graph can arrive before the branches; the view must not depend on the order.
  let held = 0;
  const hold = async (route) => {
    held += 1;
    await new Promise((resolve) => setTimeout(resolve, 1500));
    await route.continue().catch(() => {});
  };
  const errors = [];
  const onError = (e) => errors.push(String(e));
  page.on("pageerror", onError);
  await page.route("**/ipc/get_branches", hold);
  try {
    await page.reload();
    await row("second").waitFor({ timeout: TIMEOUT });
    await until(() => held > 0, "branch list asked for");
    await badge("second", "main").waitFor({ timeout: TIMEOUT });
    assert.deepEqual(errors, []);
    assert.equal(await page.getByTestId("commit-table").count(), 1);
  } finally {
    await page.unroute("**/ipc/get_branches", hold);
    page.off("pageerror", onError);
  }
});
