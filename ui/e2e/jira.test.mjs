// The Jira tool in the real binary under the real keyring, against a loopback Jira site: the
// set-up form, the default and typed JQL as the site received them, transitions carried out and
// refused, a branch named after an issue, a refused token and a slow reply.
// Run inside scripts/with-keyring.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { tempHome, tempDir, makeRepo, git, shootSizes } from "./harness.mjs";
import { keyring, sql } from "./accountServers.mjs";
import { startJiraFake, jiraIssue } from "./jiraServer.mjs";
import { useSession, page, repo, shots, store } from "./session.mjs";

const EMAIL = "mia@example.org";
const TOKEN = "jira-E2eToken-Distinct42";
const DEFAULT_JQL = "assignee=currentUser() AND resolution=Unresolved ORDER BY updated DESC";
const TIMEOUT = 20000;

let fake, home;

const shoot = (name) => shootSizes(page, (w) => join(shots, `jira-${name}-${w}.png`));

const rail = () => page.getByRole("navigation", { name: "Tools" });
const list = () => page.getByTestId("jira-list");
const detail = () => page.getByTestId("jira-detail");
const row = (key) => list().locator(`button[data-key="${key}"]`);
const searches = () => fake.state.requests.filter((r) => r.path === "/rest/api/3/search/jql");
const FIELDS = ["summary", "description", "status", "assignee", "reporter", "priority", "issuetype", "project", "created", "updated"];
const jiraToasts = () => page.locator(".toast", { hasText: "Jira" });

useSession({
  home: async () => {
    home = tempHome();
    fake = await startJiraFake({
      email: EMAIL,
      token: TOKEN,
      issues: [
        jiraIssue("ABC-12", "Fix: Login (SSO) fails!", "To Do", ["One", "Two"]),
        jiraIssue("ABC-7", "Document the release steps", "Done", []),
      ],
    });
    Object.assign(home.env, fake.env);
    return home;
  },
  fixture: () => makeRepo(join(tempDir("sarovel-jira-"), "repo"), home.env),
  viewport: { width: 1400, height: 900 },
  timeout: TIMEOUT,
  close: () => fake?.stop(),
});

test("without credentials the set-up form shows, with no notification and no request", async () => {
  await rail().getByRole("button", { name: "Jira" }).click();
  await page.getByTestId("jira-setup").waitFor({ timeout: TIMEOUT });
  await shoot("setup");
  assert.equal(await jiraToasts().count(), 0);
  assert.equal(fake.state.requests.length, 0);
});

test("saved credentials go to the keyring and list the default query", async () => {
  const setup = page.getByTestId("jira-setup");
  const save = setup.getByRole("button", { name: "Save and connect" });
  await setup.getByLabel("Domain").fill("https://acme.atlassian.net/");
  await setup.getByLabel("Email").fill(EMAIL);
  assert.equal(await save.isDisabled(), true, "a field is still empty");
  await setup.getByLabel("API Token").fill(TOKEN);
  await save.click();
  await row("ABC-12").waitFor({ timeout: TIMEOUT });
  await shoot("list");

  const profileId = sql(store(), "SELECT id FROM profiles WHERE name = 'Work'");
  const secret = JSON.parse(keyring("sarovel-int-jira", profileId));
  assert.equal(secret.token, TOKEN);
  assert.equal(readFileSync(store()).includes(TOKEN), false, "the token is not in the store");

  const s = searches().at(-1);
  assert.equal(s.method, "POST");
  assert.deepEqual(s.params, [], "the query travels in the body");
  const sent = JSON.parse(s.body);
  assert.deepEqual(Object.keys(sent).sort(), ["fields", "jql", "maxResults"]);
  assert.equal(sent.jql, DEFAULT_JQL);
  assert.equal(sent.maxResults, 50);
  assert.deepEqual(sent.fields, FIELDS);
  assert.match(await row("ABC-12").innerText(), /To Do/);
});

test("a typed JQL runs on Enter, whole, and a blank one goes back to the default", async () => {
  const field = list().getByLabel("JQL filter");
  for (const [typed, sent] of [
    [`  project = "A&B" AND text ~ "50% #1+x"  `, `project = "A&B" AND text ~ "50% #1+x"`],
    ["key = X&maxResults=1000", "key = X&maxResults=1000"],
    ["   ", DEFAULT_JQL],
  ]) {
    const before = searches().length;
    await field.fill(typed);
    await field.press("Enter");
    for (let i = 0; i < 200 && searches().length === before; i++) await page.waitForTimeout(25);
    assert.equal(searches().length, before + 1, typed);
    const body = JSON.parse(searches().at(-1).body);
    assert.equal(body.jql, sent);
    assert.equal(body.maxResults, 50);
  }
  await row("ABC-12").waitFor({ timeout: TIMEOUT });
});

test("a transition is carried out and shows; a refused one changes nothing", async () => {
  await row("ABC-12").click();
  await detail().waitFor({ timeout: TIMEOUT });
  assert.match(await detail().innerText(), /OneTwo/);
  const select = detail().getByLabel("Transition");
  await select.locator("option", { hasText: "Start progress" }).waitFor({ state: "attached", timeout: TIMEOUT });
  await select.selectOption({ label: "Start progress" });
  await detail().getByRole("button", { name: "Apply" }).click();
  await detail().getByText("In Progress", { exact: true }).waitFor({ timeout: TIMEOUT });
  const post = fake.state.requests.filter((r) => r.method === "POST").at(-1);
  assert.equal(post.path, "/rest/api/3/issue/ABC-12/transitions");
  assert.equal(post.body, `{"transition":{"id":"21"}}`);
  await shoot("detail");

  await select.selectOption({ label: "Reopen (refused)" });
  await detail().getByRole("button", { name: "Apply" }).click();
  await jiraToasts().filter({ hasText: "Error transitioning Jira issue" }).first().waitFor({ timeout: TIMEOUT });
  assert.equal(await detail().getByText("In Progress", { exact: true }).count(), 1);

  await detail().getByRole("button", { name: "← Back" }).click();
  assert.match(await row("ABC-12").innerText(), /In Progress/);
});

test("Create branch makes the issue's branch; a second try shows why it was refused", async () => {
  await row("ABC-12").click();
  const create = detail().getByRole("button", { name: "Create branch" });
  await create.click();
  await page.locator(".toast", { hasText: "Branch created" }).first().waitFor({ timeout: TIMEOUT });
  const branches = git(repo, ["branch", "--list", "--format=%(refname:short)"], home.env);
  assert.match(branches, /^feature\/abc-12-fix-login-sso-fails$/m);
  await create.click();
  await detail().getByRole("alert").waitFor({ timeout: TIMEOUT });
  assert.match(await detail().getByRole("alert").innerText(), /Error creating branch/);
  await detail().getByRole("button", { name: "← Back" }).click();
});

test("a refused token shows as a Jira notification", async () => {
  const saved = fake.state.auth;
  fake.state.auth = "Basic refused";
  try {
    await list().getByRole("button", { name: "Refresh" }).click();
    await jiraToasts().filter({ hasText: "401" }).first().waitFor({ timeout: TIMEOUT });
    assert.doesNotMatch(await jiraToasts().filter({ hasText: "401" }).first().innerText(), new RegExp(TOKEN));
  } finally {
    fake.state.auth = saved;
  }
});

test("a slow reply leaves the page responsive", async () => {
  fake.hold();
  const before = searches().length;
  try {
    await list().getByRole("button", { name: "Refresh" }).click();
    for (let i = 0; i < 200 && searches().length === before; i++) await page.waitForTimeout(25);
    assert.equal(searches().length, before + 1, "the request is out");
    // While it waits, the rest of the page answers: another tool opens with its panel.
    await rail().getByRole("button", { name: "Commit" }).click();
    await page.getByTestId("jira-list").waitFor({ state: "detached", timeout: TIMEOUT });
    await page.getByText("The working tree matches the last commit.").waitFor({ timeout: TIMEOUT });
    assert.equal(fake.state.held.length, 1, "the list is still waiting for its answer");
  } finally {
    fake.release();
  }
  await rail().getByRole("button", { name: "Jira" }).click();
  await row("ABC-12").waitFor({ timeout: TIMEOUT });
});
