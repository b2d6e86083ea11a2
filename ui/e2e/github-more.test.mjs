// The GitHub panels' choices against the real binary, our GitHub fake and the fake language-model
// provider, all on 127.0.0.1: a pull request from a chosen head into a chosen base with the
// repository's template, the assistant's description, the review scan before a new pull
// request, every kind of CI badge, and an issue branch named by a template of the user's own.
import { test } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { git, buildRepo, addCommit, tempDir, waitUntil, shootSizes, invokeIn, valueComes } from "./harness.mjs";
import { startGithubFake } from "./githubFake.mjs";
import { startFakeAi } from "./fakeAi.mjs";
import { useSession, page, repo, env, g, shots, openToolAfresh } from "./session.mjs";

const TIMEOUT = 30000;
const TOKEN = "ghp_E2eGithubMore7731";
const TEMPLATE = "## What changes\n\n## How it was tested\n";

let github;
let ai;

const commit = (file, content, message) => addCommit(repo, { files: { [file]: content }, message }, env);

const invoke = (name, args) => invokeIn(page, name, args);

const until = (check, what, timeout = TIMEOUT) => waitUntil(check, what, { timeout });

const openTool = (name) => openToolAfresh(page, name);

const shoot = (name) => shootSizes(page, (w, h) => join(shots, `${name}-${w}x${h}.png`), { settle: 150 });

// main with the template, develop a step ahead, a topic branch with a debug line and a to-do,
// and the current branch on its own.
function buildFixture() {
  return buildRepo(join(tempDir("sarovel-github-more-"), "app"), {
    commits: [
      { files: { "README.md": "app\n", ".github/pull_request_template.md": TEMPLATE }, message: "first" },
      { branch: "develop", files: { "dev.txt": "dev\n" }, message: "develop work" },
      { branch: "feature/search", files: { "search.js": "export function search(q) {\n  console.log(q);\n  // TODO: rank the hits\n  return [];\n}\n" }, message: "Add the search" },
      { branch: "feature/other", from: "main", files: { "notes.txt": "notes\n" }, message: "Extra notes" },
      { branch: "feature/other", files: { "other.txt": "other\n" }, message: "Other work" },
    ],
    remotes: [{ name: "origin", url: "https://github.com/acme/app.git" }],
  }, env).dir;
}

useSession({
  home: async () => {
    github = await startGithubFake(TOKEN);
    ai = await startFakeAi();
    process.env.SAROVEL_GITHUB_BASE_URL = github.base;
  },
  fixture: () => buildFixture(),
  viewport: { width: 1440, height: 900 },
  timeout: TIMEOUT,
  opened: async () => {
    await page.locator("[data-row]").first().waitFor({ timeout: TIMEOUT });
    const profiles = await invoke("get_profiles", {});
    await invoke("save_github_token", { profileId: profiles[0].id, token: TOKEN, githubUsername: "octo" });
    await invoke("save_ai_settings", {
      input: { provider: "openai_compatible", endpoint_url: ai.base, model: "fake-model", max_diff_length: 20000, language: "en" },
    });
  },
  close: async () => {
    github?.child.kill("SIGTERM");
    await ai?.stop();
  },
});

test("a pull request goes from a chosen head into a chosen base with the repository's template", async () => {
  await openTool("Pull Requests");
  await page.getByTestId("pr-item").first().waitFor({ timeout: TIMEOUT });
  await page.getByTestId("github-prs").getByRole("button", { name: "New" }).click();
  const dialog = page.getByRole("dialog", { name: "New pull request" });
  // the defaults: the current branch into main, titled and described by its own commits only
  await valueComes(dialog.getByLabel("Head branch"), "feature/other");
  await valueComes(dialog.getByLabel("Base branch"), "main");
  await until(async () => (await dialog.getByLabel("Title").inputValue()) === "Other work", "the title from the branch's commit");
  assert.equal(await dialog.getByLabel("Description").inputValue(), "- Other work\n- Extra notes");
  const heads = await dialog.getByLabel("Head branch").locator("option").allInnerTexts();
  assert.deepEqual(heads, ["Select branch...", "develop", "feature/other", "feature/search", "main"]);

  await dialog.getByLabel("Head branch").selectOption("feature/search");
  await dialog.getByLabel("Base branch").selectOption("develop");
  await dialog.getByLabel("Title").fill("Search the notes");
  await dialog.getByLabel("Template").selectOption(".github/pull_request_template.md");
  assert.equal(await dialog.getByLabel("Description").inputValue(), TEMPLATE);
  await dialog.getByLabel("Create as draft pull request").check();
  await shoot("github-more-pr-create");
  await dialog.getByRole("button", { name: "Create pull request" }).click();
  await dialog.waitFor({ state: "detached", timeout: TIMEOUT });
  const post = (await github.seen()).find((s) => s.method === "POST" && s.path === "/repos/acme/app/pulls");
  assert.deepEqual(JSON.parse(post.body), {
    title: "Search the notes",
    head: "feature/search",
    base: "develop",
    body: TEMPLATE.trim(),
    draft: true,
  });
  await until(async () => (await page.getByTestId("pr-item").first().getAttribute("data-number")) === "5", "the new pull request first");
});

test("the assistant writes the description of the chosen branches", async () => {
  await page.getByTestId("github-prs").getByRole("button", { name: "New" }).click();
  const dialog = page.getByRole("dialog", { name: "New pull request" });
  const button = dialog.getByRole("button", { name: "Write description with AI" });
  await dialog.getByLabel("Head branch").selectOption("");
  assert.equal(await button.count(), 0, "no button without both branches");
  await dialog.getByLabel("Head branch").selectOption("feature/search");
  await dialog.getByLabel("Base branch").selectOption("feature/search");
  assert.equal(await button.count(), 0, "no button for one branch into itself");
  const posts = async () => (await github.seen()).filter((s) => s.method === "POST").length;
  const before = await posts();
  await dialog.getByRole("button", { name: "Create pull request" }).click();
  assert.equal(await dialog.getByRole("alert").innerText(), "The head and base branches must differ");
  assert.equal(await posts(), before);
  await dialog.getByLabel("Base branch").selectOption("develop");
  await ai.reply("Adds a search over the notes.");
  await button.click();
  await until(async () => (await dialog.getByLabel("Description").inputValue()) === "Adds a search over the notes.", "the written description");
  const prompt = JSON.parse((await ai.requests()).at(-1).body).messages[0].content;
  assert.match(prompt, /Add the search/);
  assert.doesNotMatch(prompt, /develop work/);
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await dialog.waitFor({ state: "detached", timeout: TIMEOUT });
});

test("the review scan looks at the current branch and leads on to a new pull request", async () => {
  g("checkout", "-q", "feature/search");
  await page.getByRole("button", { name: "Refresh" }).first().click();
  const shield = page.getByTestId("github-prs").getByRole("button", { name: "Review scan" });
  await until(async () => /Scan feature\/search before a pull request into main/.test((await shield.getAttribute("data-tooltip").catch(() => "")) ?? ""), "the branches read");
  await shield.click();
  const scan = page.getByRole("dialog", { name: "Pull request review scan" });
  await until(async () => (await scan.getByTestId("scan-issue").count()) === 2, "two findings");
  const found = (await scan.getByTestId("scan-issue").allInnerTexts()).join("\n");
  assert.match(found, /search\.js\s+L2/);
  assert.match(found, /search\.js\s+L3/);
  // grouped by category, debug statements first
  assert.deepEqual(await scan.getByTestId("scan-category").evaluateAll((els) => els.map((e) => e.dataset.category)), ["debug", "todo"]);
  await scan.getByRole("button", { name: /Debug Statements/ }).click();
  assert.equal(await scan.getByTestId("scan-issue").count(), 1, "a collapsed category hides its findings");
  await scan.getByRole("button", { name: /Debug Statements/ }).click();
  await shoot("github-more-scan");
  await scan.getByRole("button", { name: "Continue" }).click();
  const dialog = page.getByRole("dialog", { name: "New pull request" });
  await dialog.waitFor({ timeout: TIMEOUT });
  await valueComes(dialog.getByLabel("Head branch"), "feature/search");
  await dialog.getByRole("button", { name: "Cancel" }).click();
});

test("every kind of CI state has its badge", async () => {
  await page.locator('[data-testid=pr-item][data-number="2"]').click();
  const detail = page.getByTestId("pr-detail");
  await until(async () => (await detail.getByTestId("pr-check").count()) === 5, "the five checks");
  const badges = await detail.getByTestId("pr-check").evaluateAll((rows) =>
    rows.map((r) => {
      const b = r.querySelector("[data-testid=ci-badge]");
      return [r.querySelector("span:not([data-testid])").innerText, b.getAttribute("aria-label"), b.dataset.tone];
    }),
  );
  assert.deepEqual(badges, [
    ["docs", "Skipped", "success"],
    ["deploy", "Cancelled", "cancelled"],
    ["e2e", "Timed out", "failure"],
    ["audit", "neutral", "neutral"],
    ["bench", "Queued", "pending"],
  ]);
  await shoot("github-more-ci");
  await detail.getByRole("button", { name: "← Back" }).click();
});

test("an issue branch is named by a template of the user's own and made from a chosen source", async () => {
  await openTool("Issues");
  // The issues tool asks once per repository which tracker holds its issues.
  await page.getByTestId("issue-tracker-picker").locator('[data-tracker-card="github"]').click();
  await page.locator('[data-testid=issue-item][data-number="4"]').click();
  const detail = page.getByTestId("issue-detail");
  await detail.getByRole("button", { name: "Create branch" }).click();
  const dialog = page.getByRole("dialog", { name: "Create Branch for #4" });
  await valueComes(dialog.getByLabel("Branch name"), "feature/4-crash-on-start");
  await valueComes(dialog.getByLabel("Source branch"), "feature/search");

  await dialog.getByRole("button", { name: "New template" }).click();
  await dialog.getByLabel("Template name").fill("Bug fix");
  await dialog.getByLabel("Template pattern").fill("bugfix/{type}/{id}-{slug}");
  await dialog.getByText("bugfix/issue/4-crash-on-start").waitFor({ timeout: TIMEOUT });
  await shoot("github-more-issue-branch");
  await dialog.getByRole("button", { name: "Save template" }).click();
  await until(async () => (await dialog.getByLabel("Branch name").inputValue()) === "bugfix/issue/4-crash-on-start", "the new template chosen");
  const stored = await invoke("get_branch_templates", {});
  assert.deepEqual(
    stored.map((t) => [t.name, t.pattern]),
    [["Bug fix", "bugfix/{type}/{id}-{slug}"]],
  );

  // choosing the default and back re-expands the name
  await dialog.getByLabel("Template", { exact: true }).selectOption({ index: 0 });
  assert.equal(await dialog.getByLabel("Branch name").inputValue(), "feature/4-crash-on-start");
  await dialog.getByLabel("Template", { exact: true }).selectOption({ label: "Bug fix (bugfix/{type}/{id}-{slug})" });
  await dialog.getByLabel("Source branch").selectOption("develop");
  await dialog.getByRole("button", { name: "Create branch" }).click();
  await dialog.waitFor({ state: "detached", timeout: TIMEOUT });
  // made from a source, the new branch is also checked out
  assert.equal(g("branch", "--list", "bugfix/issue/4-crash-on-start"), "* bugfix/issue/4-crash-on-start");
  assert.equal(g("rev-parse", "bugfix/issue/4-crash-on-start"), g("rev-parse", "develop"));

  // the stored template can be removed again; the default takes its place
  await detail.getByRole("button", { name: "Create branch" }).click();
  await dialog.getByLabel("Template", { exact: true }).selectOption({ label: "Bug fix (bugfix/{type}/{id}-{slug})" });
  await dialog.getByRole("button", { name: "Delete template" }).click();
  await until(async () => (await dialog.getByLabel("Template", { exact: true }).locator("option").count()) === 1, "the template gone");
  assert.equal(await dialog.getByLabel("Branch name").inputValue(), "feature/4-crash-on-start");
  assert.deepEqual(await invoke("get_branch_templates", {}), []);
  await dialog.getByRole("button", { name: "Cancel" }).click();

  // choosing the issue again selects its branch, and so the branch's commit in the graph
  const details = page.getByTestId("commit-details");
  await page.locator("[data-row]").filter({ hasText: "Other work" }).first().click();
  await until(async () => (await details.innerText().catch(() => "")).startsWith("Other work"), "another commit selected");
  await page.locator('[data-testid=issue-item][data-number="4"]').click();
  await until(async () => (await details.innerText().catch(() => "")).startsWith("develop work"), "the issue branch's commit selected");
});

test("a failed scan is retried; a clean scan says so and its Create PR leads on to a new pull request", async () => {
  await openTool("Pull Requests");
  g("checkout", "-q", "-b", "feature/clean", "main");
  commit("clean.txt", "nothing to see\n", "Add a clean file");
  await page.getByRole("button", { name: "Refresh" }).first().click();
  const shield = page.getByTestId("github-prs").getByRole("button", { name: "Review scan" });
  await until(async () => /Scan feature\/clean before/.test((await shield.getAttribute("data-tooltip").catch(() => "")) ?? ""), "the branches read");
  // a target git cannot read makes the scan fail; once it reads again, a retry scans
  const mainRef = join(repo, ".git", "refs", "heads", "main");
  const mainSha = g("rev-parse", "main");
  writeFileSync(mainRef, "0123456789abcdef0123456789abcdef01234567\n");
  await shield.click();
  const scan = page.getByRole("dialog", { name: "Pull request review scan" });
  await scan.getByRole("alert").waitFor({ timeout: TIMEOUT });
  assert.equal(await scan.getByRole("button", { name: "Create PR" }).count(), 0);
  writeFileSync(mainRef, `${mainSha}\n`);
  assert.equal(g("rev-parse", "main"), mainSha);
  await scan.getByRole("button", { name: "Retry" }).click();
  await scan.getByTestId("scan-clean").waitFor({ timeout: TIMEOUT });
  assert.match(await scan.getByTestId("scan-clean").innerText(), /No issues found/);
  await shoot("github-more-scan-clean");
  await scan.getByRole("button", { name: "Create PR" }).click();
  const dialog = page.getByRole("dialog", { name: "New pull request" });
  await dialog.waitFor({ timeout: TIMEOUT });
  await valueComes(dialog.getByLabel("Head branch"), "feature/clean");
  await dialog.getByRole("button", { name: "Cancel" }).click();
  g("checkout", "-q", "feature/search");
  await page.getByRole("button", { name: "Refresh" }).first().click();
});
