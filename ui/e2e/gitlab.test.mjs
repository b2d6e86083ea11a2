// GitLab merge requests in the real binary against our own GitLab fake on 127.0.0.1, standing
// for a self-hosted server under "/code" whose host has no "gitlab" in its name: the set-up hint
// without a token, the state tabs, one merge request with its jobs and notes, a note added, a
// merge squashed and left to the pipeline, another closed, one with conflicts that cannot be
// merged, and one created from the form. Every request is checked in the fake's record.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { createInterface } from "node:readline";
import { join } from "node:path";
import { git, repoRoot, waitUntil, shootSizes, invokeIn, valueComes } from "./harness.mjs";
import { useSession, page, env, server, g, shots } from "./session.mjs";

const TIMEOUT = 30000;
const TOKEN = "glpat-E2eSelfHosted77";
const PREFIX = "/code";

let fake;
let base;

const hoursAgo = (n) => new Date(Date.now() - n * 3600_000).toISOString();

async function startFake() {
  const child = spawn(join(repoRoot, "build", "gitlab_fake_server"), [], {
    env: { PATH: process.env.PATH, GITLAB_FAKE_TOKEN: TOKEN, GITLAB_FAKE_PREFIX: PREFIX },
    stdio: ["pipe", "pipe", "inherit"],
  });
  const [port, control] = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", (l) => resolve(l.split(" ").map(Number)));
    child.on("exit", (code) => reject(new Error(`the GitLab fake exited with ${code}`)));
  });
  return { child, base: `http://127.0.0.1:${port}`, control: `http://127.0.0.1:${control}` };
}

async function seed(what, query, body = {}) {
  const res = await fetch(`${fake.control}/${what}?${query}`, { method: "POST", body: JSON.stringify(body) });
  return res.json();
}
const seen = async () => (await fetch(`${fake.control}/seen`)).json();
const sent = async (method, path) => (await seen()).filter((s) => s.method === method && s.target.split("?")[0] === `${PREFIX}/api/v4${path}`);
const stored = async (iid) => (await fetch(`${fake.control}/mr?project=7&iid=${iid}`)).json();

const invoke = (name, args) => invokeIn(page, name, args);

const until = (check, what, timeout = TIMEOUT) => waitUntil(check, what, { timeout });

const rail = () => page.getByRole("navigation", { name: "Tools" });
// Opens a tool afresh (by way of another), so that its panel reads the remotes and accounts again.
async function openTool(name) {
  await rail().getByRole("button", { name: "Commit", exact: true }).click();
  await rail().getByRole("button", { name, exact: true }).click();
}

const shoot = (name) => shootSizes(page, (w, h) => join(shots, `${name}-${w}x${h}.png`), { settle: 150 });

const panel = () => page.getByTestId("gitlab-mrs");
const rows = () => panel().locator("[data-mr]");
const iids = () => rows().evaluateAll((els) => els.map((e) => Number(e.dataset.mr)));
const detail = () => page.getByTestId("gitlab-mr-detail");
const stateTab = (name) => panel().getByRole("tab", { name });

useSession({
  home: async () => {
    fake = await startFake();
    base = `${fake.base}${PREFIX}`;
    const ci = { id: 501, status: "running" };
    await seed("mr", "project=7", {
      title: "Add the login form",
      description: "A form with a remember-me box.",
      source_branch: "feature/login",
      labels: ["frontend", "ux"],
      user_notes_count: 1,
      head_pipeline: ci,
      // Hours before now, whatever the day (the fake's own stamps are fixed), newest last.
      updated_at: hoursAgo(3),
    });
    await seed("mr", "project=7", { title: "Tidy the README", source_branch: "docs/readme", updated_at: hoursAgo(2) });
    await seed("mr", "project=7", { title: "Rework the parser", source_branch: "parser", has_conflicts: true, updated_at: hoursAgo(1) });
    await seed("mr", "project=7", { title: "Bump the version", state: "merged", merged_at: "2026-12-30T10:00:00.000Z" });
    await seed("mr", "project=7", { title: "Dropped idea", state: "closed" });
    await seed("note", "project=7&iid=1", { body: "Please add a test.", author: { id: 9, username: "rev", name: "Rita Reviewer" } });
    await seed("note", "project=7&iid=1", { body: "added 1 commit", system: true });
    const pipeline = await seed("pipeline", "project=7&mr=1", { id: 501, status: "running", ref: "feature/login" });
    await seed("job", `pipeline=${pipeline.id}`, { name: "build", stage: "build", status: "success", duration: 42.4 });
    await seed("job", `pipeline=${pipeline.id}`, { name: "unit tests", stage: "test", status: "running", duration: null });
  },
  prefix: "gitlab",
  name: "app",
  spec: () => ({
    commits: [{ files: { "README.md": "app\n" }, message: "first" }],
    branches: { "feature/signup": "HEAD" },
    head: "feature/signup",
    remotes: [{ name: "origin", url: `${base}/grp/sub/app.git` }],
  }),
  viewport: { width: 1440, height: 900 },
  timeout: TIMEOUT,
  opened: () => page.locator("[data-row]").first().waitFor({ timeout: TIMEOUT }),
  close: () => fake?.child.kill("SIGTERM"),
});

test("without a GitLab account the server is unknown, a public remote shows how to connect, and nothing is sent", async () => {
  await openTool("Pull Requests");
  await page.getByTestId("prs-empty").waitFor({ timeout: TIMEOUT });
  g("remote", "add", "upstream", "git@gitlab.com:grp/sub/app.git");
  await openTool("Pull Requests");
  await page.getByTestId("gitlab-setup-hint").waitFor({ timeout: TIMEOUT });
  assert.ok(await page.getByTestId("gitlab-setup-hint").getByRole("button", { name: "Settings → Profiles" }).isVisible());
  await shoot("gitlab-no-token");
  g("remote", "remove", "upstream");
  assert.deepEqual(await seen(), []);
});

test("with the self-hosted server's token the state tabs list their merge requests", async () => {
  const profiles = await invoke("get_profiles", {});
  await invoke("save_gitlab_token", { profileId: profiles[0].id, token: TOKEN, gitlabUsername: "tanuki", baseUrl: base });
  await openTool("Pull Requests");
  await until(async () => (await iids()).length === 3, "three open merge requests");
  assert.deepEqual(await iids(), [3, 2, 1]);
  assert.equal(await stateTab("Opened").getAttribute("aria-selected"), "true");
  assert.match(await panel().innerText(), /Connected to GitLab as\s+tanuki\s+· grp\/sub\/app/);
  const first = panel().locator('[data-mr="1"]');
  const text = async (l) => (await l.innerText()).replace(/\s+/g, " ").trim();
  assert.match(await text(first), /^!1 Add the login form Running feature\/login → main · Tan Uki · \d+h ago · 1 notes frontend ux$/);
  assert.match(await panel().locator('[data-mr="3"]').innerText(), /Conflicts/);
  await shoot("gitlab-list");

  await stateTab("Merged").click();
  await until(async () => JSON.stringify(await iids()) === "[4]", "the merged one");
  await stateTab("Closed").click();
  await until(async () => JSON.stringify(await iids()) === "[5]", "the closed one");
  await stateTab("Opened").click();
  await until(async () => (await iids()).length === 3, "the open ones again");

  const lookup = await sent("GET", "/projects/grp%2Fsub%2Fapp");
  assert.equal(lookup.length, 1);
  assert.equal(lookup[0].headers["private-token"], TOKEN);
  const lists = (await sent("GET", "/projects/7/merge_requests")).map((s) => s.target.replace(`${PREFIX}/api/v4`, ""));
  assert.deepEqual(
    lists.map((t) => new URL(t, "http://x").searchParams.get("state")),
    ["opened", "merged", "closed", "opened"],
  );
  assert.ok((await seen()).every((s) => s.headers["private-token"] === TOKEN));
});

test("one merge request shows its pipeline's jobs and its notes, and takes a new note", async () => {
  await panel().locator('[data-mr="1"]').click();
  await page.getByTestId("gitlab-jobs").waitFor({ timeout: TIMEOUT });
  const jobs = await page.getByTestId("gitlab-jobs").locator("[data-job]").allInnerTexts();
  assert.deepEqual(
    jobs.map((t) => t.replace(/\s+/g, " ").trim()),
    ["✓ Success build build 42s", "Running unit tests test"],
  );
  const notes = page.getByTestId("gitlab-notes");
  await notes.getByText("Notes (2)").waitFor();
  assert.match(await notes.locator("[data-note]").first().innerText(), /Rita Reviewer[\s\S]*Please add a test\./);
  assert.match(await detail().innerText(), /A form with a remember-me box\./);
  assert.match(await detail().innerText(), /frontend\s+ux/);
  assert.equal((await sent("GET", "/projects/7/pipelines/501/jobs")).length, 1);
  await shoot("gitlab-detail");

  await notes.getByLabel("New note").fill("  Added the test.  ");
  await notes.getByRole("button", { name: "Add note" }).click();
  await notes.getByText("Notes (3)").waitFor({ timeout: TIMEOUT });
  assert.equal(await notes.getByLabel("New note").inputValue(), "");
  const posted = await sent("POST", "/projects/7/merge_requests/1/notes");
  assert.equal(posted.length, 1);
  assert.deepEqual(JSON.parse(posted[0].body), { body: "Added the test." });
});

test("a merge squashed and left to the running pipeline sends both options", async () => {
  await detail().locator("#squash").check();
  await detail().locator("#mwps").check();
  await detail().getByRole("button", { name: "Merge", exact: true }).click();
  await panel().locator('[data-mr="1"]').waitFor({ timeout: TIMEOUT });
  const merges = await sent("PUT", "/projects/7/merge_requests/1/merge");
  assert.equal(merges.length, 1);
  // The server's version tells which flag it knows: this one is current.
  assert.equal((await sent("GET", "/metadata")).length, 1);
  // The head the page showed goes with it, so the merge never lands on one the user did not see.
  const mr = await stored(1);
  assert.deepEqual(JSON.parse(merges[0].body), { squash: true, auto_merge: true, sha: mr.sha });
  assert.match(mr.sha, /^[0-9a-f]{40}$/);
  assert.equal(mr.merge_when_pipeline_succeeds, true);
  assert.equal(mr.state, "opened");
  await page.getByText("MR !1 will be merged when the pipeline succeeds").first().waitFor({ timeout: TIMEOUT });
});

test("closing another takes it off the open list", async () => {
  await panel().locator('[data-mr="2"]').click();
  // closing asks first; Cancel sends nothing
  const ask = page.getByRole("dialog", { name: "Close merge request" });
  await detail().getByRole("button", { name: "Close merge request" }).click();
  await ask.getByRole("button", { name: "Cancel" }).click();
  await ask.waitFor({ state: "detached", timeout: TIMEOUT });
  assert.equal((await sent("PUT", "/projects/7/merge_requests/2")).length, 0, "no PUT before the answer");
  await detail().getByRole("button", { name: "Close merge request" }).click();
  await ask.getByRole("button", { name: "Close merge request" }).click();
  await until(async () => JSON.stringify((await iids()).sort()) === "[1,3]", "the closed one gone from the open list");
  const closes = await sent("PUT", "/projects/7/merge_requests/2");
  assert.equal(closes.length, 1);
  assert.deepEqual(JSON.parse(closes[0].body), { state_event: "close" });
  assert.equal((await stored(2)).state, "closed");
});

test("a merge request with conflicts cannot be merged from the panel", async () => {
  await panel().locator('[data-mr="3"]').click();
  await detail().getByText("This merge request has conflicts").waitFor({ timeout: TIMEOUT });
  await page.getByTestId("gitlab-notes").getByText("Notes (0)").waitFor();
  assert.equal(await detail().getByRole("button", { name: "Merge", exact: true }).isDisabled(), true);
  assert.equal(await page.getByTestId("gitlab-jobs").count(), 0);
  await shoot("gitlab-conflicts");
  await panel().getByRole("button", { name: "← Back" }).click();
  assert.equal((await sent("PUT", "/projects/7/merge_requests/3/merge")).length, 0);
});

test("a merge request created from the form joins the open list", async () => {
  await panel().getByRole("button", { name: "New merge request" }).click();
  const dialog = page.getByRole("dialog", { name: "Create merge request" });
  await valueComes(dialog.getByLabel("Source branch", { exact: true }), "feature/signup");
  await valueComes(dialog.getByLabel("Target branch", { exact: true }), "main");
  const create = dialog.getByRole("button", { name: "Create merge request" });
  assert.equal(await create.isDisabled(), true);
  await dialog.getByLabel("Target branch", { exact: true }).selectOption("feature/signup");
  await dialog.getByLabel("Title").fill("Sign-up page");
  assert.equal(await create.isDisabled(), true);
  await dialog.getByLabel("Target branch", { exact: true }).selectOption("main");
  await dialog.getByPlaceholder("Describe the changes...").fill("  The sign-up form.\n");
  await dialog.locator("#createRemoveSource").check();
  await shoot("gitlab-create");
  await dialog.getByLabel("Title").press("Enter");
  await dialog.waitFor({ state: "detached", timeout: TIMEOUT });
  await until(async () => (await iids()).includes(6), "the new merge request listed");
  const posts = await sent("POST", "/projects/7/merge_requests");
  assert.equal(posts.length, 1);
  assert.deepEqual(JSON.parse(posts[0].body), {
    source_branch: "feature/signup",
    target_branch: "main",
    title: "Sign-up page",
    description: "The sign-up form.",
    remove_source_branch: true,
    squash: false,
  });
  await page.getByText("MR !6 created").first().waitFor({ timeout: TIMEOUT });
});

test("disconnecting removes the token from the keyring and brings the hint back", async () => {
  const entries = () => {
    const r = spawnSync("secret-tool", ["search", "--all", "service", "sarovel-int-gitlab"], { encoding: "utf8" });
    return r.stdout + r.stderr;
  };
  assert.match(entries(), new RegExp(TOKEN));
  await panel().getByRole("button", { name: "Disconnect" }).click();
  await page.getByTestId("gitlab-setup-hint").waitFor({ timeout: TIMEOUT });
  assert.doesNotMatch(entries(), /sarovel-int-gitlab/);
});
