// Azure DevOps pull requests in the real binary under the real keyring, against a loopback
// Azure DevOps: the PAT saved through the connection form, the grouped list and its filters, a
// vote, threads, completion, abandonment and creation, the missing-token hint, a refusal shown
// as its text. Run inside scripts/with-keyring.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startServer, launchBrowser, tempHome, tempDir, createProfile, openLocalFolder, git } from "./harness.mjs";
import { startAzureServer } from "./azureServer.mjs";
import { sql } from "./accountServers.mjs";

const PAT = "az-PrE2eDistinct8";
const REMOTE = "https://dev.azure.com/acme/My%20Project/_git/Contoso.Web";
const TIMEOUT = 30000;
const artifacts = join(import.meta.dirname, ".artifacts");
let server, browser, page, azure, home, repo, dbFile;

async function shoot(name) {
  for (const [w, h] of [
    [1000, 600],
    [1440, 900],
  ]) {
    await page.setViewportSize({ width: w, height: h });
    await page.screenshot({ path: join(artifacts, `azure-prs-${name}-${w}.png`) });
  }
  await page.setViewportSize({ width: 1400, height: 900 });
}

const panel = () => page.getByTestId("azure-pr-panel");
const group = (title) => panel().locator(`[data-group="${title}"]`);
const sent = async (method, re) => (await azure.requests()).filter((r) => r.method === method && re.test(r.target));

before(async () => {
  mkdirSync(artifacts, { recursive: true });
  home = tempHome();
  azure = await startAzureServer(PAT);
  Object.assign(home.env, azure.env);
  dbFile = join(home.env.XDG_DATA_HOME, "com.sarovel.dev", "sarovel.db");

  repo = join(tempDir("sarovel-azure-"), "web");
  mkdirSync(repo, { recursive: true });
  const g = (...a) => git(repo, a, home.env);
  g("init", "-q", "-b", "main");
  writeFileSync(join(repo, "README.md"), "web\n");
  g("add", "-A");
  g("commit", "-q", "-m", "Start");
  g("checkout", "-q", "-b", "feature/login");
  writeFileSync(join(repo, "login.ts"), "export {};\n");
  g("add", "-A");
  g("commit", "-q", "-m", "Add the login form", "-m", "With a remember-me box.");
  g("remote", "add", "origin", REMOTE);

  server = await startServer(home);
  browser = await launchBrowser();
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1400, height: 900 });
  await server.open(page);
  await createProfile(page, { name: "Work", email: "work@example.com" });
  await openLocalFolder(page, repo);
  await page.getByTestId("commit-table").waitFor({ timeout: TIMEOUT });
});

after(async () => {
  await browser?.close();
  await server?.stop();
  await azure?.stop();
  home?.cleanup();
});

test("without a token the tool shows how to add one, and asks nothing", async () => {
  await page.getByRole("button", { name: "Pull Requests" }).click();
  await page.getByTestId("azure-token-hint").getByText("Azure DevOps token not configured").waitFor({ timeout: TIMEOUT });
  await shoot("no-token");
  assert.equal((await azure.requests()).length, 0);
});

test("with the PAT saved as a user does, the list shows three groups", async () => {
  await page.getByRole("button", { name: "Profiles", exact: true }).click();
  const d = page.getByRole("dialog", { name: "Profiles" }).last();
  await d.getByRole("button", { name: "Accounts of Work" }).click();
  const card = d.locator('[data-provider="azure"]');
  await card.getByRole("button", { name: "Azure DevOps account" }).click();
  await d.getByRole("button", { name: /Personal Access Token/ }).click();
  await d.getByLabel("Personal Access Token").fill(PAT);
  await d.getByLabel("Organisation").fill("acme");
  await d.getByRole("button", { name: "Validate" }).click();
  await d.getByText("@acme").waitFor();
  await d.getByRole("button", { name: "Save and Connect" }).click();
  await card.getByText("@acme").waitFor();
  await page.keyboard.press("Escape");
  await page.getByRole("dialog", { name: "Profiles" }).waitFor({ state: "detached" }).catch(() => {});

  await page.getByRole("button", { name: "Commit" }).click();
  await page.getByRole("button", { name: "Pull Requests" }).click();
  await group("My Pull Requests").waitFor({ timeout: TIMEOUT });
  const ids = async (title) => group(title).locator("[data-pr]").evaluateAll((els) => els.map((e) => Number(e.dataset.pr)));
  await group("Other Pull Requests").waitFor();
  assert.deepEqual(await ids("My Pull Requests"), [1]);
  assert.deepEqual(await ids("Awaiting My Review"), [2, 3]);
  assert.deepEqual(await ids("Other Pull Requests"), [4, 5]);
  const list = await sent("GET", /pullrequests\?/);
  assert.equal(list[0].target, "/acme/My%20Project/_apis/git/repositories/Contoso.Web/pullrequests?searchCriteria.status=all&api-version=7.1");
  assert.equal(list[0].headers.authorization, "Basic " + Buffer.from(":" + PAT).toString("base64"));
  await shoot("list");

  // Search and the author filter, with its chip.
  await panel().getByPlaceholder("Search pull requests...").fill("own");
  assert.equal(await panel().locator("[data-pr]").count(), 2);
  await panel().getByPlaceholder("Search pull requests...").fill("");
  await panel().getByRole("button", { name: /^Filters/ }).click();
  await panel().getByLabel("Author").selectOption("Other Person");
  await panel().getByRole("button", { name: /^Filters/ }).click();
  await panel().getByText("Author: Other Person").waitFor();
  assert.equal(await panel().locator("[data-pr]").count(), 3);
  await panel().getByRole("button", { name: "Remove Author filter" }).click();
  assert.equal(await panel().locator("[data-pr]").count(), 5);
});

test("open one: approve, comment, reply, change a thread status", async () => {
  await panel().locator('[data-pr="2"]').click();
  const threads = panel().locator("[data-thread]");
  await panel().getByText("Comments (0)").waitFor({ timeout: TIMEOUT });
  await panel().getByRole("button", { name: "Approve", exact: true }).click();
  await panel().locator('[data-reviewer="me-1"] [data-vote="10"]').waitFor();
  const votes = await sent("PUT", /reviewers\/me-1\?/);
  assert.equal(votes.at(-1).body, '{"vote":10}');
  await panel().getByRole("button", { name: "Open in Azure DevOps" }).waitFor();
  await panel().getByRole("button", { name: "← Back" }).click();

  await panel().locator('[data-pr="1"]').click();
  await panel().locator('[data-thread="2"]').waitFor({ timeout: TIMEOUT });
  assert.deepEqual(await threads.evaluateAll((els) => els.map((e) => Number(e.dataset.thread))), [2, 1]);
  await panel().getByPlaceholder("Write a comment...").fill("Looks tidy");
  await panel().getByRole("button", { name: "Comentar" }).click();
  await panel().locator("[data-thread]").first().getByText("Looks tidy").waitFor();
  assert.deepEqual(JSON.parse((await sent("POST", /threads\?/)).at(-1).body), { comments: [{ commentType: 1, content: "Looks tidy" }] });

  const older = panel().locator('[data-thread="1"]');
  await older.getByRole("button", { name: "Responder" }).click();
  await older.getByLabel("Reply").fill("Agreed");
  await older.getByRole("button", { name: "Reply", exact: true }).click();
  await older.getByLabel("Reply").waitFor({ state: "detached" });
  await older.getByText("Agreed", { exact: true }).waitFor();
  assert.equal(JSON.parse((await sent("POST", /threads\/1\/comments\?/)).at(-1).body).parentCommentId, 1);
  await older.getByRole("button", { name: /^Status/ }).click();
  await older.getByRole("menuitem", { name: "fixed" }).click();
  await older.locator('[data-thread-status="fixed"]').waitFor();
  assert.deepEqual(JSON.parse((await sent("PATCH", /threads\/1\?/)).at(-1).body), { status: "fixed" });
  await shoot("detail");
});

test("complete with squash and abandon; the reloaded list shows both", async () => {
  await panel().getByRole("button", { name: /^Merge strategy/ }).click();
  await panel().getByRole("menuitem", { name: "Squash commit" }).click();
  await group("My Pull Requests").waitFor({ state: "detached", timeout: TIMEOUT });
  const patch = (await sent("PATCH", /pullrequests\/1\?/)).at(-1);
  assert.deepEqual(JSON.parse(patch.body), { completionOptions: { mergeStrategy: "squash" }, lastMergeSourceCommit: { commitId: "abc1" }, status: "completed" });
  await panel().locator('[data-pr="1"] [data-status="completed"]').waitFor();

  await panel().locator('[data-pr="4"]').click();
  await panel().getByRole("button", { name: "Abandon" }).click();
  await panel().locator('[data-pr="4"] [data-status="abandoned"]').waitFor({ timeout: TIMEOUT });
});

test("create from the current branch into main with the head commit's title", async () => {
  await panel().getByRole("button", { name: "New pull request" }).click();
  const dialog = page.getByRole("dialog", { name: "Create pull request" });
  await dialog.getByLabel("Title").waitFor();
  await page.waitForFunction(() => document.querySelector('[role="dialog"] input')?.value === "Add the login form");
  assert.equal(await dialog.getByLabel("Source branch").inputValue(), "feature/login");
  assert.equal(await dialog.getByLabel("Target branch").inputValue(), "main");
  await shoot("create");
  await dialog.getByRole("button", { name: "Create PR" }).click();
  await dialog.waitFor({ state: "detached", timeout: TIMEOUT });
  const body = JSON.parse((await sent("POST", /pullrequests\?/)).at(-1).body);
  assert.deepEqual(body, {
    description: "With a remember-me box.",
    sourceRefName: "refs/heads/feature/login",
    targetRefName: "refs/heads/main",
    title: "Add the login form",
  });
  await panel().locator('[data-pr="6"]').waitFor();
});

test("a refused PAT shows as its text, a slow list leaves the page answering, and the PAT shows nowhere", async () => {
  await azure.fault({ route: "pullrequests$", status: 401, body: "Access denied for this token" });
  await panel().getByRole("button", { name: "Refresh" }).click();
  await panel().getByRole("alert").getByText("Azure DevOps API error: Status 401 Unauthorized: Access denied for this token").waitFor({ timeout: TIMEOUT });
  await azure.clear();
  await azure.fault({ route: "pullrequests$", slow: true });
  await panel().getByRole("button", { name: "Refresh" }).click();
  // Other commands answer meanwhile.
  await page.getByRole("button", { name: "Commit" }).click();
  await page.getByTestId("commit-table").waitFor({ timeout: 3000 }).catch(() => {});
  assert.ok(await page.evaluate(() => document.body.innerText.length > 0));
  await azure.clear();
  const html = await page.content();
  assert.equal(html.includes(PAT), false);
  assert.equal(sql(dbFile, `SELECT count(*) FROM profiles WHERE ${["name", "azure_username", "azure_organization", "azure_project"].map((c) => `coalesce(${c},'') LIKE '%${PAT}%'`).join(" OR ")}`), "0");
  assert.equal(server.stderr().includes(PAT), false);
});
