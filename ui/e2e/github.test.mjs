// The GitHub pull-request and issue panels against the real binary in loopback mode and our
// own GitHub fake on 127.0.0.1: nothing is sent without a token, lists with their badges, one
// pull request with its checks, creation from the dialog's defaults, merging and closing, an
// issue created, commented, closed and given a branch, and an Enterprise profile through
// "/api/v3". Every request is checked in the fake's record.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { waitUntil, shootSizes, invokeIn, valueComes } from "./harness.mjs";
import { startGithubFake } from "./githubFake.mjs";
import { useSession, page, repo, server, g, shots, openToolAfresh } from "./session.mjs";

const TIMEOUT = 30000;
const TOKEN = "ghp_E2eGithubToken5150";

let fake;
let fakeBase;

const admin = (what, method) => fake.admin(what, method);
const seen = () => fake.seen();

const invoke = (name, args) => invokeIn(page, name, args);

const until = (check, what, timeout = TIMEOUT) => waitUntil(check, what, { timeout });

const openTool = (name) => openToolAfresh(page, name);

const shoot = (name) => shootSizes(page, (w, h) => join(shots, `${name}-${w}x${h}.png`), { settle: 150 });

async function profileId() {
  const profiles = await invoke("get_profiles", {});
  return profiles[0].id;
}

useSession({
  home: async () => {
    fake = await startGithubFake(TOKEN);
    fakeBase = fake.base;
    process.env.SAROVEL_GITHUB_BASE_URL = fakeBase;
  },
  prefix: "github",
  name: "app",
  spec: {
    commits: [{ files: { "README.md": "app\n" }, message: "first" }],
    branches: { "feature/new-ui": "HEAD" },
    head: "feature/new-ui",
    remotes: [{ name: "origin", url: "https://github.com/acme/app.git" }],
  },
  viewport: { width: 1440, height: 900 },
  timeout: TIMEOUT,
  opened: () => page.locator("[data-row]").first().waitFor({ timeout: TIMEOUT }),
  close: () => fake?.child.kill("SIGTERM"),
});

test("without a token the panels show the set-up hint and send nothing", async () => {
  await openTool("Pull Requests");
  await page.getByTestId("github-setup-hint").waitFor({ timeout: TIMEOUT });
  await shoot("github-no-token");
  const hint = page.getByTestId("github-setup-hint");
  assert.match(await hint.innerText(), /Required permissions: repo, read:user, read:org$/);
  // the hint's link leads to the profiles, where the token is entered
  await hint.getByRole("button", { name: "Settings → Profiles" }).click();
  const profiles = page.getByRole("dialog", { name: "Profiles" });
  await profiles.waitFor({ timeout: TIMEOUT });
  await profiles.getByRole("button", { name: "Close" }).click();
  await openTool("Issues");
  // The issues tool asks once per repository which tracker holds its issues.
  await page.getByTestId("issue-tracker-picker").locator('[data-tracker-card="github"]').click();
  await page.getByTestId("github-setup-hint").waitFor({ timeout: TIMEOUT });
  assert.deepEqual(await seen(), []);
});

test("pull requests are listed with their state badges and label colours", async () => {
  await invoke("save_github_token", { profileId: await profileId(), token: TOKEN, githubUsername: "octo" });
  await openTool("Pull Requests");
  const items = page.getByTestId("pr-item");
  await until(async () => (await items.count()) === 2, "two open pull requests");
  await page.getByLabel("Pull request state").selectOption("all");
  await until(async () => (await items.count()) === 3, "three pull requests in all");
  const badge = (n) => page.locator(`[data-testid=pr-item][data-number="${n}"] [data-testid=pr-state]`);
  assert.equal(await badge(3).innerText(), "Merged");
  assert.equal(await badge(2).innerText(), "Draft");
  assert.equal(await badge(1).innerText(), "Open");
  // updated long ago: the month and day
  assert.match(await page.locator('[data-number="1"] [data-testid=pr-age]').innerText(), /^[A-Z][a-z]{2} \d{1,2}$/);
  const label = page.locator('[data-number="1"] [data-testid=pr-label]');
  assert.equal(await label.innerText(), "bug");
  const colours = await label.evaluate((e) => [getComputedStyle(e).backgroundColor, getComputedStyle(e).color]);
  assert.deepEqual(colours, ["rgba(215, 58, 74, 0.125)", "rgb(215, 58, 74)"]);
  const list = (await seen()).filter((s) => s.path === "/repos/acme/app/pulls");
  assert.deepEqual(
    list.map((s) => s.target),
    ["/repos/acme/app/pulls?state=open&per_page=100", "/repos/acme/app/pulls?state=all&per_page=100"],
  );
  assert.equal(list[0].headers.authorization, `Bearer ${TOKEN}`);
});

test("one pull request shows its counts, reviewers and checks", async () => {
  await page.locator('[data-testid=pr-item][data-number="1"]').click();
  const detail = page.getByTestId("pr-detail");
  await detail.getByTestId("pr-check").first().waitFor({ timeout: TIMEOUT });
  assert.match(await detail.getByTestId("pr-counts").innerText(), /\+10\s+-2\s+3 files/);
  assert.equal((await detail.getByTestId("pr-reviewers").innerText()).trim(), "mona");
  const checks = await detail.getByTestId("pr-check").evaluateAll((rows) =>
    rows.map((r) => [r.querySelector("[data-testid=ci-badge]").getAttribute("aria-label"), r.innerText.replace(/\s+/g, " ").trim()]),
  );
  assert.deepEqual(checks, [
    ["Success", "build Actions"],
    ["Failure", "tests Actions"],
    ["In progress", "lint Actions"],
  ]);
  assert.ok((await seen()).some((s) => s.target === "/repos/acme/app/commits/feature/login/check-runs?per_page=100"));
  await shoot("github-pr-detail");
});

test("a pull request made from the dialog's defaults comes first in the list", async () => {
  await page.getByTestId("github-prs").getByRole("button", { name: "New" }).click();
  const dialog = page.getByRole("dialog", { name: "New pull request" });
  // The defaults come in after the dialog shows: the branches first, then the title from the
  // commits the head brings.
  await until(async () => (await dialog.getByLabel("Title").inputValue()) !== "", "the defaults filled in");
  assert.equal(await dialog.getByLabel("Head branch").inputValue(), "feature/new-ui");
  assert.equal(await dialog.getByLabel("Base branch").inputValue(), "main");
  // the branch brings no commit of its own: the title comes from its name
  assert.equal(await dialog.getByLabel("Title").inputValue(), "New ui");
  assert.equal(await dialog.getByLabel("Description").inputValue(), "");
  await shoot("github-pr-create");
  await dialog.getByRole("button", { name: "Create pull request" }).click();
  await dialog.waitFor({ state: "detached", timeout: TIMEOUT });
  await until(async () => (await page.getByTestId("pr-item").first().getAttribute("data-number")) === "5", "the new pull request first");
  const post = (await seen()).find((s) => s.method === "POST" && s.path === "/repos/acme/app/pulls");
  assert.deepEqual(JSON.parse(post.body), { title: "New ui", head: "feature/new-ui", base: "main" });
});

test("merging with squash and closing another send their requests", async () => {
  const detail = page.getByTestId("pr-detail");
  const badge = (n) => page.locator(`[data-testid=pr-item][data-number="${n}"] [data-testid=pr-state]`);
  await page.locator('[data-testid=pr-item][data-number="5"]').click();
  await detail.getByRole("button", { name: "Merge methods" }).click();
  await shoot("github-pr-merge-menu");
  await detail.getByRole("menuitem", { name: /Squash and merge/ }).click();
  await until(async () => (await badge(5).innerText()) === "Merged", "merged badge");
  await detail.waitFor({ state: "detached", timeout: TIMEOUT });
  await page.locator('[data-testid=pr-item][data-number="2"]').click();
  // closing asks first: Escape answers no, and nothing reaches the server until the answer is yes
  const ask = page.getByRole("dialog", { name: "Close pull request" });
  await detail.getByRole("button", { name: "Close" }).click();
  await ask.waitFor({ timeout: TIMEOUT });
  await shoot("github-pr-close-confirm");
  await page.keyboard.press("Escape");
  await ask.waitFor({ state: "detached", timeout: TIMEOUT });
  assert.equal((await seen()).some((s) => s.method === "PATCH"), false, "no PATCH before the answer");
  await detail.getByRole("button", { name: "Close" }).click();
  await ask.getByRole("button", { name: "Close pull request" }).click();
  await until(async () => (await badge(2).innerText()) === "Closed", "closed badge");
  const record = await seen();
  const merge = record.find((s) => s.method === "PUT");
  assert.equal(merge.path, "/repos/acme/app/pulls/5/merge");
  assert.deepEqual(JSON.parse(merge.body), { merge_method: "squash" });
  const close = record.find((s) => s.method === "PATCH");
  assert.equal(close.path, "/repos/acme/app/pulls/2");
  assert.deepEqual(JSON.parse(close.body), { state: "closed" });
});

test("an issue is created with a label, an assignee and a milestone, commented, closed and given a branch", async () => {
  await openTool("Issues");
  await page.getByTestId("issue-item").first().waitFor({ timeout: TIMEOUT });
  await page.getByTestId("github-issues").getByRole("button", { name: "New" }).click();
  const dialog = page.getByRole("dialog", { name: "Create Issue" });
  await dialog.getByLabel("Title").fill("Dark mode toggle");
  await until(async () => (await dialog.getByLabel("Milestone").locator("option").count()) === 2, "milestones loaded");
  const labels = dialog.getByRole("listbox", { name: "Labels" });
  assert.equal(await dialog.getByTestId("labels-chosen").innerText(), "Select labels...");
  await labels.getByRole("option", { name: "bug" }).click();
  // a second press takes a label off again
  await labels.getByRole("option", { name: "docs" }).click();
  await labels.getByRole("option", { name: "docs" }).click();
  await dialog.getByRole("listbox", { name: "Assignees" }).getByRole("option", { name: "mona" }).click();
  await dialog.getByLabel("Milestone").selectOption("1");
  assert.equal(await dialog.getByTestId("labels-chosen").innerText(), "bug");
  assert.equal(await dialog.getByTestId("assignees-chosen").innerText(), "mona");
  await shoot("github-issue-create");
  await dialog.getByRole("button", { name: "Create issue" }).click();
  const detail = page.getByTestId("issue-detail");
  await detail.getByText("#6 Dark mode toggle").waitFor({ timeout: TIMEOUT });
  const post = (await seen()).find((s) => s.method === "POST" && s.path === "/repos/acme/app/issues");
  assert.deepEqual(JSON.parse(post.body), { title: "Dark mode toggle", labels: ["bug"], assignees: ["mona"], milestone: 1 });

  await detail.getByLabel("New comment").fill("Working on it");
  await detail.getByRole("button", { name: "Comment" }).click();
  await detail.getByTestId("issue-comment").filter({ hasText: "Working on it" }).waitFor({ timeout: TIMEOUT });

  await detail.getByRole("button", { name: "Create branch" }).click();
  const branchDialog = page.getByRole("dialog", { name: "Create Branch for #6" });
  await valueComes(branchDialog.getByLabel("Branch name"), "feature/6-dark-mode-toggle");
  await branchDialog.getByRole("button", { name: "Create branch" }).click();
  await detail.getByTestId("issue-notice").waitFor({ timeout: TIMEOUT });
  // made from the current branch, and checked out
  assert.equal(g("branch", "--list", "feature/6-dark-mode-toggle"), "* feature/6-dark-mode-toggle");
  await shoot("github-issue-detail");

  await detail.getByRole("button", { name: "Close Issue" }).click();
  // a closed issue leaves the open list
  await detail.waitFor({ state: "detached", timeout: TIMEOUT });
  await until(async () => (await page.locator('[data-testid=issue-item][data-number="6"]').count()) === 0, "the closed issue gone");
  const record = await seen();
  const comment = record.find((s) => s.method === "POST" && s.path === "/repos/acme/app/issues/6/comments");
  assert.deepEqual(JSON.parse(comment.body), { body: "Working on it" });
  const close = record.find((s) => s.method === "PATCH" && s.path === "/repos/acme/app/issues/6");
  assert.deepEqual(JSON.parse(close.body), { state: "closed" });
});

test("an Enterprise profile with a remote on its host works through /api/v3", async () => {
  await admin("clear", "POST");
  g("remote", "add", "work", `${fakeBase}/acme/app.git`);
  await invoke("save_github_token", { profileId: await profileId(), token: TOKEN, githubUsername: "octo", baseUrl: fakeBase });
  await openTool("Pull Requests");
  await page.getByTestId("pr-item").first().waitFor({ timeout: TIMEOUT });
  const record = await seen();
  assert.ok(record.length > 0);
  for (const s of record) {
    assert.ok(s.target.startsWith("/api/v3/"), s.target);
    assert.equal(s.headers.authorization, `Bearer ${TOKEN}`);
  }
});

test("the token stays out of the page's storage and the server's output", async () => {
  const stored = await page.evaluate(() => JSON.stringify({ local: { ...localStorage }, session: { ...sessionStorage } }));
  assert.ok(!stored.includes(TOKEN));
  assert.ok(!server.stderr().includes(TOKEN));
  const integrations = await invoke("get_profile_integrations", { profileId: await profileId() });
  assert.ok(!JSON.stringify(integrations).includes(TOKEN));
});

test("a long pull request list is read page after page, and a list cut at 1,000 says so", async () => {
  await admin("pulls?repo=acme/app&count=1010");
  await admin("clear", "POST");
  // The Enterprise profile's panel is still open.
  const panel = page.getByTestId("github-prs");
  await panel.waitFor({ timeout: TIMEOUT });
  await panel.getByLabel("Pull request state").selectOption("open");
  await panel.getByRole("button", { name: "Refresh" }).click();
  const items = page.getByTestId("pr-item");
  await until(async () => (await items.count()) === 1000, "the first 1,000 open pull requests");
  assert.equal(await page.getByTestId("list-cut-note").innerText(), "Showing the first 1,000 pull requests; GitHub may have more.");
  // newest first, as GitHub lists them
  assert.ok(Number(await items.first().getAttribute("data-number")) > Number(await items.last().getAttribute("data-number")));
  const reads = (await seen()).filter((s) => s.method === "GET" && s.path === "/repos/acme/app/pulls");
  const first = "/api/v3/repos/acme/app/pulls?state=open&per_page=100";
  assert.deepEqual(
    reads.slice(-10).map((s) => s.target),
    [first, ...Array.from({ length: 9 }, (_, i) => `${first}&page=${i + 2}`)],
  );
});
