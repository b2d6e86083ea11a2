// The issues tool with Azure DevOps work items, in the real binary under the real keyring,
// against the loopback Azure DevOps: the tracker picked per repository, the set-up that keeps the
// PAT in the keyring, the list with its search and filters as the WIQL the service received, the
// board, pins, the details with their edits, child tasks, linked pull requests and a branch made
// from a template, a hostile description, the pull-request dialog's pickers and a slow reply.
// Run inside scripts/with-keyring.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { tempHome, git, shootSizes, valueComes } from "./harness.mjs";
import { startAzureServer } from "./azureServer.mjs";
import { parseWiql } from "./azureWorkItems.mjs";
import { keyring, sql } from "./accountServers.mjs";
import { useSession, page, repo, server, openToolAfresh, shots, store } from "./session.mjs";

const PAT = "az-WorkItemsE2e-Distinct9";
const REMOTE = "https://dev.azure.com/acme/My%20Project/_git/Contoso.Web";
const TIMEOUT = 30000;
let azure, home;

const shoot = (name) => shootSizes(page, (w) => join(shots, `workitems-${name}-${w}.png`));

const rail = () => page.getByRole("navigation", { name: "Tools" });
const panel = () => page.getByTestId("work-items");
const rows = () => panel().locator("[data-work-item]");
const rowIds = () => rows().evaluateAll((els) => els.map((e) => [Number(e.dataset.workItem), Number(e.dataset.depth)]));
const detail = () => page.getByTestId("work-item-detail");
const sent = async (method, re) => (await azure.requests()).filter((r) => r.method === method && re.test(r.target));
const wiqls = async () => (await sent("POST", /\/_apis\/wit\/wiql\?/)).map((r) => JSON.parse(r.body).query);
const g = (...a) => git(repo, a, home.env).trim();

// Waits until `count` grows past `before` (requests are recorded before they are answered).
async function grown(count, before, what) {
  for (let i = 0; i < 400; i++) {
    if ((await count()) > before) return;
    await page.waitForTimeout(25);
  }
  assert.fail(`no new request: ${what}`);
}

const openTool = (name) => openToolAfresh(page, name, true);

useSession({
  home: async () => {
    home = tempHome();
    azure = await startAzureServer(PAT);
    Object.assign(home.env, azure.env);
    return home;
  },
  prefix: "workitems",
  name: "web",
  spec: {
    commits: [
      { files: { "README.md": "web\n" }, message: "Start" },
      { branch: "develop", files: { "pay.ts": "export {};\n" }, message: "Payments scaffold" },
    ],
    head: "main",
    remotes: [{ name: "origin", url: REMOTE }],
  },
  viewport: { width: 1400, height: 900 },
  profile: { name: "Work", email: "mia.dev@example.com" },
  ready: "commit-table",
  timeout: TIMEOUT,
  close: () => azure?.stop(),
});

test("the tracker is picked per repository and stored with it", async () => {
  await openTool("Issues");
  const picker = page.getByTestId("issue-tracker-picker");
  await picker.waitFor({ timeout: TIMEOUT });
  assert.deepEqual(await picker.locator("[data-tracker-card]").evaluateAll((els) => els.map((e) => e.dataset.trackerCard)), ["github", "jira", "azure_devops"]);
  await shoot("picker");
  const stored = () => sql(store(), `SELECT coalesce(issue_tracker, 'NULL') FROM repositories WHERE path = '${repo}'`);
  assert.equal(stored(), "NULL");
  await picker.locator('[data-tracker-card="jira"]').click();
  await page.locator('[data-tracker="jira"]').waitFor({ timeout: TIMEOUT });
  assert.equal(stored(), "jira");
  await page.getByRole("button", { name: "Change tracker" }).click();
  await picker.waitFor({ timeout: TIMEOUT });
  assert.equal(stored(), "NULL");
  await picker.locator('[data-tracker-card="azure_devops"]').click();
  await page.getByTestId("azure-setup").waitFor({ timeout: TIMEOUT });
  assert.equal(stored(), "azure_devops");
  assert.equal((await azure.requests()).length, 0, "nothing is asked before the set-up");
});

test("the set-up keeps the PAT in the keyring, not in the store, and lists the open work items", async () => {
  const setup = page.getByTestId("azure-setup");
  const connect = setup.getByRole("button", { name: "Connect" });
  await setup.getByLabel("Organisation").fill("acme");
  await setup.getByLabel("Project").fill("My Project");
  assert.equal(await connect.isDisabled(), true, "no token stored and none entered");
  await setup.getByLabel("Personal Access Token").fill(PAT);
  await connect.click();
  await rows().first().waitFor({ timeout: TIMEOUT });

  const profileId = sql(store(), "SELECT id FROM profiles WHERE name = 'Work'");
  assert.equal(keyring("sarovel-azure", profileId), PAT);
  assert.equal(readFileSync(store()).includes(PAT), false);
  assert.equal(sql(store(), "SELECT azure_organization || '|' || azure_project FROM profiles"), "acme|My Project");
  const list = (await sent("POST", /wiql/))[0];
  assert.equal(list.target, "/acme/My%20Project/_apis/wit/wiql?api-version=7.1");
  assert.equal(list.headers.authorization, "Basic " + Buffer.from(":" + PAT).toString("base64"));
});

test("the list nests children, a number finds ids only, and filters reach the WIQL", async () => {
  // Closed and removed items stay out; the story sits under its epic, the task under the story.
  await page.waitForFunction(() => document.querySelectorAll("[data-work-item]").length === 5);
  assert.deepEqual(await rowIds(), [
    [3, 0],
    [4, 0],
    [12, 0],
    [120, 1],
    [45, 2],
  ]);
  await shoot("list");

  const search = panel().getByPlaceholder("Search by ID or title...");
  await search.fill("12");
  assert.deepEqual(await rowIds(), [
    [12, 0],
    [120, 1],
  ]);
  await search.fill("total");
  assert.deepEqual(await rowIds(), [[3, 0]]);
  await search.fill("");

  await panel().getByRole("button", { name: "Toggle filters" }).click();
  const filters = panel().getByTestId("work-item-filters");
  const lastClauses = async (before) => {
    await grown(async () => (await wiqls()).length, before, "filter");
    const [project, ...rest] = parseWiql((await wiqls()).at(-1)).clauses.map((c) => [c.field, c.op, c.value]);
    assert.deepEqual(project, ["System.TeamProject", "=", { macro: "@project" }], "every query names its project first");
    return rest;
  };
  let before = (await wiqls()).length;
  await filters.getByLabel("State").selectOption("Active");
  assert.deepEqual(await lastClauses(before), [["System.State", "=", "Active"]]);
  await page.waitForFunction(() => document.querySelectorAll("[data-work-item]").length === 3);

  before = (await wiqls()).length;
  await filters.getByLabel("Assignee").selectOption("@Me");
  assert.deepEqual(await lastClauses(before), [
    ["System.AssignedTo", "=", { macro: "@Me" }],
    ["System.State", "=", "Active"],
  ]);

  // The current-iteration option stores the iteration's plain path.
  before = (await wiqls()).length;
  const iteration = filters.getByLabel("Iteration");
  await iteration.selectOption({ label: "Current iteration (Sprint 2)" });
  assert.deepEqual(await lastClauses(before), [
    ["System.IterationPath", "=", "My Project\\Sprint 2"],
    ["System.AssignedTo", "=", { macro: "@Me" }],
    ["System.State", "=", "Active"],
  ]);
  assert.equal(await iteration.inputValue(), "My Project\\Sprint 2");

  before = (await wiqls()).length;
  await filters.getByLabel("Changed After").fill("2026-01-01");
  assert.deepEqual((await lastClauses(before)).at(-1), ["System.ChangedDate", ">=", "2026-01-01"]);
  assert.match(await panel().getByRole("button", { name: "Toggle filters" }).innerText(), /4/);

  await panel().getByRole("button", { name: "Toggle filters" }).click();
  assert.deepEqual(await panel().locator("[data-chip]").evaluateAll((els) => els.map((e) => e.textContent)), ["Sprint 2×", "Me×", "Active×"]);
  before = (await wiqls()).length;
  await panel().getByRole("button", { name: "Toggle filters" }).click();
  await filters.getByRole("button", { name: "Clear filters" }).click();
  assert.deepEqual(await lastClauses(before), [
    ["System.State", "<>", "Closed"],
    ["System.State", "<>", "Removed"],
  ]);
  await panel().getByRole("button", { name: "Toggle filters" }).click();
  await page.waitForFunction(() => document.querySelectorAll("[data-work-item]").length === 5);
});

test("the board keeps Resolved and Closed folded after a reload, and a card's state and column change", async () => {
  let before = (await wiqls()).length;
  await panel().getByRole("button", { name: "Board", exact: true }).click();
  await grown(async () => (await wiqls()).length, before, "board");
  assert.deepEqual(parseWiql((await wiqls()).at(-1)).clauses, [{ field: "System.TeamProject", op: "=", value: { macro: "@project" } }], "the board asks for closed items too");
  const section = (state) => panel().locator(`[data-board-section="${state}"]`);
  const folded = async (state) => (await section(state).getByRole("button").first().getAttribute("aria-expanded")) === "false";
  await section("Closed").waitFor({ timeout: TIMEOUT });
  assert.deepEqual(await panel().locator("[data-board-section]").evaluateAll((els) => els.map((e) => e.dataset.boardSection)), ["New", "Active", "Resolved", "Closed", "Removed"]);
  assert.equal(await folded("Resolved"), true);
  assert.equal(await folded("Closed"), true);
  assert.equal(await folded("Active"), false);
  await shoot("board");

  await panel().getByRole("button", { name: "Refresh" }).click();
  await page.reload();
  await page.getByTestId("commit-table").waitFor({ timeout: TIMEOUT });
  await openTool("Issues");
  await rows().first().waitFor({ timeout: TIMEOUT });
  before = (await wiqls()).length;
  await panel().getByRole("button", { name: "Board", exact: true }).click();
  await section("Closed").waitFor({ timeout: TIMEOUT });
  assert.equal(await folded("Resolved"), true);
  assert.equal(await folded("Closed"), true);

  const card = (id) => panel().locator(`[data-card="${id}"]`);
  await card(3).getByLabel("State").selectOption("Resolved");
  await page.waitForFunction(() => document.querySelector('[data-board-section="Resolved"]')?.textContent?.includes("(2)"));
  const statePatch = (await sent("PATCH", /workitems\/3\?/)).at(-1);
  assert.equal(statePatch.headers["content-type"], "application/json-patch+json");
  assert.deepEqual(JSON.parse(statePatch.body), [{ op: "replace", path: "/fields/System.State", value: "Resolved" }]);

  await card(120).getByLabel("Board column").selectOption("Committed");
  await page.waitForFunction(() => document.querySelector('[data-card="120"] select[aria-label="Board column"]')?.value === "Committed");
  assert.deepEqual(JSON.parse((await sent("PATCH", /workitems\/120\?/)).at(-1).body), [{ op: "replace", path: "/fields/System.BoardColumn", value: "Committed" }]);
  assert.equal((await azure.items()).find((i) => i.id === 120).fields["System.BoardColumn"], "Committed");
  // Back in the list, closed and removed items leave again.
  await panel().getByRole("button", { name: "List", exact: true }).click();
  await panel().locator('[data-work-item="5"]').waitFor({ state: "detached", timeout: TIMEOUT });
  assert.equal(await panel().locator('[data-work-item="7"]').count(), 0);
});

test("pinning an epic pins its children, and unpinning gives them back", async () => {
  const pins = () => page.evaluate(() => JSON.parse(localStorage.getItem("sarovel_pinned_work_items") ?? "[]").sort((a, b) => a - b));
  await panel().locator('[data-work-item="12"]').getByRole("button", { name: "Pin", exact: true }).click();
  assert.deepEqual(await pins(), [12, 120], "the epic and its story; the story's own task is not the epic's child");
  await panel().getByRole("button", { name: /^Pinned/ }).click();
  assert.deepEqual(await panel().locator("[data-card]").evaluateAll((els) => els.map((e) => Number(e.dataset.card)).sort((a, b) => a - b)), [12, 120]);
  await panel().locator('[data-card="12"]').getByRole("button", { name: "Unpin" }).click();
  assert.deepEqual(await pins(), []);
  await panel().getByTestId("pinned-empty").waitFor();
  await panel().getByRole("button", { name: "List", exact: true }).click();
});

test("details: title, priority and description edits, a child task, linked pull requests; hostile HTML runs nothing", async () => {
  await panel().locator('[data-work-item="12"]').click();
  await detail().waitFor({ timeout: TIMEOUT });
  await detail().locator('[data-child="120"]').waitFor({ timeout: TIMEOUT });
  await detail().locator('[data-linked-pr="2"]').waitFor({ timeout: TIMEOUT });
  assert.equal(await detail().locator("[data-linked-pr]").count(), 1, "the pull request that answers 404 is left out");
  assert.match(await detail().locator('[data-linked-pr="2"]').innerText(), /feature\/2 → main/);

  // The description's script hooks are gone, and its javascript: link opens nothing.
  const description = detail().getByTestId("work-item-description");
  await description.getByText("wallets").waitFor();
  assert.equal(await description.locator("img[onerror]").count(), 0);
  await description.getByText("run me").click();
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await detail().getByLabel("Description").count(), 0, "a link click opens no editor");
  await shoot("detail");

  const patches = async () => (await sent("PATCH", /workitems\/12\?/)).length;
  let before = await patches();
  await detail().getByTitle("Click to edit title").click();
  await detail().getByLabel("Title").fill("Something else");
  await detail().getByLabel("Title").press("Escape");
  await detail().getByTitle("Click to edit title").waitFor();
  assert.equal(await patches(), before, "Escape sends nothing");
  await detail().getByTitle("Click to edit title").click();
  await detail().getByLabel("Title").fill("Payments overhaul v2");
  await detail().getByLabel("Title").press("Enter");
  await grown(patches, before, "title");
  assert.deepEqual(JSON.parse((await sent("PATCH", /workitems\/12\?/)).at(-1).body), [{ op: "replace", path: "/fields/System.Title", value: "Payments overhaul v2" }]);
  await detail().getByText("Payments overhaul v2").waitFor();

  before = await patches();
  await detail().getByLabel("Priority").selectOption({ label: "1 - Critical" });
  await grown(patches, before, "priority");
  assert.deepEqual(JSON.parse((await sent("PATCH", /workitems\/12\?/)).at(-1).body), [{ op: "replace", path: "/fields/Microsoft.VSTS.Common.Priority", value: 1 }]);

  before = await patches();
  await description.getByText("Cards").click();
  await detail().getByLabel("Description").fill("<p>Cards only</p>");
  await detail().getByRole("button", { name: "Save" }).click();
  await grown(patches, before, "description");
  assert.deepEqual(JSON.parse((await sent("PATCH", /workitems\/12\?/)).at(-1).body), [{ op: "replace", path: "/fields/System.Description", value: "<p>Cards only</p>" }]);
  await description.getByText("Cards only").waitFor();

  await detail().getByRole("button", { name: "+ Add child" }).click();
  const dialog = page.getByRole("dialog", { name: "New work item" });
  await valueComes(dialog.getByLabel("Type"), "Task");
  await dialog.getByLabel("Title").fill("Add the wallet button");
  await dialog.getByRole("button", { name: "Create", exact: true }).click();
  await dialog.waitFor({ state: "detached", timeout: TIMEOUT });
  const create = (await sent("POST", /workitems\/\$Task\?/)).at(-1);
  assert.equal(create.headers["content-type"], "application/json-patch+json");
  const ops = JSON.parse(create.body);
  assert.deepEqual(ops[0], { op: "add", path: "/fields/System.Title", value: "Add the wallet button" });
  const rel = ops.find((o) => o.path === "/relations/-").value;
  assert.equal(rel.rel, "System.LinkTypes.Hierarchy-Reverse");
  assert.match(rel.url, /\/_apis\/wit\/workitems\/12$/);
  await detail().locator("[data-child]", { hasText: "Add the wallet button" }).waitFor({ timeout: TIMEOUT });

  // Expanded, the details stand beside the main view and the list comes back in the tool.
  await detail().getByRole("button", { name: "Expand details" }).click();
  await panel().locator('[data-work-item="12"]').waitFor({ timeout: TIMEOUT });
  await detail().getByText("Payments overhaul v2").waitFor();
  await shoot("detail-expanded");
  await detail().getByRole("button", { name: "Collapse details" }).click();
  await panel().locator('[data-work-item="12"]').waitFor({ state: "detached" });
});

test("Create Branch makes a templated branch on the chosen base; a refused name shows why", async () => {
  await detail().getByRole("button", { name: "Create Branch" }).click();
  const dialog = page.getByRole("dialog", { name: "Create branch" });
  const name = dialog.getByLabel("Branch name");
  await page.waitForFunction(() => document.querySelector('[role="dialog"][aria-label="Create branch"] input')?.value === "feature/12-payments-overhaul-v2");

  await dialog.getByRole("button", { name: "+ Template" }).click();
  await dialog.getByLabel("Template name").fill("By type");
  await dialog.getByLabel("Pattern").fill("{type}/{user}/{id}-{slug}");
  await dialog.getByText("Preview: epic/miadev/12-payments-overhaul-v2").waitFor();
  await dialog.getByRole("button", { name: "Add template" }).click();
  await dialog.getByLabel("Template").locator("option", { hasText: "By type" }).waitFor({ state: "attached" });
  await dialog.getByLabel("Template").selectOption({ label: "By type — {type}/{user}/{id}-{slug}" });
  assert.equal(await name.inputValue(), "epic/miadev/12-payments-overhaul-v2");
  const base = dialog.getByLabel("Base branch");
  assert.equal(await base.inputValue(), "main");
  assert.match(await base.locator("option:checked").innerText(), /main \(current\)/);
  await base.selectOption("develop");
  await shoot("branch");

  // Refusals keep the dialog open with the reason.
  for (const [bad, why] of [
    ["bad..name", /Invalid branch name: bad\.\.name/],
    ["develop", /already exists/],
  ]) {
    await name.fill(bad);
    await dialog.getByRole("button", { name: "Create", exact: true }).click();
    await dialog.getByRole("alert").filter({ hasText: why }).waitFor({ timeout: TIMEOUT });
  }
  assert.equal(g("branch", "--list", "bad*"), "");

  await name.fill("epic/miadev/12-payments-overhaul-v2");
  await name.press("Enter");
  await dialog.waitFor({ state: "detached", timeout: TIMEOUT });
  assert.match(g("branch", "--list", "epic/*"), /epic\/miadev\/12-payments-overhaul-v2/);
  assert.equal(g("rev-parse", "epic/miadev/12-payments-overhaul-v2"), g("rev-parse", "develop"));
  assert.equal(g("rev-parse", "--abbrev-ref", "HEAD"), "epic/miadev/12-payments-overhaul-v2");
  await detail().getByRole("button", { name: "← Back" }).click();
});

test("the pull-request dialog picks reviewers and finds work items with one search", async () => {
  await openTool("Pull Requests");
  await page.getByTestId("azure-pr-panel").getByRole("button", { name: "New pull request" }).click();
  const dialog = page.getByRole("dialog", { name: "Create pull request" });
  const reviewers = dialog.getByLabel("Reviewers");
  await page.waitForFunction(() => !document.querySelector('[role="dialog"] input[placeholder="Loading members..."]'));
  await reviewers.fill("ana");
  await dialog.getByRole("button", { name: "Ana Reviewer" }).click();
  await dialog.getByText("Ana Reviewer").first().waitFor();

  const searches = async () => (await wiqls()).filter((q) => q.includes("CONTAINS") || q.includes("[System.Id] ="));
  const before = (await searches()).length;
  await dialog.getByLabel("Work Items").pressSequentially("pay");
  await dialog.getByRole("option", { name: /#12 Payments overhaul v2/ }).waitFor({ timeout: TIMEOUT });
  const found = (await searches()).slice(before);
  assert.equal(found.length, 1, "three quick keys make one search");
  assert.match(found[0], /\[System\.Title\] CONTAINS 'pay'/);
  await shoot("pr-pickers");
  await dialog.getByRole("option", { name: "#12 Payments overhaul v2" }).click();
  await dialog.locator('[data-work-item-chip="12"]').waitFor();
  assert.equal(await dialog.getByLabel("Work Items").inputValue(), "");

  await dialog.getByLabel("Source branch").selectOption("develop");
  await dialog.getByLabel("Title").fill("Payments scaffold");
  await dialog.getByRole("button", { name: "Create PR" }).click();
  await dialog.waitFor({ state: "detached", timeout: TIMEOUT });
  const body = JSON.parse((await sent("POST", /pullrequests\?/)).at(-1).body);
  assert.deepEqual(body.reviewers, [{ id: "ana-1", isRequired: false }]);
  assert.deepEqual(body.workItemRefs, [{ id: "12" }]);
});

test("a slow list leaves the page answering", async () => {
  await openTool("Issues");
  await rows().first().waitFor({ timeout: TIMEOUT });
  await azure.fault({ route: "_apis/wit/wiql$", hold: true });
  await panel().getByRole("button", { name: "Refresh" }).click();
  await panel().getByRole("button", { name: "Toggle filters" }).click();
  await panel().getByTestId("work-item-filters").waitFor({ timeout: 3000 });
  await openTool("Commit");
  await page.getByTestId("commit-table").waitFor({ timeout: 3000 });
  await azure.clear();
  await azure.release();
  assert.equal((await page.content()).includes(PAT), false);
  assert.equal(server.stderr().includes(PAT), false);
});
