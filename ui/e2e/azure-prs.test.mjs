// Azure DevOps pull requests in the real binary under the real keyring, against a loopback
// Azure DevOps: the PAT saved through the connection form, the grouped list and its filters, a
// vote, threads, completion, abandonment and creation, the missing-token hint, a refusal shown
// as its text, the address handed to the system opener, a slow list that holds nothing else up
// and never lands in another repository. Run inside scripts/with-keyring.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { tempHome, tempDir, submitFolderPrompt, git, buildRepo, waitUntil, shootSizes, invokeIn, recordOpener, valueComes } from "./harness.mjs";
import { startFakeAi } from "./fakeAi.mjs";
import { startAzureServer } from "./azureServer.mjs";
import { sql } from "./accountServers.mjs";
import { useSession, page, repo, server, shots, store } from "./session.mjs";

const PAT = "az-PrE2eDistinct8";
const REMOTE = "https://dev.azure.com/acme/My%20Project/_git/Contoso.Web";
const TIMEOUT = 30000;
let azure, home, opened;

// Waits for a condition, not for a time; the bound only keeps a broken build from hanging.
const until = (check, what) => waitUntil(check, what, { timeout: TIMEOUT, interval: 20 });
// One frame of the page, so that what an answer set is on screen.
const painted = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
const repoTab = (name) => page.getByRole("tablist", { name: "Repositories" }).getByRole("tab", { name }).first();

const shoot = (name) => shootSizes(page, (w) => join(shots, `azure-prs-${name}-${w}.png`));

const panel = () => page.getByTestId("azure-pr-panel");

const invoke = (name, args) => invokeIn(page, name, args);
const group = (title) => panel().locator(`[data-group="${title}"]`);
const sent = async (method, re) => (await azure.requests()).filter((r) => r.method === method && re.test(r.target));

useSession({
  home: async () => {
    home = tempHome();
    azure = await startAzureServer(PAT);
    Object.assign(home.env, azure.env);
    opened = recordOpener(home);
    return home;
  },
  prefix: "azure",
  name: "web",
  spec: {
    commits: [
      { files: { "README.md": "web\n" }, message: "Start" },
      { branch: "feature/login", files: { "login.ts": "export {};\n" }, message: "Add the login form\n\nWith a remember-me box." },
    ],
    remotes: [{ name: "origin", url: REMOTE }],
  },
  viewport: { width: 1400, height: 900 },
  profile: { name: "Work", email: "work@example.com" },
  ready: "commit-table",
  timeout: TIMEOUT,
  close: () => azure?.stop(),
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
  assert.equal(list[0].target, "/acme/My%20Project/_apis/git/repositories/Contoso.Web/pullrequests?searchCriteria.status=all&$top=100&$skip=0&api-version=7.1");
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
  await panel().getByRole("button", { name: "Open in Azure DevOps" }).click();
  await until(() => existsSync(opened), "xdg-open ran");
  assert.equal(readFileSync(opened, "utf8"), `${azure.base}/acme/My%20Project/_git/Contoso.Web/pullrequest/2\n`);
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
  // abandoning asks first; Cancel sends nothing
  const ask = page.getByRole("dialog", { name: "Abandon pull request" });
  await panel().getByRole("button", { name: "Abandon" }).click();
  await ask.getByRole("button", { name: "Cancel" }).click();
  await ask.waitFor({ state: "detached", timeout: TIMEOUT });
  assert.equal((await sent("PATCH", /pullrequests\/4\?/)).length, 0, "no PATCH before the answer");
  await panel().getByRole("button", { name: "Abandon" }).click();
  await ask.getByRole("button", { name: "Abandon" }).click();
  await panel().locator('[data-pr="4"] [data-status="abandoned"]').waitFor({ timeout: TIMEOUT });
  assert.deepEqual(JSON.parse((await sent("PATCH", /pullrequests\/4\?/)).at(-1).body), { status: "abandoned" });
});

test("create from the current branch into main with the head commit's title", async () => {
  await panel().getByRole("button", { name: "New pull request" }).click();
  const dialog = page.getByRole("dialog", { name: "Create pull request" });
  await dialog.getByLabel("Title").waitFor();
  await page.waitForFunction(() => document.querySelector('[role="dialog"] input')?.value === "Add the login form");
  await valueComes(dialog.getByLabel("Source branch"), "feature/login");
  await valueComes(dialog.getByLabel("Target branch"), "main");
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

test("a branch's View pull requests opens the tool filtered to that branch", async () => {
  git(repo, ["branch", "feature/2", "main"], home.env);
  // the tool closed: the branch's menu opens it
  await page.getByRole("button", { name: "Pull Requests", exact: true }).click();
  await panel().waitFor({ state: "detached" });
  const badge = page.locator("[data-row]").filter({ hasText: "Start" }).first().locator('[data-tooltip^="feature/2"]').first();
  await badge.waitFor({ timeout: TIMEOUT });
  await badge.click({ button: "right" });
  await page.getByRole("menuitem", { name: "View pull requests" }).click();
  await panel().getByText("Branch: feature/2").waitFor({ timeout: TIMEOUT });
  const listed = await panel().locator("[data-pr]").evaluateAll((els) => els.map((e) => Number(e.dataset.pr)));
  // the fake's pull requests from that branch, as the server lists them
  const answer = await fetch(`${azure.base}/acme/My%20Project/_apis/git/repositories/Contoso.Web/pullrequests?searchCriteria.status=all&$top=100&$skip=0&api-version=7.1`, {
    headers: { authorization: "Basic " + Buffer.from(":" + PAT).toString("base64") },
  });
  const fromBranch = (await answer.json()).value.filter((p) => p.sourceRefName === "refs/heads/feature/2").map((p) => p.pullRequestId);
  assert.deepEqual(listed.sort(), fromBranch.sort());
  assert.ok(listed.length > 0 && listed.length < 6);
  await shoot("branch-filter");
  await panel().getByRole("button", { name: "Remove Branch filter" }).click();
  await panel().locator('[data-pr="6"]').waitFor();
});

test("the assistant writes the description, and review preparation scans the branch without asking Azure DevOps", async () => {
  const ai = await startFakeAi();
  try {
    await invoke("save_ai_settings", {
      input: { provider: "openai_compatible", endpoint_url: ai.base, model: "fake-model", max_diff_length: 20000, language: "en" },
    });
    await ai.reply("Adds the login form.");
    await panel().getByRole("button", { name: "New pull request" }).click();
    const dialog = page.getByRole("dialog", { name: "Create pull request" });
    await page.waitForFunction(() => document.querySelector('[role="dialog"] input')?.value === "Add the login form");
    await dialog.getByRole("button", { name: "Write description with AI" }).click();
    await until(async () => (await dialog.getByLabel("Description").inputValue()) === "Adds the login form.", "the written description");
    assert.match(JSON.parse((await ai.requests()).at(-1).body).messages[0].content, /login\.ts/);
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await dialog.waitFor({ state: "detached", timeout: TIMEOUT });

    const before = (await azure.requests()).length;
    await panel().getByRole("button", { name: "Review prep" }).click();
    const scan = page.getByRole("dialog", { name: "Pull request review scan" });
    assert.equal((await scan.locator("h3").innerText()).trim(), "Review scan: feature/login into main");
    await scan.getByTestId("scan-stats").waitFor({ timeout: TIMEOUT });
    await shoot("review-prep");
    // Escape closes the scan, not the tool panel behind it
    await page.keyboard.press("Escape");
    await scan.waitFor({ state: "detached", timeout: TIMEOUT });
    assert.equal(await panel().count(), 1);
    assert.equal((await azure.requests()).length, before);
  } finally {
    await ai.stop();
  }
});

test("a refused PAT shows as its text, a slow list leaves the page answering, and the PAT shows nowhere", async () => {
  await azure.fault({ route: "pullrequests$", status: 401, body: "Access denied for this token" });
  await panel().getByRole("button", { name: "Refresh" }).click();
  await panel().getByRole("alert").getByText("Azure DevOps API error: Status 401 Unauthorized: Access denied for this token").waitFor({ timeout: TIMEOUT });
  await azure.clear();
  // A list the service is slow to answer holds nothing else up: another tool reads the
  // repository meanwhile.
  await azure.fault({ route: "pullrequests$", hold: true, times: 1 });
  await panel().getByRole("button", { name: "Refresh" }).click();
  await until(async () => (await azure.held()) === 1, "the list request is held");
  await page.getByRole("button", { name: "Commit" }).click();
  await page.getByTestId("commit-table").getByText("Add the login form").waitFor({ timeout: TIMEOUT });
  await page.getByRole("button", { name: "Pull Requests" }).click();
  await group("Other Pull Requests").waitFor({ timeout: TIMEOUT });
  assert.equal(await azure.release(), 1);
  await azure.clear();
  const html = await page.content();
  assert.equal(html.includes(PAT), false);
  assert.equal(sql(store(), `SELECT count(*) FROM profiles WHERE ${["name", "azure_username", "azure_organization", "azure_project"].map((c) => `coalesce(${c},'') LIKE '%${PAT}%'`).join(" OR ")}`), "0");
  assert.equal(server.stderr().includes(PAT), false);
});

test("a list answered after a repository switch never shows in the other repository", async () => {
  const api = join(tempDir("sarovel-azure-api-"), "api");
  buildRepo(api, {
    commits: [{ files: { "README.md": "api\n" }, message: "Start the api" }],
    remotes: [{ name: "origin", url: "https://dev.azure.com/acme/My%20Project/_git/Contoso.Api" }],
  }, home.env);
  const late = JSON.stringify({
    count: 1,
    value: [{ pullRequestId: 99, title: "Late list", status: "active", createdBy: { displayName: "Late", id: "late" }, repository: { id: "repo-guid", name: "Contoso.Web" }, reviewers: [] }],
  });
  const webLists = async () => (await sent("GET", /Contoso\.Web\/pullrequests\?/)).length;
  const lateAnswer = () =>
    page.waitForResponse((r) => r.url().includes("/ipc/azure_list_pull_requests") && (r.request().postData() ?? "").includes("Contoso.Web"));

  // Web's list is held, the api repository opens and lists its own; then web's answer comes.
  await azure.fault({ route: "Contoso\\.Web/pullrequests$", hold: true, times: 1, status: 200, body: late });
  await panel().getByRole("button", { name: "Refresh" }).click();
  await until(async () => (await azure.held()) === 1, "web's list is held");
  await page.getByRole("button", { name: "Add repository", exact: true }).click();
  await page.getByRole("menu").getByRole("button", { name: "Open local folder" }).click();
  await submitFolderPrompt(page, api);
  await repoTab(/api/).waitFor({ timeout: TIMEOUT });
  // The tool stays open across repositories.
  await until(async () => (await sent("GET", /Contoso\.Api\/pullrequests\?/)).length === 1, "api's list was asked");
  await panel().locator('[data-pr="4"]').waitFor({ timeout: TIMEOUT });
  let answered = lateAnswer();
  assert.equal(await azure.release(), 1);
  await answered;
  await painted();
  assert.equal(await panel().getByText("Late list").count(), 0);
  await azure.clear();

  // Web, api and web again: web's first list is held until its second has been shown.
  await azure.fault({ route: "Contoso\\.Web/pullrequests$", hold: true, times: 1, status: 200, body: late });
  const before = await webLists();
  await repoTab(/web/).click();
  await until(async () => (await azure.held()) === 1, "web's first list is held");
  await repoTab(/api/).click();
  await until(async () => (await sent("GET", /Contoso\.Api\/pullrequests\?/)).length === 2, "api listed again");
  await repoTab(/web/).click();
  await until(async () => (await webLists()) === before + 2, "web listed again");
  await panel().locator('[data-pr="4"]').waitFor({ timeout: TIMEOUT });
  answered = lateAnswer();
  assert.equal(await azure.release(), 1);
  await answered;
  await painted();
  assert.equal(await panel().getByText("Late list").count(), 0, "the older answer does not replace the newer list");
  assert.equal(await panel().locator('[data-pr="4"]').count(), 1);
  await azure.clear();
});

test("more than a thousand pull requests: the newest thousand, a hundred to a page, and a note that says so", async () => {
  await azure.addPullRequests(1001);
  const lists = async () => (await sent("GET", /Contoso\.Web\/pullrequests\?/)).map((r) => new URL(r.target, "http://x").searchParams);
  const before = (await lists()).length;
  await panel().getByRole("button", { name: "Refresh" }).click();
  await panel().getByText("Only the newest 1,000 pull requests are listed.").waitFor({ timeout: TIMEOUT });
  const pages = (await lists()).slice(before).map((q) => [q.get("$top"), q.get("$skip")]);
  // Ten full pages, then one item more tells that the list goes on.
  assert.deepEqual(pages, [...Array.from({ length: 10 }, (_, i) => ["100", String(i * 100)]), ["1", "1000"]]);
  assert.equal(await panel().locator("[data-pr]").count(), 1000);
});
