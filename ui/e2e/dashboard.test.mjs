// The repository overview against the real binary: cards for three open repositories, and a bulk
// fetch of a selection from local bare remotes that fetches exactly the selected ones (checked
// with git) and names the one whose remote is gone.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startServer, launchBrowser, git, tempDir, createProfile, openLocalFolder, submitFolderPrompt, makeRepo, repoRoot } from "./harness.mjs";

const TIMEOUT = 30000;
const shots = join(repoRoot, "ui", "e2e", ".artifacts");
let server;
let browser;
let page;
let env;
let base;
const repos = {};
const remotes = {};

function pushElsewhere(name, message) {
  const writer = join(base, `writer-${name}-${message}`);
  git(base, ["clone", "-q", remotes[name], writer], env);
  writeFileSync(join(writer, `${message}.txt`), `${message}\n`);
  git(writer, ["add", "-A"], env);
  git(writer, ["commit", "-q", "-m", message], env);
  git(writer, ["push", "-q", "origin", "HEAD:main"], env);
  return git(writer, ["rev-parse", "HEAD"], env).trim();
}
const tracking = (name) => git(repos[name], ["rev-parse", "refs/remotes/origin/main"], env).trim();
const card = (name) => page.locator(`[data-testid="repo-card"][data-repo="${name}"]`);

before(async () => {
  server = await startServer();
  env = server.home.env;
  base = tempDir("sarovel-dashboard-");
  mkdirSync(shots, { recursive: true });
  for (const name of ["alpha", "beta", "gamma"]) {
    const seed = makeRepo(join(base, `seed-${name}`), env, [{ "README.md": `${name}\n` }]);
    git(seed, ["branch", "-M", "main"], env);
    remotes[name] = join(base, `${name}.git`);
    git(base, ["clone", "-q", "--bare", seed, remotes[name]], env);
    repos[name] = join(base, name);
    git(base, ["clone", "-q", remotes[name], repos[name]], env);
  }
  writeFileSync(join(repos.beta, "wip.txt"), "wip\n");
  browser = await launchBrowser();
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1000, height: 600 });
  await server.open(page);
  await createProfile(page, { timeout: TIMEOUT });
  await openLocalFolder(page, repos.alpha);
  await page.getByTestId("graph-scroll").waitFor({ timeout: TIMEOUT });
  for (const name of ["beta", "gamma"]) {
    await page.getByRole("button", { name: "Add repository" }).click();
    await page.getByRole("button", { name: "Open local folder" }).click();
    await submitFolderPrompt(page, repos[name]);
    await page.locator("[data-row]").filter({ hasText: "commit 1" }).first().waitFor({ timeout: TIMEOUT });
  }
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

test("cards show each repository's state", async () => {
  await page.getByRole("navigation", { name: "Tools" }).getByRole("button", { name: "Dashboard" }).click();
  await page.getByTestId("repo-overview").waitFor({ timeout: TIMEOUT });
  await card("beta").filter({ hasText: "1 change" }).waitFor({ timeout: TIMEOUT });
  assert.equal(await card("beta").getAttribute("data-status"), "uncommitted");
  assert.equal(await card("alpha").getAttribute("data-status"), "clean");
  assert.match(await card("alpha").innerText(), /main/);
  assert.match(await page.getByTestId("overview-summary").innerText(), /2 clean · 1 with changes/);
  await page.screenshot({ path: join(shots, "dashboard-1000.png") });
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.screenshot({ path: join(shots, "dashboard-1440.png") });
  await page.setViewportSize({ width: 1000, height: 600 });
});

test("bulk fetch of a selection fetches only the selected repositories and names the failed one", async () => {
  const before = { alpha: tracking("alpha"), beta: tracking("beta") };
  const newAlpha = pushElsewhere("alpha", "alpha-upstream");
  const newBeta = pushElsewhere("beta", "beta-upstream");
  // gamma's remote disappears: its fetch fails
  rmSync(remotes.gamma, { recursive: true, force: true });
  await card("alpha").getByRole("checkbox").check();
  await card("gamma").getByRole("checkbox").check();
  await page.getByText("2 selected").waitFor({ timeout: TIMEOUT });
  await page.getByRole("toolbar", { name: "All repositories" }).getByRole("button", { name: "Fetch", exact: true }).click();
  const alert = page.getByRole("alert");
  await alert.waitFor({ timeout: TIMEOUT });
  assert.equal((await alert.innerText()).trim(), "Fetch failed for gamma");
  assert.equal(tracking("alpha"), newAlpha, "alpha was fetched");
  assert.notEqual(before.alpha, newAlpha);
  assert.equal(tracking("beta"), before.beta, "beta was not selected");
  assert.notEqual(tracking("beta"), newBeta);
  // the reloaded card shows what git counts
  const behind = git(repos.alpha, ["rev-list", "--count", "main..origin/main"], env).trim();
  await card("alpha").filter({ hasText: `-${behind}` }).waitFor({ timeout: TIMEOUT });
  assert.equal(await card("alpha").getAttribute("data-status"), "behind");
  await page.screenshot({ path: join(shots, "dashboard-bulk-fetch.png") });
});

test("a card opens its repository", async () => {
  await card("gamma").locator('[class*="name"]').click();
  await page.locator('[data-repo-view]').waitFor({ timeout: TIMEOUT });
});
