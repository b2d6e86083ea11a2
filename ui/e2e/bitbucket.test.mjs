// Bitbucket pull requests in the real binary under the real keyring, against our own Bitbucket
// fake on 127.0.0.1: nothing is sent without credentials, the credentials saved through the
// connection form, the list by state, one pull request with its reviewers, pipeline steps and
// deleted comments, a comment, an approval that reads only the pull request again, a merge with
// a strategy and the source branch closed, a decline, a creation from the dialog, the clone
// dialog's repositories of every workspace and of one, and the disconnect button. Every request
// is checked in the fake's record. Run inside scripts/with-keyring.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { join } from "node:path";
import { tempHome, addCommit, repoRoot, waitUntil, shootSizes, invokeIn, valueComes } from "./harness.mjs";
import { keyring } from "./accountServers.mjs";
import { useSession, page, repo, env, shots } from "./session.mjs";

// An API token signs in with the account's e-mail; the account's own name is "bucket".
const USER = "bucket@example.org";
const PASSWORD = "ATATT-e2eBucketSecret77";
const BASIC = "Basic " + Buffer.from(`${USER}:${PASSWORD}`).toString("base64");
const API = "/2.0/repositories/team/app";
const TIMEOUT = 30000;
let fake, home;

const person = (nickname, display_name) => ({ type: "user", nickname, display_name, uuid: `{${nickname}-uuid}`, account_id: `557058:${nickname}` });
const carol = person("carol", "Carol Reviewer");
const me = person("bucket", "Bit Bucket");
const alice = person("alice", "Alice Author");

// Newest last: the list shows them the other way round.
const DOCS = {
  prs: [
    {
      title: "Add the login form",
      description: "A login form.\nWith a remember-me box.",
      author: alice,
      source: { branch: { name: "feature/login" }, repository: { full_name: "team/app" } },
      reviewers: [carol, me],
      participants: [{ type: "participant", user: carol, role: "REVIEWER", approved: true, state: "approved" }],
      comment_count: 2,
      task_count: 1,
    },
    { title: "Fix the footer", author: alice },
    { title: "Refresh the docs", author: alice, close_source_branch: false },
    { title: "Old change", state: "MERGED" },
  ],
  comments: {
    1: [
      { user: carol, content: { raw: "Looks good to me" } },
      { user: alice, content: { raw: "" }, deleted: true },
    ],
  },
  pipelines: [
    {
      build_number: 7,
      state: { name: "COMPLETED", result: { name: "FAILED" } },
      steps: [
        { name: "Build", duration_in_seconds: 30 },
        { name: "Unit tests", state: { name: "COMPLETED", result: { name: "FAILED" } }, duration_in_seconds: 12 },
      ],
    },
  ],
};

async function startFake() {
  const child = spawn(join(repoRoot, "build", "bitbucket_fake_server"), [], {
    env: { PATH: process.env.PATH, BITBUCKET_FAKE_USER: USER, BITBUCKET_FAKE_PASSWORD: PASSWORD },
    stdio: ["pipe", "pipe", "inherit"],
  });
  const base = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", resolve);
    child.on("exit", (code) => reject(new Error(`the Bitbucket fake exited with ${code}`)));
  });
  const control = async (what, init) => {
    const res = await fetch(`${base}/__control/${what}`, init);
    assert.equal(res.status, 200, `control ${what}`);
    return res.json();
  };
  return {
    base,
    seed: (docs) => control("seed", { method: "POST", body: JSON.stringify(docs) }),
    seen: () => control("seen"),
    forget: () => control("forget", { method: "POST" }),
    pr: (id) => control(`pr/${id}`),
    script: (method, path, reply) =>
      control(`script?method=${method}&path=${encodeURIComponent(path)}`, { method: "POST", body: JSON.stringify(reply) }),
    stop: () => new Promise((r) => (child.exitCode !== null ? r() : (child.on("exit", r), child.stdin.end()))),
  };
}

const shoot = (name) => shootSizes(page, (w, h) => join(shots, `bitbucket-${name}-${w}x${h}.png`), { settle: 150 });

const until = (check, what, timeout = TIMEOUT) => waitUntil(check, what, { timeout });

const panel = () => page.getByTestId("bitbucket-pr-panel");
const detail = () => page.getByTestId("bitbucket-pr-detail");
const card = (id) => panel().locator(`[data-pr="${id}"]`);
const listIds = () => panel().locator("[data-pr]").evaluateAll((els) => els.map((e) => Number(e.dataset.pr)));
// What the panel asked since the record was last emptied, as "METHOD target".
const asked = async () => (await fake.seen()).map((s) => `${s.method} ${s.target}`);

const invoke = (name, args) => invokeIn(page, name, args);

// Opens the tool afresh, by way of another one.
async function openTool() {
  const rail = page.getByRole("navigation", { name: "Tools" });
  await rail.getByRole("button", { name: "Commit" }).click();
  await rail.getByRole("button", { name: "Pull Requests" }).click();
}

async function openPr(id) {
  await card(id).click();
  await page.locator('[data-testid=bitbucket-pr-detail][data-loaded="true"]').waitFor({ timeout: TIMEOUT });
}

useSession({
  home: async () => {
    fake = await startFake();
    await fake.seed(DOCS);
    home = tempHome();
    home.env.SAROVEL_BITBUCKET_BASE_URL = fake.base;
    return home;
  },
  prefix: "bitbucket",
  name: "app",
  spec: {
    commits: [
      { files: { "README.md": "app\n" }, message: "Start" },
      { branch: "feature/signup", files: { "signup.ts": "export {};\n" }, message: "Add the sign-up page" },
    ],
    remotes: [{ name: "origin", url: "git@bitbucket.org:team/app.git" }],
  },
  viewport: { width: 1440, height: 900 },
  profile: { name: "Work", email: "work@example.com" },
  ready: "commit-table",
  timeout: TIMEOUT,
  close: () => fake?.stop(),
});

test("without credentials the tool shows how to connect, and asks nothing", async () => {
  await openTool();
  const hint = page.getByTestId("bitbucket-setup-hint");
  await hint.waitFor({ timeout: TIMEOUT });
  assert.match(await hint.innerText(), /Required permissions:/);
  await shoot("no-credentials");
  assert.deepEqual(await asked(), []);
});

test("with the credentials saved as a user does, the open pull requests are listed", async () => {
  await page.getByRole("button", { name: "Profiles", exact: true }).click();
  const d = page.getByRole("dialog", { name: "Profiles" }).last();
  await d.getByRole("button", { name: "Accounts of Work" }).click();
  const hub = d.locator('[data-provider="bitbucket"]');
  await hub.getByRole("button", { name: "Bitbucket account" }).click();
  await d.getByRole("button", { name: /Personal Access Token/ }).click();
  await d.getByLabel("Username or e-mail").fill(USER);
  await d.getByLabel("API token").fill(PASSWORD);
  await d.getByRole("button", { name: "Validate" }).click();
  await d.getByText("@Bit Bucket").waitFor({ timeout: TIMEOUT });
  await d.getByRole("button", { name: "Save and Connect" }).click();
  await hub.getByText(/bucket/).first().waitFor({ timeout: TIMEOUT });
  await page.keyboard.press("Escape");
  await page.getByRole("dialog", { name: "Profiles" }).waitFor({ state: "detached" }).catch(() => {});
  // The tool stayed open behind the dialog and lists as soon as the profile is connected.
  await card(1).waitFor({ timeout: TIMEOUT });
  assert.deepEqual(await asked(), ["GET /2.0/user", `GET ${API}/pullrequests?state=OPEN&pagelen=50`]);
  await fake.forget();
  await openTool();
  await card(1).waitFor({ timeout: TIMEOUT });
  assert.deepEqual(await listIds(), [3, 2, 1]);
  assert.match(await panel().innerText(), /bucket@example\.org · team\/app/);
  const first = await card(1).innerText();
  for (const part of ["#1", "Add the login form", "Open", "feature/login", "main", "Alice Author", "2 comments"]) assert.ok(first.includes(part), part);
  const [list] = await fake.seen();
  assert.equal(list.target, `${API}/pullrequests?state=OPEN&pagelen=50`);
  assert.equal(list.headers.authorization, BASIC);
  assert.equal(list.headers["content-type"], "application/json");
  await shoot("list");

  await panel().getByRole("tab", { name: "Merged" }).click();
  await until(async () => (await listIds()).join() === "4", "the merged list");
  assert.equal(await card(4).locator("[data-state]").innerText(), "Merged");
  await panel().getByRole("tab", { name: "Declined" }).click();
  await panel().getByText("No declined pull requests").waitFor({ timeout: TIMEOUT });
  assert.deepEqual((await asked()).slice(1), [`GET ${API}/pullrequests?state=MERGED&pagelen=50`, `GET ${API}/pullrequests?state=DECLINED&pagelen=50`]);
  await panel().getByRole("tab", { name: "Open" }).click();
  await card(1).waitFor({ timeout: TIMEOUT });
});

test("one pull request shows its reviewers with approvals, the pipeline's steps and deleted comments marked", async () => {
  await fake.forget();
  await openPr(1);
  const d = detail();
  assert.deepEqual((await asked()).sort(), [
    `GET ${API}/pipelines/%7Bpipe-1%7D/steps`,
    `GET ${API}/pipelines?sort=-created_on&pagelen=5`,
    `GET ${API}/pullrequests/1`,
    `GET ${API}/pullrequests/1/comments?pagelen=100`,
  ]);
  const reviewers = await d.locator("[data-reviewer]").evaluateAll((els) => els.map((e) => [e.dataset.reviewer, e.dataset.approved, e.innerText.replace(/\s+/g, " ").trim()]));
  assert.deepEqual(reviewers, [
    ["carol", "true", "Carol Reviewer ✓ Approved"],
    ["bucket", "false", "Bit Bucket Pending"],
  ]);
  const ci = await d.getByTestId("bitbucket-ci").innerText();
  assert.match(ci, /#7 Failed/);
  const steps = await d.locator("[data-step]").evaluateAll((els) => els.map((e) => [e.querySelector("[data-tone]")?.dataset.tone, e.innerText.replace(/\s+/g, " ").trim()]));
  assert.deepEqual(steps, [
    ["success", "✓ Build 30s"],
    ["failure", "✗ Unit tests 12s"],
  ]);
  assert.match(await d.getByTestId("bitbucket-pr-counts").innerText(), /Comments: 2\s+☑ Tasks: 1/);
  assert.match(await d.innerText(), /A login form\.\nWith a remember-me box\./);
  const comments = d.locator("[data-comment]");
  assert.deepEqual(await comments.evaluateAll((els) => els.map((e) => e.dataset.deleted)), ["false", "true"]);
  assert.match(await comments.nth(1).innerText(), /deleted[\s\S]*This comment was deleted\./);
  assert.notEqual(
    await comments.nth(0).evaluate((e) => getComputedStyle(e).opacity),
    await comments.nth(1).evaluate((e) => getComputedStyle(e).opacity),
  );
  await shoot("detail");
});

test("a comment is sent as typed and joins the list; an empty one cannot be sent", async () => {
  const d = detail();
  const send = d.getByRole("button", { name: "Comment", exact: true });
  await d.getByPlaceholder("Add a comment...").fill("   ");
  assert.equal(await send.isDisabled(), true);
  await fake.forget();
  await d.getByPlaceholder("Add a comment...").fill("Ship it");
  await send.click();
  await d.locator("[data-comment]").nth(2).getByText("Ship it").waitFor({ timeout: TIMEOUT });
  assert.equal(await d.getByPlaceholder("Add a comment...").inputValue(), "");
  const seen = await fake.seen();
  assert.deepEqual(seen.map((s) => `${s.method} ${s.target}`), [`POST ${API}/pullrequests/1/comments`]);
  assert.equal(seen[0].body, '{"content":{"raw":"Ship it"}}');
  assert.equal(seen[0].headers.authorization, BASIC);
});

test("approving reads the pull request again, not the list, and shows the approval", async () => {
  const d = detail();
  await fake.forget();
  await d.getByRole("button", { name: "Approve", exact: true }).click();
  await d.locator('[data-reviewer="bucket"][data-approved="true"]').waitFor({ timeout: TIMEOUT });
  assert.deepEqual(await asked(), [`POST ${API}/pullrequests/1/approve`, `GET ${API}/pullrequests/1`]);
  await fake.forget();
  await d.getByRole("button", { name: "Unapprove" }).click();
  await d.locator('[data-reviewer="bucket"][data-approved="false"]').waitFor({ timeout: TIMEOUT });
  const seen = await fake.seen();
  assert.deepEqual(seen.map((s) => `${s.method} ${s.target}`), [`DELETE ${API}/pullrequests/1/approve`, `GET ${API}/pullrequests/1`]);
  assert.equal(seen[0].headers["content-type"], "application/json");
  await d.getByRole("button", { name: "← Back" }).click();
  await card(3).waitFor({ timeout: TIMEOUT });
});

test("a merge Bitbucket refuses shows its words and leaves the pull request open", async () => {
  await fake.script("POST", "/repositories/team/app/pullrequests/1/merge", {
    status: 409,
    body: JSON.stringify({ type: "error", error: { message: "This pull request has conflicts" } }),
  });
  await openPr(1);
  await fake.forget();
  await detail().getByRole("button", { name: "Merge", exact: true }).click();
  const alert = detail().getByRole("alert");
  await alert.waitFor({ timeout: TIMEOUT });
  assert.match(await alert.innerText(), /^Bitbucket API error: Status 409\b.*This pull request has conflicts/s);
  assert.deepEqual(await asked(), [`POST ${API}/pullrequests/1/merge`]);
  assert.equal(await detail().locator("[data-state]").first().innerText(), "Open");
  await detail().getByRole("button", { name: "← Back" }).click();
  assert.deepEqual(await listIds(), [3, 2, 1]);
});

test("merging with a strategy and the source branch closed leaves the open list", async () => {
  await openPr(3);
  const d = detail();
  assert.deepEqual(await d.getByLabel("Merge strategy").locator("option").allInnerTexts(), ["Merge commit", "Squash", "Fast forward"]);
  await d.getByLabel("Merge strategy").selectOption("squash");
  await d.getByLabel("Close source branch").check();
  await fake.forget();
  await d.getByRole("button", { name: "Merge", exact: true }).click();
  await until(async () => (await listIds()).join() === "2,1", "the list without #3");
  const seen = await fake.seen();
  assert.deepEqual(seen.map((s) => `${s.method} ${s.target}`), [`POST ${API}/pullrequests/3/merge`, `GET ${API}/pullrequests?state=OPEN&pagelen=50`]);
  assert.equal(seen[0].body, '{"close_source_branch":true,"merge_strategy":"squash"}');
  const merged = await fake.pr(3);
  assert.deepEqual([merged.state, merged.close_source_branch, merged.merge_strategy_sent], ["MERGED", true, "squash"]);
});

test("declining leaves the open list and shows under Declined", async () => {
  await openPr(2);
  await fake.forget();
  // declining asks first; Escape sends nothing
  const ask = page.getByRole("dialog", { name: "Decline pull request" });
  await detail().getByRole("button", { name: "Decline" }).click();
  await ask.waitFor({ timeout: TIMEOUT });
  await page.keyboard.press("Escape");
  await ask.waitFor({ state: "detached", timeout: TIMEOUT });
  assert.deepEqual(await fake.seen(), [], "nothing sent before the answer");
  await detail().getByRole("button", { name: "Decline" }).click();
  await ask.getByRole("button", { name: "Decline" }).click();
  await until(async () => (await listIds()).join() === "1", "the list without #2");
  const seen = await fake.seen();
  assert.deepEqual(seen.map((s) => `${s.method} ${s.target}`), [`POST ${API}/pullrequests/2/decline`, `GET ${API}/pullrequests?state=OPEN&pagelen=50`]);
  assert.equal(seen[0].body, "");
  assert.equal((await fake.pr(2)).state, "DECLINED");
  await panel().getByRole("tab", { name: "Declined" }).click();
  await until(async () => (await listIds()).join() === "2", "the declined list");
  await shoot("declined");
  await panel().getByRole("tab", { name: "Open" }).click();
  await card(1).waitFor({ timeout: TIMEOUT });
});

test("the dialog creates a pull request from the current branch into main", async () => {
  await panel().getByRole("button", { name: "Create PR" }).click();
  const dialog = page.getByRole("dialog", { name: "Create pull request" });
  const create = dialog.getByRole("button", { name: "Create PR" });
  await valueComes(dialog.getByLabel("Source branch", { exact: true }), "feature/signup");
  await valueComes(dialog.getByLabel("Destination branch"), "main");
  assert.equal(await dialog.getByLabel("Title").evaluate((e) => e === document.activeElement), true);
  await dialog.getByLabel("Title").fill("Add the sign-up page");
  await dialog.getByLabel("Destination branch").selectOption("feature/signup");
  assert.equal(await create.isDisabled(), true);
  await dialog.getByLabel("Destination branch").selectOption("main");
  await dialog.getByPlaceholder("Describe the changes...").fill("  The sign-up page.  ");
  await dialog.getByLabel("Close source branch after merge").check();
  await shoot("create");
  await fake.forget();
  await create.click();
  await dialog.waitFor({ state: "detached", timeout: TIMEOUT });
  await card(5).waitFor({ timeout: TIMEOUT });
  assert.deepEqual(await listIds(), [5, 1]);
  const seen = await fake.seen();
  assert.deepEqual(seen.map((s) => `${s.method} ${s.target}`), [`POST ${API}/pullrequests`, `GET ${API}/pullrequests?state=OPEN&pagelen=50`]);
  assert.equal(
    seen[0].body,
    '{"close_source_branch":true,"description":"The sign-up page.","destination":{"branch":{"name":"main"}},"reviewers":[],"source":{"branch":{"name":"feature/signup"}},"title":"Add the sign-up page"}',
  );

  // A click beside the dialog closes it and sends nothing.
  await panel().getByRole("button", { name: "Create PR" }).click();
  await dialog.waitFor();
  await fake.forget();
  await page.mouse.click(5, 5);
  await dialog.waitFor({ state: "detached", timeout: TIMEOUT });
  assert.deepEqual(await asked(), []);
});

test("review preparation scans what the current branch brings into main, and asks Bitbucket nothing", async () => {
  addCommit(repo, { files: { "debug.ts": "export function debug(x: unknown) {\n  console.log(x);\n}\n" }, message: "Add a debug helper" }, home.env);
  await fake.forget();
  await panel().getByRole("button", { name: "Review prep" }).click();
  const scan = page.getByRole("dialog", { name: "Pull request review scan" });
  assert.equal((await scan.locator("h3").innerText()).trim(), "Review scan: feature/signup into main");
  await until(async () => (await scan.getByTestId("scan-issue").count()) > 0, "the scan's findings");
  assert.match((await scan.getByTestId("scan-issue").allInnerTexts()).join("\n"), /debug\.ts\s+L2/);
  await shoot("review-prep");
  await scan.getByRole("button", { name: "Close review scan" }).click();
  await scan.waitFor({ state: "detached", timeout: TIMEOUT });
  assert.deepEqual(await asked(), []);
});

test("a comment list Bitbucket holds more of says that only the first are shown", async () => {
  await fake.seed({ comments: { 1: Array.from({ length: 1000 }, (_, i) => ({ user: carol, content: { raw: `Note ${i}` } })) } });
  await openPr(1);
  const d = detail();
  await d.getByTestId("bitbucket-comments-cut").waitFor({ timeout: TIMEOUT });
  assert.equal(await d.getByTestId("bitbucket-comments-cut").innerText(), "Only the first 1,000 comments are shown.");
  assert.equal(await d.locator("[data-comment]").count(), 1000);
  await d.getByRole("button", { name: "← Back" }).click();
  await card(1).waitFor({ timeout: TIMEOUT });
});

test("the clone dialog lists the repositories of every workspace, then of one, and says when a list is cut", async () => {
  await fake.seed({ repos: [{ workspace: "other", slug: "lib" }] });
  const dialog = page.getByRole("dialog", { name: "Clone Repository" });
  const names = () => dialog.getByRole("listbox", { name: "Bitbucket repositories" }).getByRole("option").evaluateAll((els) => els.map((e) => e.dataset.repo));
  const open = async () => {
    await page.keyboard.press("Control+n");
    await dialog.waitFor({ timeout: TIMEOUT });
    await dialog.getByRole("tab", { name: "Bitbucket" }).click();
    await dialog.getByLabel("Workspace").waitFor({ timeout: TIMEOUT });
  };
  await fake.forget();
  await open();
  await until(async () => (await names()).join() === "app,lib", "every workspace's repositories");
  assert.deepEqual(await dialog.getByLabel("Workspace").locator("option").allInnerTexts(), ["All workspaces", "team", "other"]);
  const all = await asked();
  for (const want of ["GET /2.0/user/workspaces?pagelen=100", "GET /2.0/repositories/team?role=member&pagelen=100", "GET /2.0/repositories/other?role=member&pagelen=100"])
    assert.ok(all.includes(want), `${want} in ${all.join(", ")}`);
  assert.ok(!all.some((a) => a.startsWith("GET /2.0/workspaces") || a.startsWith("GET /2.0/repositories?")), all.join(", "));
  assert.equal(await dialog.getByText("Only the first 1,000 repositories are listed.").count(), 0);
  await dialog.locator(`[data-repo="lib"]`).click();
  assert.equal(await dialog.getByLabel("Repository URL").inputValue(), "https://bitbucket.org/other/lib.git");

  await fake.forget();
  await dialog.getByLabel("Workspace").selectOption("team");
  await until(async () => (await names()).join() === "app", "one workspace's repositories");
  assert.deepEqual(await asked(), ["GET /2.0/repositories/team?role=member&pagelen=100"]);
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });

  await fake.seed({ repos: Array.from({ length: 1001 }, (_, i) => ({ workspace: "big", slug: `r${i}` })) });
  await open();
  await dialog.getByLabel("Workspace").selectOption("big");
  await dialog.getByText("Only the first 1,000 repositories are listed.").waitFor({ timeout: TIMEOUT });
  assert.equal((await names()).length, 1000);
  await shoot("clone-cut");
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
});

test("disconnecting removes the keyring entry and brings the hint back", async () => {
  const [{ id: profileId }] = await invoke("get_profiles", {});
  assert.deepEqual(JSON.parse(keyring("sarovel-int-bitbucket", profileId)), { app_password: PASSWORD, username: USER });
  await panel().getByRole("button", { name: "Disconnect" }).click();
  await page.getByTestId("bitbucket-setup-hint").waitFor({ timeout: TIMEOUT });
  assert.equal(keyring("sarovel-int-bitbucket", profileId), null);
  await fake.forget();
  await openTool();
  await page.getByTestId("bitbucket-setup-hint").waitFor({ timeout: TIMEOUT });
  assert.deepEqual(await asked(), []);
});
