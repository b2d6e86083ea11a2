// The main layout against the real binary in loopback mode, with real repositories: profiles,
// collections and tabs, opening and initialising folders, the watcher, and both themes.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startServer, launchBrowser, makeRepo, git, tempDir, createProfile, submitFolderPrompt, waitUntil } from "./harness.mjs";

let server;
let browser;
let page;
let work;
let repoA;
let repoB;
let plain;

const repoTabs = () => page.getByRole("tablist", { name: "Repositories" }).getByRole("tab");
const collectionTabs = () => page.getByRole("tablist", { name: "Collections" }).getByRole("tab");
const tab = (name) => repoTabs().filter({ hasText: name });
const headerRepo = () => page.locator("header").getByText(/^(alpha|bravo|fresh)$/);

const until = (check, timeout = 10000) => waitUntil(check, "condition", { timeout });

async function tabNames() {
  return (await repoTabs().allInnerTexts()).map((t) => t.trim());
}

async function openFolder(path, via = "welcome") {
  if (via === "welcome") await page.getByRole("button", { name: "Open local folder" }).click();
  else {
    await page.getByRole("button", { name: "Add repository" }).click();
    await page.getByRole("menu").getByRole("button", { name: "Open local folder" }).click();
  }
  await submitFolderPrompt(page, path);
}

before(async () => {
  server = await startServer();
  work = tempDir("sarovel-layout-");
  repoA = makeRepo(join(work, "alpha"), server.home.env);
  repoB = makeRepo(join(work, "bravo"), server.home.env, [{ "a.txt": "1\n" }, { "b.txt": "2\n" }]);
  plain = join(work, "fresh");
  mkdirSync(plain);
  browser = await launchBrowser();
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1400, height: 900 });
  await server.open(page);
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

test("the page is Spanish-tagged and starts with a welcome that asks for a profile", async () => {
  assert.equal(await page.getAttribute("html", "lang"), "es");
  await page.getByRole("heading", { name: "Welcome to Sarovel" }).waitFor();
  await createProfile(page);
  await page.getByRole("heading", { name: "No repository open" }).waitFor();
  assert.match(await page.getByRole("button", { name: "Profiles" }).innerText(), /Work/);
  await until(async () => (await collectionTabs().count()) === 1);
  const collections = await collectionTabs().allInnerTexts();
  assert.equal(collections.length, 1, "the profile starts with its default collection");
  assert.match(collections[0], /\*$/, "the default collection carries its badge");
});

test("opening a repository folder adds its tab and makes it current", async () => {
  await openFolder(repoA);
  await tab("alpha").waitFor();
  assert.equal(await headerRepo().innerText(), "alpha");
  assert.equal(await tab("alpha").getAttribute("aria-selected"), "true");
});

test("a folder that is no repository is offered for initialisation and opens as a tab", async () => {
  await openFolder(plain, "menu");
  const dialog = page.getByRole("dialog", { name: "Initialize repository" });
  await dialog.getByText(plain).waitFor();
  await dialog.getByRole("button", { name: "Initialize repository" }).click();
  await tab("fresh").waitFor();
  assert.equal(git(plain, ["rev-parse", "--is-inside-work-tree"]).trim(), "true");
  await openFolder(repoB, "menu");
  await tab("bravo").waitFor();
  assert.deepEqual(await tabNames(), ["alpha", "fresh", "bravo"]);
});

test("switching tabs changes the current repository", async () => {
  await tab("alpha").click();
  await page.locator("header").getByText("alpha", { exact: true }).waitFor();
  assert.equal(await tab("alpha").getAttribute("aria-selected"), "true");
  assert.equal(await tab("bravo").getAttribute("aria-selected"), "false");
});

test("moving a tab right reorders the tabs and the order survives a reload", async () => {
  await tab("alpha").click({ button: "right" });
  await page.getByRole("menu").getByRole("button", { name: "Move right" }).click();
  await until(async () => (await tabNames())[1] === "alpha").catch(async (e) => {
    console.log("tabs now", await tabNames());
    throw e;
  });
  assert.deepEqual(await tabNames(), ["fresh", "alpha", "bravo"]);
  await page.reload();
  await tab("alpha").waitFor();
  assert.deepEqual(await tabNames(), ["fresh", "alpha", "bravo"]);
});

test("a closed tab can be reopened from the add menu and stays open after a reload", async () => {
  await tab("fresh").hover();
  await page.getByRole("button", { name: "Close fresh" }).click();
  await tab("fresh").waitFor({ state: "detached" });
  assert.deepEqual(await tabNames(), ["alpha", "bravo"]);
  await page.getByRole("button", { name: "Add repository" }).click();
  await page.getByRole("menu").getByRole("button", { name: /fresh/ }).click();
  await tab("fresh").waitFor();
  assert.equal(await tab("fresh").getAttribute("aria-selected"), "true");
  await page.reload();
  await tab("fresh").waitFor();
  assert.equal((await tabNames()).length, 3);
});

test("a repository moves to another collection, and a reload finds the same selection", async () => {
  await page.getByRole("button", { name: "New collection" }).click();
  const input = page.getByLabel("New collection name");
  await input.fill("Side");
  await input.press("Enter");
  await collectionTabs().filter({ hasText: "Side" }).waitFor();

  await tab("bravo").click({ button: "right" });
  const menu = page.getByRole("menu");
  assert.equal(await menu.getByRole("button", { name: /General/ }).isDisabled(), true, "the current collection cannot be chosen");
  await menu.getByRole("button", { name: /Side/ }).click();
  await tab("bravo").waitFor({ state: "detached" });

  await collectionTabs().filter({ hasText: "Side" }).click();
  await tab("bravo").waitFor();
  assert.deepEqual(await tabNames(), ["bravo"]);
  await page.locator("header").getByText("bravo", { exact: true }).waitFor();

  await page.reload();
  await tab("bravo").waitFor();
  assert.equal(await collectionTabs().filter({ hasText: "Side" }).getAttribute("aria-selected"), "true");
  assert.equal(await tab("bravo").getAttribute("aria-selected"), "true");
  assert.match(await page.getByRole("button", { name: "Profiles" }).innerText(), /Work/);

  await collectionTabs().filter({ hasText: "General" }).click();
  await tab("alpha").waitFor();
  assert.deepEqual((await tabNames()).sort(), ["alpha", "fresh"]);
});

test("an external edit updates the status and an external branch switch the branch, without a reload", async () => {
  await tab("alpha").click();
  const header = page.locator("header");
  await header.getByText("main", { exact: true }).waitFor();
  assert.equal(await header.getByText(/\d+ changes?$/).count(), 0, "a clean repository shows no changes badge");
  writeFileSync(join(repoA, "new.txt"), "edited outside\n");
  await header.getByText("1 change", { exact: true }).waitFor({ timeout: 15000 });
  await header.getByText("1 change", { exact: true }).click();
  await page.getByRole("dialog", { name: "Changes" }).getByText("new.txt").waitFor();
  await header.getByText("1 change", { exact: true }).click();

  git(repoA, ["checkout", "-q", "-b", "feature"], server.home.env);
  await header.getByText("feature", { exact: true }).waitFor({ timeout: 15000 });
  git(repoA, ["add", "-A"], server.home.env);
  git(repoA, ["commit", "-q", "-m", "outside"], server.home.env);
  await header.getByText("1 change", { exact: true }).waitFor({ state: "detached", timeout: 15000 });
});

test("screenshots of the main layout in the dark and the light theme", async () => {
  await page.mouse.move(700, 500);
  await page.screenshot({ path: join(import.meta.dirname, ".artifacts", "layout-dark.png") });
  await page.evaluate(() => localStorage.setItem("sarovel_theme", "light"));
  await page.reload();
  await tab("alpha").waitFor();
  await page.locator("header").getByText("feature", { exact: true }).waitFor();
  const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.equal(bg, "rgb(245, 246, 250)");
  await page.screenshot({ path: join(import.meta.dirname, ".artifacts", "layout-light.png") });
  await page.evaluate(() => localStorage.setItem("sarovel_theme", "dark"));
});

test("the tool rail offers only built tools, opens and closes them; Escape closes the open tool", async () => {
  const rail = page.getByRole("navigation", { name: "Tools" });
  assert.equal(await rail.getByRole("button", { name: "Stashes" }).count(), 1);
  assert.equal(await rail.getByRole("button", { name: "Dashboard" }).count(), 1);
  assert.equal(await rail.getByRole("button", { name: "Pull Requests" }).count(), 1);
  assert.equal(await rail.getByRole("button", { name: "Issues" }).count(), 1);
  assert.equal(await rail.getByRole("button", { name: "Jira" }).count(), 1);
  // the built tools that start hidden are behind "More tools"
  assert.equal(await rail.getByRole("button", { name: "Git Hooks" }).count(), 0);
  assert.equal(await rail.getByRole("button", { name: "Submodules" }).count(), 0);
  assert.equal(await rail.getByRole("button", { name: "More tools" }).count(), 1);
  // the remotes page belongs to the settings (fetch menu, Ctrl+R), not to the rail
  await rail.getByRole("button", { name: "More tools" }).click();
  const list = page.getByRole("dialog", { name: "Visible tools" });
  await list.getByRole("checkbox").first().waitFor();
  // the built tools hidden at first (bisect) are offered unchecked
  assert.equal(await list.getByLabel("Bisect").isChecked(), false);
  assert.equal(await list.getByText("Remotes", { exact: true }).count(), 0);
  assert.equal(await list.getByText("Worktrees", { exact: true }).count(), 1);
  await page.keyboard.press("Escape");
  await rail.getByRole("button", { name: "Commit" }).click();
  await page.getByRole("complementary", { name: "Commit" }).waitFor();
  await page.keyboard.press("Escape");
  await page.getByRole("complementary", { name: "Commit" }).waitFor({ state: "detached" });
  await page.getByRole("button", { name: "Settings" }).click();
  await page.getByRole("button", { name: "Keyboard shortcuts" }).click();
  await page.getByText("Go to repository 2").waitFor();
  await page.keyboard.press("Escape");
  await page.getByRole("button", { name: "Keyboard shortcuts" }).waitFor();
});
