// Clear words where the program knows more than git's text, against the real binary: a checkout
// that local changes block names the files, a taken branch name says so, a bare repository is
// refused with what to do, and a submodule from a local path says how git can allow it. Git's
// own text stays as the tooltip; git says each time that nothing changed.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { git, buildRepo, makeRepo, tempDir, waitUntil, invokeIn, shootSizes } from "./harness.mjs";
import { useSession, page, repo, env, g, shots } from "./session.mjs";

const TIMEOUT = 30000;

let bare;
let lib;

const until = (check, what, timeout = TIMEOUT) => waitUntil(check, what, { timeout, page });
const row = (message) => page.locator("[data-row]").filter({ hasText: message }).first();
const banner = () => page.locator("[role=alert][title]").first();
const shoot = (name) => shootSizes(page, (w, h) => join(shots, `git-words-${name}-${w}x${h}.png`));

useSession({
  fixture: () => {
    const work = tempDir("sarovel-words-");
    const dir = join(work, "words");
    buildRepo(dir, {
      commits: [{ files: { "a.txt": "a\n" } }, { branch: "topic", files: { "a.txt": "topic\n" }, message: "topic changes a" }],
      head: "main",
      changes: { "a.txt": "local\n" },
    }, env);
    bare = join(work, "shared.git");
    git(work, ["init", "-q", "--bare", bare], env);
    lib = makeRepo(join(work, "lib"), env);
    return dir;
  },
  viewport: { width: 1440, height: 900 },
  timeout: TIMEOUT,
  opened: () => row("topic changes a").waitFor({ timeout: TIMEOUT }),
});

test("a checkout that local changes block names the files and changes nothing", async () => {
  await row("topic changes a").locator('[data-tooltip^="topic"]').first().dblclick();
  await until(async () => (await banner().count()) > 0, "the error banner");
  const text = await banner().innerText();
  assert.match(text, /Local changes would be overwritten/);
  assert.match(text, /your changes to a\.txt/);
  assert.match(await banner().getAttribute("title"), /a\.txt/, "the back end's text stays as the tooltip");
  await shoot("checkout");
  assert.equal(g("symbolic-ref", "HEAD"), "refs/heads/main");
  assert.equal(readFileSync(join(repo, "a.txt"), "utf8"), "local\n");
  await banner().getByRole("button", { name: "Close" }).click();
});

test("a new branch with a taken name says the name exists", async () => {
  const before = g("for-each-ref", "--format=%(refname) %(objectname)", "refs/heads");
  await row("topic changes a").locator('[data-tooltip^="topic"]').first().click({ button: "right" });
  const menu = page.getByTestId("branch-menu");
  await menu.getByRole("menuitem", { name: "Create branch from", exact: false }).first().hover();
  await menu.getByRole("menu", { name: "Create branch from" }).getByRole("menuitem").first().click();
  await menu.getByLabel("Branch name").fill("main");
  await menu.getByRole("button", { name: "Create branch" }).click();
  await until(async () => (await banner().count()) > 0, "the error banner");
  const text = await banner().innerText();
  assert.match(text, /Branch already exists/);
  assert.match(text, /A branch named "main" already exists/);
  assert.match(await banner().getAttribute("title"), /already exists/, "git's text stays as the tooltip");
  assert.equal(g("for-each-ref", "--format=%(refname) %(objectname)", "refs/heads"), before, "no branch moved");
  await banner().getByRole("button", { name: "Close" }).click();
});

test("a submodule from a local path says that git refuses it and how to allow it", async () => {
  const rail = page.getByRole("navigation", { name: "Tools" });
  if (!(await rail.getByRole("button", { name: "Submodules", exact: true }).count())) {
    await page.getByRole("button", { name: "More tools" }).click();
    await page.getByRole("dialog", { name: "Visible tools" }).getByLabel("Submodules").check();
    await page.keyboard.press("Escape");
  }
  await rail.getByRole("button", { name: "Submodules", exact: true }).click();
  const view = page.getByTestId("submodules-view");
  await view.getByRole("button", { name: "Add", exact: true }).click();
  await view.getByLabel("Repository URL").fill(lib);
  await view.getByLabel("Path").fill("vendor/lib");
  await view.getByRole("button", { name: "Add submodule" }).click();
  const alert = view.getByRole("alert");
  await alert.waitFor({ timeout: TIMEOUT });
  const text = await alert.innerText();
  assert.match(text, /Local submodule paths are off/);
  // the way out that keeps git's protection everywhere else: one command, or this repository
  assert.match(text, /git -c protocol\.file\.allow=always submodule/);
  assert.match(text, /git config protocol\.file\.allow always/);
  assert.doesNotMatch(text, /--global/);
  assert.match(await alert.locator("[data-git-text]").getAttribute("title"), /transport 'file' not allowed/);
  await shoot("submodule");
  assert.equal(existsSync(join(repo, ".gitmodules")), false);
  assert.equal(g("status", "--porcelain"), "M a.txt", "only the user's own change is there");
  await page.keyboard.press("Escape");
});

test("a bare repository opens as a tab named by its folder, and nothing is made inside it", async () => {
  await page.getByRole("button", { name: "Add repository" }).click();
  await page.getByRole("menu").getByRole("button", { name: "Open local folder" }).click();
  const prompt = page.getByRole("dialog", { name: "Open local folder" });
  await prompt.getByLabel("Folder path").fill(bare);
  await prompt.getByRole("button", { name: "Open" }).click();
  const name = bare.split("/").pop();
  const tablist = page.getByRole("tablist", { name: "Repositories" });
  await tablist.getByRole("tab").filter({ hasText: name }).waitFor({ timeout: TIMEOUT });
  await shoot("bare");
  const repos = await invokeIn(page, "get_all_repositories");
  const row = repos.find((r) => r.path === bare);
  assert.ok(row, "the store holds a row for it");
  assert.equal(row.name, name);
  assert.equal(git(bare, ["rev-parse", "--is-bare-repository"], env).trim(), "true");
  assert.equal(existsSync(join(bare, ".git")), false, "no repository was made inside it");
});
