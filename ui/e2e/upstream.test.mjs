// A branch that was never pushed, against the real binary: the status bar and the Push dialog
// say that it has no upstream (never "up to date", never "No commits to push."), the first push
// sets the upstream as `git push -u` does, and deleting its remote-tracking branch says it
// removes the local copy only (checked with git on both sides).
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { git, tempDir, buildRepo, addCommit, waitUntil, shootSizes } from "./harness.mjs";
import { useSession, page, repo, env, g, shots, railButton } from "./session.mjs";

const TIMEOUT = 30000;
let origin;

const until = (check, what) => waitUntil(check, what, { timeout: TIMEOUT, page });
const chip = () => page.locator("footer button[data-state]").first();

useSession({
  fixture: () => {
    const base = tempDir("sarovel-upstream-");
    origin = join(base, "origin.git");
    const dir = join(base, "work");
    buildRepo(dir, { commits: [{ files: { "README.md": "hello\n" } }], remotes: [{ name: "origin", bare: true, path: origin, push: { main: "main" } }] }, env);
    git(dir, ["fetch", "-q", "origin"], env);
    git(dir, ["branch", "-q", "--set-upstream-to=origin/main", "main"], env);
    git(dir, ["remote", "set-head", "origin", "main"], env);
    git(dir, ["checkout", "-q", "-b", "develop"], env);
    for (const n of [1, 2]) addCommit(dir, { files: { [`d${n}.txt`]: `${n}\n` }, message: `develop ${n}` }, env);
    return dir;
  },
  viewport: { width: 1000, height: 600 },
  timeout: TIMEOUT,
  opened: () => page.locator("[data-row]").filter({ hasText: "develop 2" }).first().waitFor({ timeout: TIMEOUT }),
});

test("a branch without an upstream says so, and its first push sets one", async () => {
  assert.equal(g("rev-list", "--count", "origin/main..develop"), "2");
  // counted against origin's default branch, as `git rev-list --count origin/HEAD..develop`
  const lacking = g("rev-list", "--count", "origin/HEAD..develop");
  await until(async () => (await chip().innerText()).includes(`not pushed yet +${lacking}`), "the status bar says not pushed yet, with the count");
  assert.equal(await chip().getAttribute("data-state"), "unpushed");
  assert.doesNotMatch(await chip().innerText(), /up to date/);

  await page.getByRole("button", { name: "↑ Push" }).click();
  const dialog = page.getByRole("dialog", { name: "Push" });
  const note = dialog.getByTestId("push-no-upstream");
  await note.waitFor({ timeout: TIMEOUT });
  assert.equal(
    await note.innerText(),
    "Not pushed yet: 2 commits that origin's default branch does not have. Pushing makes origin/develop its upstream.",
  );
  assert.equal(await dialog.getByText("No commits to push.").count(), 0);
  await shootSizes(page, (w, h) => join(shots, `push-no-upstream-${w}x${h}.png`));
  await dialog.getByRole("button", { name: "Push to origin" }).click();
  await dialog.waitFor({ state: "detached", timeout: TIMEOUT });
  assert.equal(git(origin, ["rev-parse", "develop"], env).trim(), g("rev-parse", "develop"));
  // what `git push -u origin develop` leaves
  assert.equal(g("config", "branch.develop.remote"), "origin");
  assert.equal(g("config", "branch.develop.merge"), "refs/heads/develop");
  await until(async () => (await chip().innerText()).includes("up to date"), "the status bar counts from the new upstream");
});

test("deleting a remote-tracking branch says it removes the local copy only", async () => {
  await railButton(page, "Branches", true).click();
  const panel = page.getByTestId("branches-panel");
  await panel.waitFor({ timeout: TIMEOUT });
  const remoteRow = panel.locator(`[data-testid=branch-row][data-branch="origin/develop"]`);
  await remoteRow.waitFor({ timeout: TIMEOUT });
  await remoteRow.click({ button: "right" });
  await page.getByRole("menu", { name: "Branch" }).getByRole("menuitem", { name: "Delete" }).click();
  const confirm = page.getByRole("dialog", { name: "Delete branch" });
  await confirm.waitFor({ timeout: TIMEOUT });
  const text = await confirm.innerText();
  assert.match(text, /removes the local copy only: the branch stays on origin and returns with the next fetch/);
  assert.match(text, /"origin\/develop"\?/);
  await shootSizes(page, (w, h) => join(shots, `delete-remote-branch-${w}x${h}.png`));
  await confirm.getByRole("button", { name: "Delete" }).click();
  await until(() => {
    try {
      g("rev-parse", "--verify", "-q", "refs/remotes/origin/develop");
      return false;
    } catch {
      return true;
    }
  }, "the remote-tracking branch is gone");
  // the server keeps its branch, and a fetch brings ours back
  assert.equal(git(origin, ["rev-parse", "develop"], env).trim(), g("rev-parse", "develop"));
  g("fetch", "-q", "origin");
  assert.equal(g("rev-parse", "origin/develop"), g("rev-parse", "develop"));
});

test("the branch menu of a badge says the same before it deletes a remote-tracking branch", async () => {
  await page.getByRole("button", { name: /Refresh/ }).first().click();
  const badge = page.locator("[data-row]").filter({ hasText: "develop 2" }).locator('[data-tooltip^="develop"]').first();
  await badge.waitFor({ timeout: TIMEOUT });
  await until(async () => (await badge.getAttribute("data-tooltip")).includes("origin"), "the badge knows origin/develop again");
  await badge.click({ button: "right" });
  const menu = page.getByTestId("branch-menu");
  await menu.waitFor({ timeout: TIMEOUT });
  // the submenu opens on hover; a click on top of the hover could toggle it shut again
  await menu.getByRole("menuitem", { name: "Delete", exact: false }).first().hover();
  await menu.getByRole("menu", { name: "Delete" }).getByRole("menuitem").filter({ hasText: "origin/develop" }).click();
  const note = menu.getByTestId("remote-copy-note");
  await note.waitFor({ timeout: TIMEOUT });
  assert.equal(await note.innerText(), "This removes the local copy only: the branch stays on origin and returns with the next fetch.");
  await shootSizes(page, (w, h) => join(shots, `badge-delete-remote-${w}x${h}.png`));
  await page.keyboard.press("Escape");
  await page.keyboard.press("Escape");
  assert.equal(g("rev-parse", "origin/develop"), g("rev-parse", "develop"), "nothing was deleted");
});
