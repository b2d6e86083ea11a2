// The header's command palette against the real binary: Ctrl+K focuses it, the keyboard walks
// and wraps the list, a branch and a repository are found by a subsequence of their names, and
// Enter runs the selected command.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { tempDir, makeRepo, buildRepo, waitUntil } from "./harness.mjs";
import { useSession, page, env, shots, addRepository } from "./session.mjs";

const TIMEOUT = 30000;
let first;
let second;

useSession({
  fixture: () => {
    const base = tempDir("sarovel-palette-");
    first = buildRepo(join(base, "alpha-service"), { commits: [{ files: { "README.md": "hello\n" } }], branches: { "feature/login-form": "HEAD" } }, env).dir;
    second = makeRepo(join(base, "beta-tools"), env);
    return second;
  },
  viewport: { width: 1000, height: 600 },
  ready: "graph-scroll",
  timeout: TIMEOUT,
  opened: () => addRepository(page, first, "commit 1", { timeout: TIMEOUT }),
});

const field = () => page.getByLabel("Command palette");
const options = () => page.getByRole("listbox", { name: "Palette results" }).getByRole("option");
const selected = () => page.getByRole("listbox", { name: "Palette results" }).locator('[aria-selected="true"]');

test("Ctrl+K opens the commands; arrows wrap; one Escape clears and closes", async () => {
  await page.locator("body").click({ position: { x: 500, y: 300 } });
  await page.keyboard.press("Control+k");
  await options().first().waitFor({ timeout: TIMEOUT });
  assert.ok(await field().evaluate((el) => el === document.activeElement));
  const labels = (await options().allInnerTexts()).map((t) => t.split("\n")[0]);
  assert.deepEqual(labels.slice(0, 6), ["Clone Repository", "Open Profiles", "Open Settings", "Keyboard Shortcuts", "Manage Remotes", "Manage Worktrees"]);
  assert.ok(labels.includes("Compare Branches"), labels.join(", "));
  await page.screenshot({ path: join(shots, "palette-commands-1000.png") });
  await page.keyboard.press("ArrowUp");
  assert.match(await selected().innerText(), new RegExp(labels[labels.length - 1]));
  await page.keyboard.press("ArrowDown");
  assert.match(await selected().innerText(), /Clone Repository/);
  await field().fill("zzzz");
  await page.getByText("No matches").waitFor({ timeout: TIMEOUT });
  // one Escape: the text goes, the list closes and the field is left, so nothing stays over the
  // toolbar to catch its clicks
  await page.keyboard.press("Escape");
  await waitUntil(async () => (await options().count()) === 0, "the list closed", { timeout: TIMEOUT, page });
  assert.equal(await field().inputValue(), "");
  assert.ok(!(await field().evaluate((el) => el === document.activeElement)));
});

test("a subsequence finds the current repository's branch and another repository", async () => {
  await field().click();
  await field().fill("flgf");
  const branch = options().filter({ hasText: "feature/login-form" });
  await branch.waitFor({ timeout: TIMEOUT });
  assert.match(await branch.innerText(), /Local branch/);
  await field().fill("btoo");
  await options().filter({ hasText: "beta-tools" }).waitFor({ timeout: TIMEOUT });
  await page.screenshot({ path: join(shots, "palette-search-1000.png") });
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.screenshot({ path: join(shots, "palette-search-1440.png") });
  await page.setViewportSize({ width: 1000, height: 600 });
  await page.keyboard.press("Enter");
  // the repository became the current one, shown in the header
  await page.locator('header [class*="repoName"]').filter({ hasText: "beta-tools" }).waitFor({ timeout: TIMEOUT });
  assert.equal(await options().count(), 0);
  assert.equal(await field().inputValue(), "");
});

test("Enter runs the selected command: Clone Repository opens the clone dialog", async () => {
  await page.keyboard.press("Control+k");
  await field().fill("clone rep");
  await selected().filter({ hasText: "Clone Repository" }).waitFor({ timeout: TIMEOUT });
  await page.keyboard.press("Enter");
  await page.getByRole("dialog", { name: /Clone/ }).waitFor({ timeout: TIMEOUT });
});

test("Manage Worktrees opens the worktrees page of the settings", async () => {
  await page.keyboard.press("Escape");
  await page.keyboard.press("Control+k");
  await field().fill("worktrees");
  await selected().filter({ hasText: "Manage Worktrees" }).waitFor({ timeout: TIMEOUT });
  await page.keyboard.press("Enter");
  await page.getByTestId("worktrees-panel").waitFor({ timeout: TIMEOUT });
});
