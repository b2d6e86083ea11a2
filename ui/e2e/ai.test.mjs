// The assistant against the real binary and the fake provider on 127.0.0.1: the AI settings tab
// with a saved key in the keyring, the themes, a generated commit message, the working tree split
// into commits, a commit explained, and a branch's storyline and squash plan. Run inside
// scripts/with-keyring so the key reaches a real keyring.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { writeFileSync, rmSync } from "node:fs";
import { join } from "node:path";
import { buildRepo, tempDir, waitUntil } from "./harness.mjs";
import { startFakeAi } from "./fakeAi.mjs";
import { useSession, page, repo, env, server, g, shots } from "./session.mjs";

const TIMEOUT = 30000;
const KEY = "sk-e2e-7c41d0";

let fake;

const until = (check, what, timeout = TIMEOUT) => waitUntil(check, what, { timeout, page });

async function shot(name) {
  for (const [w, h] of [
    [1000, 600],
    [1440, 900],
  ]) {
    await page.setViewportSize({ width: w, height: h });
    await page.screenshot({ path: join(shots, `ai-${name}-${w}.png`) });
  }
  await page.setViewportSize({ width: 1400, height: 900 });
}

const lastPrompt = async () => {
  const reqs = await fake.requests();
  const body = JSON.parse(reqs.at(-1).body);
  return { request: reqs.at(-1), prompt: body.messages[0].content, body };
};
const rail = (name) => page.getByRole("navigation", { name: "Tools" }).getByRole("button", { name });
const row = (message) => page.locator("[data-row]").filter({ hasText: message }).first();

// main pushed to a bare remote, two unpushed commits on top, and a topic branch of its own.
function buildFixture(work) {
  return buildRepo(join(work, "assist"), {
    commits: [
      { id: "base", files: { "a.txt": "a\n" }, message: "base" },
      { files: { "b.txt": "b\n" }, message: "wip one" },
      { files: { "c.txt": "c\n" }, message: "wip two" },
      { branch: "topic", files: { "t.txt": "t\n" }, message: "topic work" },
    ],
    head: "main",
    remotes: [{ name: "origin", bare: true, path: join(work, "remote.git"), push: { main: "base" }, upstreams: ["main"] }],
  }, env).dir;
}

useSession({
  home: async () => {
    fake = await startFakeAi();
  },
  fixture: () => buildFixture(tempDir("sarovel-ai-")),
  viewport: { width: 1400, height: 900 },
  timeout: TIMEOUT,
  opened: () => row("wip two").waitFor({ timeout: TIMEOUT }),
  close: () => fake?.stop(),
});

test("the AI tab tests an OpenAI-compatible server at the fake and saves its key in the keyring", async () => {
  await rail("Settings").click();
  await page.getByRole("button", { name: "AI", exact: true }).click();
  const form = page.getByTestId("ai-settings");
  await form.getByLabel("Provider").selectOption("openai_compatible");
  assert.equal(await form.getByLabel("Model").inputValue(), "default");
  await form.getByLabel("Endpoint URL").fill(fake.base);
  await form.getByLabel("Model").fill("fake-model");
  await form.getByLabel(/API key/).fill(KEY);
  await form.getByRole("button", { name: "Test connection" }).click();
  const result = form.getByTestId("ai-test-result");
  await result.waitFor({ timeout: TIMEOUT });
  assert.equal(await result.innerText(), "Connection successful with the server. Model: fake-model");
  const test = (await fake.requests()).at(-1);
  assert.equal(test.path, "/v1/models");
  assert.equal(test.headers.authorization, `Bearer ${KEY}`);
  await shot("settings");
  await form.getByRole("button", { name: "Save" }).click();
  await form.getByRole("status").filter({ hasText: "Settings saved" }).waitFor({ timeout: TIMEOUT });
  assert.equal(await form.getByLabel(/API key/).inputValue(), "");
  assert.match(await form.getByLabel(/API key/).getAttribute("placeholder"), /A key is stored/);
  const stored = execFileSync("secret-tool", ["lookup", "service", "sarovel-ai", "account", "ai-api-key"], { encoding: "utf8" });
  assert.equal(stored, KEY);
});

test("OpenRouter's connection test asks for the key's record beside its chat completions", async () => {
  const form = page.getByTestId("ai-settings");
  await form.getByLabel("Provider").selectOption("openrouter");
  // The page's own default base, moved onto the fake: the path under it is what the service has.
  const base = new URL(await form.getByLabel("Endpoint URL").inputValue());
  assert.equal(base.origin, "https://openrouter.ai");
  await form.getByLabel("Endpoint URL").fill(fake.base + base.pathname);
  await form.getByLabel(/API key/).fill("sk-or-v1-e2e");
  await form.getByRole("button", { name: "Test connection" }).click();
  const result = form.getByTestId("ai-test-result");
  await until(async () => (await result.innerText()).startsWith("Connection successful with OpenRouter"), "the OpenRouter result");
  const check = (await fake.requests()).at(-1);
  assert.equal(check.method, "GET");
  assert.equal(check.path, "/api/v1/key");
  assert.equal(check.headers.authorization, "Bearer sk-or-v1-e2e");
  // Left unsaved: the features below use the saved OpenAI-compatible server.
  await form.getByLabel("Provider").selectOption("openai_compatible");
});

test("a change made while the stored settings are still on their way is kept", async () => {
  // The stored settings (the OpenAI-compatible server saved above) answer only after the user
  // has chosen another provider and typed a model.
  await page.getByRole("button", { name: "Back" }).click();
  let release;
  const gate = new Promise((r) => (release = r));
  const pattern = "**/ipc/get_ai_settings";
  let held = false;
  const handler = async (route) => {
    if (held) return route.fallback();
    held = true;
    await gate;
    return route.continue();
  };
  await page.route(pattern, handler);
  try {
    await page.getByRole("button", { name: "AI", exact: true }).click();
    const form = page.getByTestId("ai-settings");
    await waitUntil(async () => held, "the stored settings asked for");
    await form.getByLabel("Provider").selectOption("openrouter");
    await form.getByLabel("Model").fill("held-model");
    const answered = page.waitForResponse(pattern);
    release();
    await answered;
    // two frames for the answer to reach the form
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    assert.equal(await form.getByLabel("Provider").inputValue(), "openrouter");
    assert.equal(await form.getByLabel("Model").inputValue(), "held-model");
    // Left unsaved, as above.
    await form.getByLabel("Provider").selectOption("openai_compatible");
  } finally {
    release();
    await page.unroute(pattern, handler);
  }
});

test("One Dark sets the colour variables of the page", async () => {
  await page.getByRole("button", { name: "Back" }).click();
  await page.getByRole("button", { name: "Appearance" }).click();
  await page.getByRole("radio", { name: /One Dark/ }).click();
  const bg = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue("--bg-primary").trim());
  assert.equal(bg, "#282c34");
  await shot("appearance");
  await page.getByRole("radio", { name: /^Dark/ }).click();
  await page.getByRole("button", { name: "Close settings" }).click();
});

test("the commit area writes a message from the staged diff", async () => {
  writeFileSync(join(repo, "a.txt"), "a\nmore\n");
  g("add", "a.txt");
  await rail("Commit").click();
  const button = page.getByRole("button", { name: "AI Message" });
  await until(async () => (await button.count()) > 0 && (await button.isEnabled()), "the AI button");
  await fake.reply("feat(a): add more\n\nThe file needed another line.");
  await button.click();
  await until(async () => (await page.getByPlaceholder("Summary").inputValue()) === "feat(a): add more", "the message");
  assert.equal(await page.getByPlaceholder("Description").inputValue(), "The file needed another line.");
  const { request, prompt, body } = await lastPrompt();
  assert.equal(request.path, "/v1/chat/completions");
  assert.equal(request.headers.authorization, `Bearer ${KEY}`);
  assert.equal(body.max_tokens, 512);
  assert.match(prompt, /\+more\n/);
  g("reset", "-q");
  g("checkout", "--", "a.txt");
});

test("the working tree is split into commits, edited and made", async () => {
  for (const f of ["d1.txt", "d2.txt", "d3.txt", "d4.txt"]) writeFileSync(join(repo, f), `${f}\n`);
  g("add", "d1.txt");
  await fake.reply(
    "```json\n" +
      JSON.stringify([
        { message: "feat: one", description: "first", files: ["d1.txt", "invented.txt"] },
        { message: "feat: two", description: "second", files: ["d2.txt"] },
        { message: "feat: three", description: "third", files: ["d3.txt", "d4.txt"] },
      ]) +
      "\n```",
  );
  // The page shows the new files first (the status refreshed after the writes), so no refresh
  // still under way changes the changes panel while the dialog is open.
  await until(
    async () =>
      (await page.getByTestId("list-staged").locator('[data-path="d1.txt"]').count()) === 1 &&
      (await page.getByTestId("list-unstaged").locator('[data-path="d4.txt"]').count()) === 1,
    "the new files in the changes panel",
  );
  const group = page.getByRole("button", { name: "Group Changes" });
  await until(async () => (await group.count()) > 0, "the group button");
  await group.click();
  const dialog = page.getByRole("dialog", { name: "Group changes into commits" });
  await until(async () => (await dialog.getByTestId("change-group").count()) === 3, "three groups");
  assert.equal((await dialog.innerText()).includes("invented.txt"), false);
  await shot("grouping");
  await dialog.getByRole("button", { name: "Delete group 2" }).click();
  await dialog.getByRole("button", { name: "Move d4.txt up" }).click();
  await dialog.getByLabel("Message of group 2").fill("feat: three edited");
  await dialog.getByRole("button", { name: /^Make 2 commits$/ }).click();
  await until(async () => /Made 2 commits/.test(await dialog.innerText()) || /could not|Error/.test(await dialog.innerText()), "the commits");
  assert.match(await dialog.innerText(), /Made 2 commits: [0-9a-f]{7}, [0-9a-f]{7}/);
  await dialog.getByRole("button", { name: "Done" }).click();
  assert.equal(
    g("log", "--format=%s", "--name-only", "-2"),
    "feat: three edited\n\nd3.txt\nfeat: one\n\nd1.txt\nd2.txt\nd4.txt",
  );
  assert.equal(g("status", "--porcelain"), "");
});

// A commit-msg hook that refuses one group's message refuses the whole split, as it refuses that
// `git commit`: no commit is made and every change stays where it was.
test("a split whose second commit the commit-msg hook refuses makes no commit", async () => {
  const hook = join(repo, ".git", "hooks", "commit-msg");
  writeFileSync(hook, "#!/bin/sh\ngrep -q 'refused' \"$1\" && { echo 'not this one'; exit 1; }\nexit 0\n", { mode: 0o755 });
  for (const f of ["h1.txt", "h2.txt"]) writeFileSync(join(repo, f), `${f}\n`);
  const head = g("rev-parse", "HEAD");
  const status = g("status", "--porcelain");
  await fake.reply(
    JSON.stringify([
      { message: "feat: fine", description: "", files: ["h1.txt"] },
      { message: "feat: refused", description: "", files: ["h2.txt"] },
    ]),
  );
  await page.getByRole("button", { name: "Group Changes" }).click();
  const dialog = page.getByRole("dialog", { name: "Group changes into commits" });
  await until(async () => (await dialog.getByTestId("change-group").count()) === 2, "two groups");
  await dialog.getByRole("button", { name: /^Make 2 commits$/ }).click();
  await until(async () => /hook refused/.test(await dialog.innerText()), "the refusal");
  assert.match(await dialog.innerText(), /group 2 \(feat: refused\): The commit-msg hook refused the commit:\s+not this one\. Nothing was changed\./);
  assert.equal(g("rev-parse", "HEAD"), head);
  assert.equal(g("status", "--porcelain"), status);
  await dialog.getByRole("button", { name: "Close" }).click();
  rmSync(hook);
  for (const f of ["h1.txt", "h2.txt"]) rmSync(join(repo, f));
});

test("a commit is explained", async () => {
  await rail("Commit").click();
  await row("wip one").click();
  await fake.reply("It adds the file b.");
  await page.getByRole("button", { name: "Explain with AI" }).click();
  await page.getByTestId("commit-explanation").getByText("It adds the file b.").waitFor({ timeout: TIMEOUT });
  const { prompt, body } = await lastPrompt();
  assert.equal(body.max_tokens, 1024);
  assert.match(prompt, /Commit message:\nwip one\n/);
  await shot("explain");
});

test("the branch menu tells a branch's storyline and plans a squash", async () => {
  await fake.reply("## Topic\nIt adds t.");
  await row("topic work").locator('[data-tooltip^="topic"]').first().click({ button: "right" });
  await page.getByRole("menu").getByRole("menuitem", { name: "View storyline" }).click();
  const story = page.getByRole("dialog", { name: "Branch storyline" });
  await story.getByTestId("storyline-text").waitFor({ timeout: TIMEOUT });
  assert.equal(await story.getByTestId("storyline-text").innerText(), "## Topic\nIt adds t.");
  assert.match((await lastPrompt()).prompt, /Branch: `topic` \(compared to `main`\)/);
  await shot("storyline");
  await story.getByRole("button", { name: "Close" }).click();

  // the two wip commits and the two made from the split above
  const outgoing = g("rev-list", "--reverse", "origin/main..main").split("\n");
  assert.equal(outgoing.length, 4);
  await fake.reply(
    JSON.stringify([
      { action: "squash", message: "feat: b and c", description: "both wip", commit_oids: outgoing.slice(0, 2).map((o) => o.slice(0, 7)) },
      { action: "keep", message: "feat: split", description: "", commit_oids: outgoing.slice(2) },
    ]),
  );
  await row("feat: three edited").locator('[data-tooltip^="main"]').first().click({ button: "right" });
  await page.getByRole("menu").getByRole("menuitem", { name: "Plan a squash" }).click();
  const plan = page.getByRole("dialog", { name: "Squash plan" });
  await until(async () => (await plan.getByTestId("squash-group").count()) > 0 || (await plan.getByRole("alert").count()) > 0, "the plan");
  assert.equal(await plan.getByRole("alert").count(), 0, await plan.innerText());
  assert.match(await plan.innerText(), /4 commits on the branch become 3 commits/);
  assert.equal(await plan.getByLabel("Message of group 1").inputValue(), "feat: b and c");
  assert.match((await lastPrompt()).prompt, /Commits on the branch \(oldest first\):\n- [0-9a-f]{7} wip one \| Sarovel Test \| files: b.txt\n- [0-9a-f]{7} wip two/);
  await shot("squash");
  await plan.getByRole("button", { name: "Cancel" }).click();

  // The push dialog offers the same plan for its unpushed commits.
  await page.getByRole("button", { name: /Push$/ }).first().click();
  await page.getByRole("button", { name: "Clean up history with AI" }).click({ timeout: TIMEOUT });
  await plan.getByTestId("squash-group").first().waitFor({ timeout: TIMEOUT });
  await plan.getByRole("button", { name: "Cancel" }).click();
});

test("an applied squash plan rewrites the branch with the plan's messages", async () => {
  const outgoing = g("rev-list", "--reverse", "origin/main..main").split("\n");
  assert.equal(outgoing.length, 4);
  const tree = g("rev-parse", "main^{tree}");
  await fake.reply(
    JSON.stringify([
      { action: "squash", message: "feat: b and c", description: "", commit_oids: outgoing.slice(0, 2) },
      { action: "keep", message: "feat: split one", description: "", commit_oids: [outgoing[2]] },
      { action: "fixup", message: "feat: three, its own", description: "", commit_oids: [outgoing[3]] },
    ]),
  );
  await row("feat: three edited").locator('[data-tooltip^="main"]').first().click({ button: "right" });
  await page.getByRole("menu").getByRole("menuitem", { name: "Plan a squash" }).click();
  const plan = page.getByRole("dialog", { name: "Squash plan" });
  await plan.getByTestId("squash-group").first().waitFor({ timeout: TIMEOUT });
  await plan.getByLabel("Message of group 1").fill("feat: b and c, edited in the page");
  await plan.getByRole("button", { name: "Apply Squash Plan" }).click();
  await until(async () => (await plan.getByRole("status").count()) > 0 || (await plan.getByRole("alert").count()) > 0, "the rebase");
  assert.equal(await plan.getByRole("alert").count(), 0, await plan.innerText());
  assert.match(await plan.getByRole("status").innerText(), /4 commits consolidated into 3/);
  await shot("squash-applied");
  assert.equal(g("log", "--graph", "--format=%s", "origin/main..main"), "* feat: three, its own\n* feat: split one\n* feat: b and c, edited in the page");
  assert.equal(g("rev-parse", "main^{tree}"), tree, "the same files in the end");
  assert.equal(g("rev-parse", "main~3"), g("rev-parse", "origin/main"));
  assert.equal(g("symbolic-ref", "HEAD"), "refs/heads/main");
  assert.equal(g("status", "--porcelain"), "");
  await plan.getByRole("button", { name: "Done" }).click();
  await row("feat: b and c, edited in the page").waitFor({ timeout: TIMEOUT });
});

// A split that commits every change leaves a clean tree behind the dialog. The dialog keeps its
// result until the user closes it, and a later change in the tree opens nothing and sends
// nothing: the fake's record holds the one request of the user's click.
test("a split that commits everything keeps its result, and the next change asks the assistant nothing", async () => {
  if (!(await page.getByRole("complementary", { name: "Commit" }).count())) await rail("Commit").click();
  writeFileSync(join(repo, "all1.txt"), "all one\n");
  writeFileSync(join(repo, "all2.txt"), "all two\n");
  await fake.reset();
  await fake.reply(
    JSON.stringify([
      { message: "feat: all one", description: "", files: ["all1.txt"] },
      { message: "feat: all two", description: "", files: ["all2.txt"] },
    ]),
  );
  await until(async () => (await page.getByTestId("list-unstaged").locator('[data-path="all2.txt"]').count()) === 1, "the new files in the changes panel");
  await page.getByRole("button", { name: "Group Changes" }).click();
  const dialog = page.getByRole("dialog", { name: "Group changes into commits" });
  await until(async () => (await dialog.getByTestId("change-group").count()) === 2, "two groups");
  await dialog.getByRole("button", { name: /^Make 2 commits$/ }).click();
  await until(async () => /Made 2 commits/.test(await dialog.innerText()), "the commits");
  assert.equal(g("status", "--porcelain"), "");
  // the panel behind has seen the clean tree; the result is still there
  await page.getByTestId("staging-clean").waitFor({ timeout: TIMEOUT });
  assert.match(await dialog.innerText(), /Made 2 commits: [0-9a-f]{7}, [0-9a-f]{7}/);
  assert.equal((await fake.requests()).length, 1);

  await dialog.getByRole("button", { name: "Done" }).click();
  await until(async () => (await dialog.count()) === 0, "the dialog closed");
  writeFileSync(join(repo, "later.txt"), "later\n");
  await until(async () => (await page.getByTestId("list-unstaged").locator('[data-path="later.txt"]').count()) === 1, "the later change in the panel");
  assert.equal(await dialog.count(), 0, "the dialog does not come back by itself");
  assert.equal((await fake.requests()).length, 1, "no request without a click");
  assert.equal(g("log", "-2", "--format=%s"), "feat: all two\nfeat: all one");
  rmSync(join(repo, "later.txt"));
});
