// The issues tool's tracker choice in the real binary: each repository keeps the tracker its user
// picked, in the store, across tab switches and a reload of the page, and each choice mounts that
// tracker's own view. No tracker here has an account, so nothing leaves the machine.
// Run inside scripts/with-keyring.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { startServer, launchBrowser, tempHome, tempDir, submitFolderPrompt, buildRepo, shootSizes, openRepoPage, storeFile } from "./harness.mjs";
import { sql } from "./accountServers.mjs";

const TIMEOUT = 30000;
const artifacts = join(import.meta.dirname, ".artifacts");
let server, browser, page, home, dbFile, alpha, beta;

const rail = () => page.getByRole("navigation", { name: "Tools" });
const picker = () => page.getByTestId("issue-tracker-picker");
const shown = () => page.getByTestId("issue-tracker").getAttribute("data-tracker");
const repoTab = (name) => page.getByRole("tablist", { name: "Repositories" }).getByRole("tab", { name }).first();
const stored = (path) => sql(dbFile, `SELECT coalesce(issue_tracker, 'NULL') FROM repositories WHERE path = '${path}'`);

const shoot = (name) => shootSizes(page, (w) => join(artifacts, `trackers-${name}-${w}.png`));

// Opens the issues tool unless its panel already shows (the tool stays open across repositories).
async function openIssues() {
  const area = page.locator("[data-testid=issue-tracker-picker], [data-testid=issue-tracker]");
  if (await area.isVisible()) return;
  await rail().getByRole("button", { name: "Issues", exact: true }).click();
  await area.waitFor({ timeout: TIMEOUT });
}

function makeRepo(name, remote) {
  const dir = join(tempDir(`sarovel-trackers-${name}-`), name);
  return buildRepo(dir, { commits: [{ files: { "README.md": `${name}\n` }, message: "Start" }], remotes: [{ name: "origin", url: remote }] }, home.env).dir;
}

before(async () => {
  mkdirSync(artifacts, { recursive: true });
  home = tempHome();
  dbFile = storeFile(home.env);
  alpha = makeRepo("alpha", "https://github.com/acme/alpha.git");
  beta = makeRepo("beta", "https://github.com/acme/beta.git");
  server = await startServer(home);
  browser = await launchBrowser();
  page = await openRepoPage(browser, server, alpha, { viewport: { width: 1400, height: 900 }, profile: { name: "Work", email: "work@example.com" }, ready: "commit-table", timeout: TIMEOUT });
});

after(async () => {
  await browser?.close();
  await server?.stop();
  home?.cleanup();
});

test("each repository keeps its own tracker, which mounts that tracker's view", async () => {
  await openIssues();
  await picker().waitFor({ timeout: TIMEOUT });
  assert.deepEqual(await picker().locator("[data-tracker-card]").allInnerTexts().then((t) => t.map((s) => s.split("\n")[0])), [
    "GitHub Issues",
    "Jira",
    "Azure DevOps Work Items",
  ]);
  await shoot("picker");
  await picker().locator('[data-tracker-card="github"]').click();
  await page.getByTestId("github-setup-hint").waitFor({ timeout: TIMEOUT });
  assert.equal(await shown(), "github");
  assert.equal(stored(alpha), "github");

  // A second repository starts without a choice of its own.
  await page.getByRole("button", { name: "Add repository", exact: true }).click();
  await page.getByRole("menu").getByRole("button", { name: "Open local folder" }).click();
  await submitFolderPrompt(page, beta);
  await repoTab(/beta/).waitFor({ timeout: TIMEOUT });
  await openIssues();
  await picker().waitFor({ timeout: TIMEOUT });
  await picker().locator('[data-tracker-card="jira"]').click();
  await page.getByTestId("jira-setup").waitFor({ timeout: TIMEOUT });
  assert.equal(stored(beta), "jira");
  assert.equal(stored(alpha), "github");
  await shoot("jira");

  await repoTab(/alpha/).click();
  await page.getByTestId("github-setup-hint").waitFor({ timeout: TIMEOUT });
  assert.equal(await shown(), "github");
});

test("the choice outlives a reload, and changing it clears it until another is picked", async () => {
  await page.reload();
  await page.getByTestId("commit-table").waitFor({ timeout: TIMEOUT });
  await repoTab(/beta/).click();
  await openIssues();
  await page.getByTestId("jira-setup").waitFor({ timeout: TIMEOUT });
  assert.equal(await shown(), "jira");

  await page.getByRole("button", { name: "Change tracker" }).click();
  await picker().waitFor({ timeout: TIMEOUT });
  assert.equal(stored(beta), "NULL");
  await picker().locator('[data-tracker-card="azure_devops"]').click();
  await page.getByTestId("azure-setup").waitFor({ timeout: TIMEOUT });
  assert.equal(stored(beta), "azure_devops");
  assert.equal(stored(alpha), "github");
});
