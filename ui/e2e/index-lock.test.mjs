// A lock file that a killed git left in the repository, against the real binary: a write that
// finds it names the file and its age, and the page offers to remove it only after the user
// confirms that no git is running; Cancel leaves it where it is.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, utimesSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startServer, launchBrowser, git, buildRepo, tempDir, waitUntil, shootSizes, openFromWelcome } from "./harness.mjs";

const TIMEOUT = 30000;
const shots = join(import.meta.dirname, ".artifacts");

let server;
let browser;
let page;
let repo;
let env;

const g = (...args) => git(repo, args, env);
const panel = () => page.getByTestId("staging-panel");
const row = (side, path) => panel().locator(`[data-side="${side}"][data-path="${path}"]`);
const lockPath = () => join(repo, ".git", "index.lock");

const until = (check, what, timeout = TIMEOUT) => waitUntil(check, what, { timeout });

// As a git process leaves it when it is killed halfway: ten minutes ago.
function leaveLock() {
  writeFileSync(lockPath(), "DIRC half-written");
  const then = new Date(Date.now() - 10 * 60 * 1000);
  utimesSync(lockPath(), then, then);
}

const shoot = (name) => shootSizes(page, (w, h) => join(shots, `${name}-${w}x${h}.png`));

before(async () => {
  server = await startServer();
  env = server.home.env;
  repo = join(tempDir("sarovel-lock-"), "locked");
  buildRepo(repo, { commits: [{ files: { "a.txt": "one\n", "b.txt": "two\n" }, message: "initial" }], changes: { "a.txt": "one, changed\n" } }, env);
  mkdirSync(shots, { recursive: true });
  browser = await launchBrowser();
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1000, height: 600 });
  await openFromWelcome(page, server, repo, { timeout: TIMEOUT });
  await page.getByRole("navigation", { name: "Tools" }).getByRole("button", { name: "Commit" }).click();
  await panel().waitFor({ timeout: TIMEOUT });
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

test("staging that finds a lock left behind names it; it is removed only after a yes", async () => {
  leaveLock();
  await row("unstaged", "a.txt").waitFor({ timeout: TIMEOUT });
  await panel().getByRole("button", { name: "Stage All", exact: true }).click();
  const alert = page.getByRole("alert").filter({ hasText: "index.lock" });
  await alert.waitFor({ timeout: TIMEOUT });
  const text = await alert.innerText();
  assert.ok(text.includes(lockPath()), text);
  assert.match(text, /was left 10 minutes ago/);

  await alert.getByRole("button", { name: "Remove lock file…" }).click();
  const dialog = page.getByRole("dialog", { name: "Remove the index lock?" });
  await dialog.waitFor({ timeout: 5000 });
  assert.ok((await dialog.innerText()).includes(lockPath()));
  assert.match(await dialog.innerText(), /no git is running/);
  await shoot("index-lock-confirm");
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await dialog.waitFor({ state: "detached" });
  assert.ok(existsSync(lockPath()), "nothing is removed without a yes");
  assert.equal(g("diff", "--cached", "--name-only"), "");

  await alert.getByRole("button", { name: "Remove lock file…" }).click();
  await dialog.getByRole("button", { name: "No git is running: remove it" }).click();
  await until(() => !existsSync(lockPath()), "lock removed");
  await alert.waitFor({ state: "detached", timeout: TIMEOUT });
  assert.ok(existsSync(join(repo, ".git", "index")), "the index itself stays");

  await panel().getByRole("button", { name: "Stage All", exact: true }).click();
  await row("staged", "a.txt").waitFor({ timeout: TIMEOUT });
  assert.equal(g("diff", "--cached", "--name-only").trim(), "a.txt");
});

test("a commit refused by the lock shows the whole sentence and the same offer", async () => {
  await row("staged", "a.txt").waitFor({ timeout: TIMEOUT });
  leaveLock();
  const before = g("rev-list", "--count", "HEAD").trim();
  await panel().getByPlaceholder("Summary").fill("change a");
  await panel().getByRole("button", { name: "Commit", exact: true }).click();
  const alert = panel().getByRole("alert").filter({ hasText: "index.lock" });
  await alert.waitFor({ timeout: TIMEOUT });
  assert.ok((await alert.innerText()).includes(lockPath()));
  assert.match(await alert.innerText(), /was left 10 minutes ago/);
  assert.equal(g("rev-list", "--count", "HEAD").trim(), before, "no commit while the index is locked");
  await shoot("index-lock-commit");

  await alert.getByRole("button", { name: "Remove lock file…" }).click();
  await page.getByRole("dialog", { name: "Remove the index lock?" }).getByRole("button", { name: "No git is running: remove it" }).click();
  await until(() => !existsSync(lockPath()), "lock removed");
  await alert.waitFor({ state: "detached", timeout: TIMEOUT });
  await panel().getByRole("button", { name: "Commit", exact: true }).click();
  await until(() => g("rev-list", "--count", "HEAD").trim() !== before, "commit made");
  assert.equal(g("log", "-1", "--format=%s").trim(), "change a");
});
