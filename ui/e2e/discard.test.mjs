// Discards from the staging panel against the real binary on a real repository: one file is
// discarded only after a question, as "Discard All" is, and the diff on screen never outlives the
// changes it shows: after any discard it is read again, or closed when its side of the file is gone.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { git, waitUntil, numbered } from "./harness.mjs";
import { useSession, page, repo, env, shots, railButton } from "./session.mjs";

const TIMEOUT = 30000;

const g = (...args) => git(repo, args, env);
const panel = () => page.getByTestId("staging-panel");
const row = (side, path) => panel().locator(`[data-side="${side}"][data-path="${path}"]`);
const viewer = () => page.getByTestId("diff-viewer");
const shownPath = (path) => viewer().locator(`button[title="${path}"]`);
const worktree = (path) => g("diff", "--", path);
const cached = (path) => g("diff", "--cached", "--", path);

const until = (check, what, timeout = TIMEOUT) => waitUntil(check, what, { timeout });

async function openDiff(side, path) {
  await row(side, path).waitFor({ timeout: TIMEOUT });
  await row(side, path).click();
  await shownPath(path).waitFor({ timeout: TIMEOUT });
}

// The row's own Discard button, shown while the pointer is over the row.
async function discardFromRow(path) {
  await row("unstaged", path).hover();
  await page.getByRole("button", { name: `Discard ${path}` }).click();
}

const names = ["asked.txt", "menu.txt", "open.txt", "partly.txt", "all.txt", "kept.txt"];

useSession({
  prefix: "discard",
  name: "discard",
  spec: {
    commits: [{ files: Object.fromEntries(names.map((f) => [f, numbered(40)])), message: "initial" }],
    staged: {
      // partly staged: line 2 in the index, line 35 only in the work tree
      "partly.txt": numbered(40, { 2: "partly staged" }),
      // staged only: Discard All leaves it alone
      "kept.txt": numbered(40, { 10: "kept staged" }),
    },
    changes: {
      "asked.txt": numbered(40, { 2: "asked change" }),
      "menu.txt": numbered(40, { 2: "menu change" }),
      "open.txt": numbered(40, { 2: "open change", 35: "open change too" }),
      "partly.txt": numbered(40, { 2: "partly staged", 35: "partly unstaged" }),
      "all.txt": numbered(40, { 20: "all change" }),
    },
  },
  viewport: { width: 1400, height: 900 },
  timeout: TIMEOUT,
  opened: async () => {
    await railButton(page, "Commit").click();
    await panel().waitFor({ timeout: TIMEOUT });
  },
});

test("discarding one file from its row asks first; Cancel keeps the change", async () => {
  await discardFromRow("asked.txt");
  const dialog = page.getByRole("dialog", { name: "Discard changes" });
  await dialog.waitFor({ timeout: 5000 });
  assert.match(await dialog.innerText(), /asked\.txt/);
  assert.match(await dialog.innerText(), /cannot be undone/);
  await page.screenshot({ path: join(shots, "discard-one-file.png") });
  await dialog.getByRole("button", { name: "Cancel" }).click();
  await dialog.waitFor({ state: "detached" });
  assert.match(worktree("asked.txt"), /\+asked change/, "nothing is discarded without a yes");

  await discardFromRow("asked.txt");
  await dialog.getByRole("button", { name: "Discard", exact: true }).click();
  await until(() => worktree("asked.txt") === "", "file discarded");
  await row("unstaged", "asked.txt").waitFor({ state: "detached", timeout: TIMEOUT });
});

test("the context menu's Discard Changes asks the same question", async () => {
  await row("unstaged", "menu.txt").click({ button: "right" });
  await page.getByRole("menu").getByRole("menuitem", { name: "Discard Changes" }).click();
  const dialog = page.getByRole("dialog", { name: "Discard changes" });
  await dialog.waitFor({ timeout: 5000 });
  assert.match(worktree("menu.txt"), /\+menu change/);
  await dialog.getByRole("button", { name: "Discard", exact: true }).click();
  await until(() => worktree("menu.txt") === "", "file discarded");
});

test("the diff of a file that is discarded closes with it", async () => {
  await openDiff("unstaged", "open.txt");
  assert.equal(await viewer().locator("[data-hunk]").count(), 2);
  await discardFromRow("open.txt");
  await page.getByRole("dialog", { name: "Discard changes" }).getByRole("button", { name: "Discard", exact: true }).click();
  await until(() => worktree("open.txt") === "", "file discarded");
  // no Stage or Discard button is left for the changes that are gone
  await viewer().waitFor({ state: "detached", timeout: 5000 });
  assert.equal(await page.getByTestId("staging-diff").count(), 0);
});

test("a partly staged file: the question says its staged changes go too, and its diff closes", async () => {
  await openDiff("unstaged", "partly.txt");
  await discardFromRow("partly.txt");
  const dialog = page.getByRole("dialog", { name: "Discard changes" });
  assert.match(await dialog.innerText(), /staged changes included/);
  await dialog.getByRole("button", { name: "Discard", exact: true }).click();
  await until(() => worktree("partly.txt") === "" && cached("partly.txt") === "", "both sides discarded");
  await viewer().waitFor({ state: "detached", timeout: 5000 });
  assert.equal(readFileSync(join(repo, "partly.txt"), "utf8"), numbered(40));
});

test("Discard All closes a work-tree diff, and a staged diff stays shown and acts on the index", async () => {
  await openDiff("unstaged", "all.txt");
  await panel().getByRole("button", { name: "Discard All", exact: true }).click();
  await page.getByRole("dialog", { name: "Discard all changes" }).getByRole("button", { name: "Discard All", exact: true }).click();
  await until(() => worktree("all.txt") === "", "work-tree change discarded");
  await viewer().waitFor({ state: "detached", timeout: 5000 });

  // a new work-tree change (the watcher brings it in), then Discard All with the staged diff open
  writeFileSync(join(repo, "all.txt"), numbered(40, { 20: "all again" }));
  await row("unstaged", "all.txt").waitFor({ timeout: TIMEOUT });
  await openDiff("staged", "kept.txt");
  await panel().getByRole("button", { name: "Discard All", exact: true }).click();
  await page.getByRole("dialog", { name: "Discard all changes" }).getByRole("button", { name: "Discard All", exact: true }).click();
  await until(() => worktree("all.txt") === "", "work-tree change discarded");
  await row("unstaged", "all.txt").waitFor({ state: "detached", timeout: TIMEOUT });
  await shownPath("kept.txt").waitFor();
  assert.equal(await viewer().locator("[data-hunk]").count(), 1);
  await viewer().locator("[data-hunk]").first().getByRole("button", { name: "Unstage" }).click();
  await until(() => cached("kept.txt") === "", "staged hunk unstaged");
});
