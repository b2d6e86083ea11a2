// Conflicts as they are, against the real binary on merges git stopped: a modify/delete
// conflict says which side deleted the file and is resolved by keeping or deleting it (checked
// with git status), the three-pane editor numbers the file's own lines, and a cherry-pick or a
// revert that stops on a conflict says so in the history view.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { git, waitUntil, shootSizes, numbered } from "./harness.mjs";
import { useSession, page, repo, env, shots, railButton } from "./session.mjs";

const TIMEOUT = 30000;

const g = (...args) => git(repo, args, env);
const status = () => g("status", "--porcelain").split("\n").filter(Boolean).sort();
const until = (check, what, timeout = TIMEOUT) => waitUntil(check, what, { timeout, page });
const panel = () => page.getByTestId("staging-panel");
const editor = () => page.getByTestId("conflict-editor");
const row = (message) => page.locator("[data-row]").filter({ hasText: message }).first();

// keep.txt: main changes it, topic deletes it (UD); gone.txt: main deletes it, topic changes it
// (DU); lines.txt: both change line 6 of 10 (UU).
useSession({
  prefix: "kinds",
  name: "kinds",
  spec: {
    commits: [
      { files: { "keep.txt": "keep\n", "gone.txt": "gone\n", "lines.txt": numbered(10) }, message: "base" },
      { branch: "topic", files: { "keep.txt": null, "gone.txt": "gone, changed on topic\n", "lines.txt": numbered(10, { 6: "topic six" }) }, message: "topic work" },
      { branch: "main", files: { "keep.txt": "keep, changed on main\n", "gone.txt": null, "lines.txt": numbered(10, { 6: "main six" }) }, message: "main work" },
    ],
  },
  prepare: async () => {
    assert.throws(() => g("merge", "topic"), "the merge stops on its conflicts");
    assert.deepEqual(status(), ["DU gone.txt", "UD keep.txt", "UU lines.txt"]);
  },
  viewport: { width: 1440, height: 900 },
  timeout: TIMEOUT,
  opened: async () => {
    await railButton(page, "Commit").click();
    await panel().locator('[data-side="conflicted"]').first().waitFor({ timeout: TIMEOUT });
  },
});

async function open(path) {
  await panel().locator(`[data-side="conflicted"][data-path="${path}"]`).click();
  await until(async () => (await editor().getAttribute("aria-label"))?.endsWith(path), `the editor on ${path}`);
}

test("the three panes number the file's lines, not each section's", async () => {
  await open("lines.txt");
  const numberOf = async (pane, type) => (await editor().locator(`[data-pane="${pane}"][data-type="${type}"]`).first().locator("span").first().innerText()).trim();
  assert.equal(await numberOf("yours", "unchanged"), "1");
  // five common lines come before the conflicted one: it is line 6 of either side
  assert.equal(await numberOf("yours", "conflict"), "6");
  assert.equal(await numberOf("theirs", "conflict"), "6");
  const lastYours = editor().locator('[data-pane="yours"][data-type="unchanged"]').last();
  assert.equal((await lastYours.locator("span").first().innerText()).trim(), "10");
  await shootSizes(page, (w, h) => join(shots, `conflict-numbers-${w}x${h}.png`));
  await editor().getByRole("button", { name: "Cancel" }).first().click();
  await editor().waitFor({ state: "detached", timeout: TIMEOUT });
});

test("a file deleted by the incoming side is deleted on request", async () => {
  await open("keep.txt");
  assert.equal(await editor().getAttribute("data-conflict-kind"), "deleted-by-them");
  assert.match(await editor().getByTestId("modify-delete-summary").innerText(), /Incoming deleted keep\.txt; Current \(yours\) changed it/);
  assert.match(await editor().innerText(), /keep, changed on main/, "the changed side is shown");
  await shootSizes(page, (w, h) => join(shots, `conflict-modify-delete-${w}x${h}.png`));
  await editor().getByRole("button", { name: "Delete the file" }).click();
  await editor().waitFor({ state: "detached", timeout: TIMEOUT });
  await until(() => status().includes("D  keep.txt"), "git status: keep.txt deleted");
  assert.equal(existsSync(join(repo, "keep.txt")), false);
  assert.deepEqual(status(), ["D  keep.txt", "DU gone.txt", "UU lines.txt"]);
});

test("a file deleted by the current branch is kept on request", async () => {
  await open("gone.txt");
  assert.equal(await editor().getAttribute("data-conflict-kind"), "deleted-by-us");
  assert.match(await editor().getByTestId("modify-delete-summary").innerText(), /Current \(yours\) deleted gone\.txt; Incoming changed it/);
  await editor().getByRole("button", { name: "Keep the file" }).click();
  await editor().waitFor({ state: "detached", timeout: TIMEOUT });
  await until(() => status().includes("A  gone.txt"), "git status: gone.txt kept");
  assert.equal(readFileSync(join(repo, "gone.txt"), "utf8"), "gone, changed on topic\n");
  assert.equal(g("show", ":gone.txt"), "gone, changed on topic\n", "the index holds the kept file");
  assert.deepEqual(status(), ["A  gone.txt", "D  keep.txt", "UU lines.txt"]);
});

test("a cherry-pick and a revert that stop on a conflict say so in the history view", async () => {
  g("merge", "--abort");
  await page.getByRole("complementary", { name: "Commit" }).getByRole("button", { name: "Close panel" }).click();
  await page.getByRole("button", { name: /Refresh/ }).click();
  const banner = page.locator("[role=alert][title]").first();
  const cases = [
    ["topic work", "Cherry-pick", "Cherry-pick conflict", "CHERRY_PICK_HEAD", ["cherry-pick", "--abort"]],
    ["base", "Revert commit", "Revert conflict", "REVERT_HEAD", ["revert", "--abort"]],
  ];
  for (const [message, item, title, head, abort] of cases) {
    await row(message).click({ button: "right" });
    await page.getByTestId("commit-menu").getByRole("menuitem", { name: item }).click();
    await until(async () => (await banner.count()) > 0 && (await banner.innerText()).includes(title), `the banner says ${title}`);
    assert.match(await banner.innerText(), /Resolve the conflicted files/);
    assert.ok(existsSync(join(repo, ".git", head)), `git stopped with ${head}`);
    if (item === "Cherry-pick") await shootSizes(page, (w, h) => join(shots, `conflict-cherry-pick-${w}x${h}.png`));
    g(...abort);
    await banner.getByRole("button", { name: "Close" }).click();
  }
});
