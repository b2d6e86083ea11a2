// Merging from the page on a machine where git knows nobody (no ~/.gitconfig, no user.name
// anywhere): a clean merge and a conflicted one, resolved and finished with "Commit Merge", are
// written as the profile and titled as git titles them; each checked with git afterwards.
import { test } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync, readFileSync, existsSync, rmSync } from "node:fs";
import { join } from "node:path";
import { git, tempDir, waitUntil } from "./harness.mjs";
import { useSession, page, repo, env, server, g, shots } from "./session.mjs";

const TIMEOUT = 30000;
const PROFILE = { name: "Work", user: "Wren Worker", email: "wren@example.com" };

const until = (check, what, timeout = TIMEOUT) => waitUntil(check, what, { timeout, page });

const row = (message) => page.locator("[data-row]").filter({ hasText: message }).first();
const panel = () => page.getByTestId("staging-panel");

async function mergeFromBranchMenu(message, branch) {
  await row(message).locator(`[data-tooltip^="${branch}"]`).first().click({ button: "right" });
  const menu = page.getByTestId("branch-menu");
  await menu.waitFor({ timeout: TIMEOUT });
  await menu.getByRole("menuitem", { name: "Merge into main", exact: false }).first().click();
  await menu.getByRole("menu", { name: "Merge into main" }).getByRole("menuitem").filter({ hasText: branch }).first().click();
  const dialog = page.getByRole("dialog", { name: "Merge preview" });
  const confirm = dialog.getByRole("button", { name: /^Merge( anyway|$)/ });
  await confirm.waitFor({ timeout: TIMEOUT });
  await confirm.click();
  await dialog.waitFor({ state: "detached", timeout: TIMEOUT });
}

useSession({
  prefix: "merge",
  name: "merging",
  // main and two branches from "base": side adds a file of its own, feature changes c.txt as main does.
  spec: {
    commits: [
      { id: "base", files: { "c.txt": "base\n" }, message: "base" },
      { files: { "c.txt": "main\n" }, message: "main work" },
      { branch: "side", from: "base", files: { "s.txt": "s\n" }, message: "side work" },
      { branch: "feature", from: "base", files: { "c.txt": "feature\n" }, message: "feature work" },
    ],
    head: "main",
  },
  prepare: async () => {
    assert.ok(!existsSync(join(env.HOME, ".gitconfig")), "the server's home has no .gitconfig");
    assert.throws(() => git(tempDir(), ["config", "user.name"], env), "git knows no user.name");
  },
  viewport: { width: 1440, height: 900 },
  profile: PROFILE,
  timeout: TIMEOUT,
  opened: () => row("main work").waitFor({ timeout: TIMEOUT }),
});

// The repository's commit-msg hook refuses the merge commit, as it refuses `git merge --no-edit`:
// the page says why and the repository stays as it was.
test("a merge from the branch menu that the commit-msg hook refuses changes nothing", async () => {
  const hook = join(repo, ".git", "hooks", "commit-msg");
  writeFileSync(hook, "#!/bin/sh\ngrep -q '^Ticket:' \"$1\" || { echo 'no ticket line'; exit 1; }\n", { mode: 0o755 });
  const head = g("rev-parse", "HEAD");
  await mergeFromBranchMenu("side work", "side");
  await until(async () => (await page.locator("[role=alert]").allInnerTexts()).some((t) => t.includes("no ticket line")), "the refusal shown");
  assert.equal(g("rev-parse", "HEAD"), head);
  assert.equal(g("status", "--porcelain"), "");
  assert.equal(existsSync(join(repo, ".git", "MERGE_HEAD")), false);
  assert.equal(existsSync(join(repo, "s.txt")), false);
  rmSync(hook);
});

// The same hook answered from the page: the clean merge's preview takes a message of the user's
// own, which the hook lets through, and the merge commit carries it as git would with -m.
test("a clean merge's own message in the preview passes the commit-msg hook that refused the default", async () => {
  const hook = join(repo, ".git", "hooks", "commit-msg");
  writeFileSync(hook, "#!/bin/sh\ngrep -q '^Ticket:' \"$1\" || { echo 'no ticket line'; exit 1; }\n", { mode: 0o755 });
  const head = g("rev-parse", "HEAD");
  try {
    await row("side work").locator('[data-tooltip^="side"]').first().click({ button: "right" });
    const menu = page.getByTestId("branch-menu");
    await menu.getByRole("menuitem", { name: "Merge into main", exact: false }).first().click();
    await menu.getByRole("menu", { name: "Merge into main" }).getByRole("menuitem").filter({ hasText: "side" }).first().click();
    const dialog = page.getByRole("dialog", { name: "Merge preview" });
    const field = dialog.getByLabel("Merge commit message");
    await field.waitFor({ timeout: TIMEOUT });
    await field.fill("Merge the side work\n\nTicket: SIDE-7");
    for (const [w, h] of [[1000, 600], [1440, 900]]) {
      await page.setViewportSize({ width: w, height: h });
      await page.screenshot({ path: join(shots, `merge-preview-message-${w}x${h}.png`) });
    }
    await page.setViewportSize({ width: 1440, height: 900 });
    await dialog.getByRole("button", { name: /^Merge$/ }).click();
    await dialog.waitFor({ state: "detached", timeout: TIMEOUT });
    await until(() => g("log", "-1", "--format=%P").split(" ").length === 2, "merge commit made");
    assert.equal(g("log", "-1", "--format=%B").trim(), "Merge the side work\n\nTicket: SIDE-7");
    assert.equal(g("rev-parse", "HEAD^1"), head);
    assert.equal(g("rev-parse", "HEAD^2"), g("rev-parse", "side"));
    assert.equal(g("status", "--porcelain"), "");
  } finally {
    rmSync(hook);
    // the next test merges the same branch afresh
    g("reset", "-q", "--hard", head);
  }
  await row("main work").waitFor({ timeout: TIMEOUT });
});

test("a clean merge from the branch menu is the profile's and titled as git titles it", async () => {
  await mergeFromBranchMenu("side work", "side");
  await until(() => g("log", "-1", "--format=%P").split(" ").length === 2, "merge commit made");
  assert.equal(g("rev-parse", "HEAD^2"), g("rev-parse", "side"));
  assert.equal(g("log", "-1", "--format=%an <%ae> | %cn <%ce> | %B"), `${PROFILE.user} <${PROFILE.email}> | ${PROFILE.user} <${PROFILE.email}> | Merge branch 'side'`);
  assert.equal(g("log", "-g", "-1", "--format=%gn <%ge>", "main"), `${PROFILE.user} <${PROFILE.email}>`);
  assert.equal(g("status", "--porcelain"), "");
  await row("Merge branch 'side'").waitFor({ timeout: TIMEOUT });
});

test("a conflicted merge is resolved and finished with Commit Merge", async () => {
  const before = g("rev-parse", "HEAD");
  await mergeFromBranchMenu("feature work", "feature");
  await until(() => existsSync(join(repo, ".git", "MERGE_HEAD")), "the merge stops on its conflict");
  assert.match(readFileSync(join(repo, "c.txt"), "utf8"), /^<<<<<<< HEAD\nmain\n=======\nfeature\n>>>>>>> feature\n$/);
  assert.equal(readFileSync(join(repo, ".git", "MERGE_MSG"), "utf8"), "Merge branch 'feature'\n\n# Conflicts:\n#\tc.txt\n");

  await page.getByRole("navigation", { name: "Tools" }).getByRole("button", { name: "Commit" }).click();
  const conflicted = panel().locator('[data-side="conflicted"][data-path="c.txt"]');
  await conflicted.waitFor({ timeout: TIMEOUT });
  for (const [w, h] of [[1000, 600], [1440, 900]]) {
    await page.setViewportSize({ width: w, height: h });
    await page.screenshot({ path: join(shots, `merge-conflict-${w}x${h}.png`) });
  }

  // resolved in an editor, then marked resolved from the row's menu
  writeFileSync(join(repo, "c.txt"), "main and feature\n");
  await conflicted.click({ button: "right" });
  await page.getByRole("menu").getByRole("menuitem", { name: "Mark as Resolved" }).click();
  await until(() => !/^UU/m.test(g("status", "--porcelain")), "c.txt staged");
  const message = page.getByPlaceholder("Merge commit message");
  await until(async () => (await message.inputValue()).startsWith("Merge branch 'feature'"), "the message comes from MERGE_MSG");
  for (const [w, h] of [[1000, 600], [1440, 900]]) {
    await page.setViewportSize({ width: w, height: h });
    await page.screenshot({ path: join(shots, `merge-commit-${w}x${h}.png`) });
  }
  await page.getByRole("button", { name: "Commit Merge" }).click();
  await until(() => !existsSync(join(repo, ".git", "MERGE_HEAD")), "the merge is committed");

  assert.equal(g("rev-parse", "HEAD^1"), before);
  assert.equal(g("rev-parse", "HEAD^2"), g("rev-parse", "feature"));
  assert.equal(g("log", "-1", "--format=%an <%ae> | %cn <%ce>"), `${PROFILE.user} <${PROFILE.email}> | ${PROFILE.user} <${PROFILE.email}>`);
  // committed as git commits it: the "# Conflicts:" lines are comments and go
  assert.equal(git(repo, ["log", "-1", "--format=%B"], env), "Merge branch 'feature'\n\n");
  assert.equal(g("status", "--porcelain"), "");
  assert.equal(readFileSync(join(repo, "c.txt"), "utf8"), "main and feature\n");
});
