// The staging panel, the diff viewer and the commit area against the real binary, on a real
// repository: files, hunks and single lines staged and unstaged, a hunk discarded, a line edited
// in place, a commit from a template with two co-authors and an amend, and a file whose name is
// not UTF-8 handled by the name the page shows for it, each checked with git.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { git, waitUntil, numbered } from "./harness.mjs";
import { useSession, page, repo, env, shots, railButton } from "./session.mjs";

const TIMEOUT = 30000;

const g = (...args) => git(repo, args, env);

const until = (check, what, timeout = TIMEOUT) => waitUntil(check, what, { timeout });

const cached = (path) => g("diff", "--cached", "--", path);
const worktree = (path) => g("diff", "--", path);
const panel = () => page.getByTestId("staging-panel");
const row = (side, path) => panel().locator(`[data-side="${side}"][data-path="${path}"]`);
const viewer = () => page.getByTestId("diff-viewer");

async function refresh() {
  // the watcher would notice too; a direct reload keeps the test independent of its timing
  await page.evaluate(() => window.__sarovelReloadStatus?.());
}

// The line/hunk toggle reads "Line Mode" while line mode is on, "Hunk Mode" otherwise.
async function lineMode(on) {
  const want = on ? "Line Mode" : "Hunk Mode";
  const toggle = viewer().getByRole("button", { name: /^(Line|Hunk) Mode$/ });
  if ((await toggle.innerText()).trim() !== want) await toggle.click();
  await viewer().getByRole("button", { name: want }).waitFor();
}

async function openDiff(side, path) {
  await row(side, path).waitFor({ timeout: TIMEOUT });
  await row(side, path).click();
  await viewer().locator(`button[title="${path}"]`).waitFor({ timeout: TIMEOUT });
}

useSession({
  prefix: "staging",
  name: "stage",
  spec: {
    commits: [{ files: { "src/app.js": numbered(40), "lines.txt": numbered(10), "notes.txt": "notes\n", "edit.txt": numbered(5) }, message: "initial" }],
    // two hunks far apart, one hunk of two changed lines, a whole-file change, an untracked file
    changes: {
      "src/app.js": numbered(40, { 3: "line 3 changed", 36: "line 36 changed" }),
      "lines.txt": numbered(10, { 4: "four", 5: "five" }),
      "notes.txt": "notes\nmore notes\n",
      "edit.txt": numbered(5, { 2: "two" }),
      "new.txt": "brand new\n",
    },
  },
  viewport: { width: 1400, height: 900 },
  timeout: TIMEOUT,
  opened: async () => {
    await railButton(page, "Commit").click();
    await panel().waitFor({ timeout: TIMEOUT });
    await page.exposeFunction("__noop", () => {});
    await page.evaluate(() => {
      window.__sarovelReloadStatus = () => undefined;
    });
  },
});

test("the staging panel lists unstaged changes and switches between names, paths and tree", async () => {
  for (const p of ["src/app.js", "lines.txt", "notes.txt", "edit.txt", "new.txt"]) await row("unstaged", p).waitFor();
  assert.equal(await row("unstaged", "new.txt").locator("[data-status]").innerText(), "?");
  assert.equal(await row("unstaged", "src/app.js").locator("[data-status]").innerText(), "~");
  assert.match(await panel().getByText("No staged changes").innerText(), /No staged changes/);

  await panel().getByRole("radio", { name: "Tree" }).click();
  const folder = panel().locator('[data-folder="src"]');
  await folder.waitFor();
  assert.equal(await folder.getAttribute("aria-expanded"), "true");
  await folder.click();
  await until(async () => (await row("unstaged", "src/app.js").count()) === 0, "folder collapses");
  // switching back to the tree opens every folder again
  await panel().getByRole("radio", { name: "Names" }).click();
  assert.equal(await row("unstaged", "src/app.js").locator("span").nth(1).innerText(), "app.js");
  await panel().getByRole("radio", { name: "Tree" }).click();
  await row("unstaged", "src/app.js").waitFor();
  await panel().getByRole("radio", { name: "Paths" }).click();
  await page.screenshot({ path: join(shots, "staging-panel.png") });
});

test("files are staged and unstaged from the list", async () => {
  await row("unstaged", "notes.txt").hover();
  await page.getByRole("button", { name: "Stage notes.txt" }).click();
  await row("staged", "notes.txt").waitFor({ timeout: TIMEOUT });
  assert.match(cached("notes.txt"), /\+more notes/);
  await row("staged", "notes.txt").hover();
  await page.getByRole("button", { name: "Unstage notes.txt" }).click();
  await row("unstaged", "notes.txt").waitFor({ timeout: TIMEOUT });
  assert.equal(cached("notes.txt"), "");
  // the untracked file through the context menu
  await row("unstaged", "new.txt").click({ button: "right" });
  await page.getByRole("menu").getByRole("menuitem", { name: "Stage" }).click();
  await row("staged", "new.txt").waitFor({ timeout: TIMEOUT });
  assert.match(g("status", "--porcelain", "--", "new.txt"), /^A  new.txt/);
});

test("one hunk is staged, unstaged and another discarded", async () => {
  await openDiff("unstaged", "src/app.js");
  const hunks = viewer().locator("[data-hunk]");
  await until(async () => (await hunks.count()) === 2, "two hunks");
  await page.screenshot({ path: join(shots, "diff-unified.png") });
  await viewer().getByRole("button", { name: "Split" }).click();
  await viewer().getByText("line 36 changed").first().waitFor();
  await page.screenshot({ path: join(shots, "diff-split.png") });
  await viewer().getByRole("button", { name: "Split" }).click();

  await hunks.first().getByRole("button", { name: "Stage" }).click();
  await until(() => cached("src/app.js").includes("+line 3 changed"), "first hunk staged");
  assert.doesNotMatch(cached("src/app.js"), /line 36 changed/);
  await until(async () => (await hunks.count()) === 1, "one hunk left on the work-tree side");

  // the staged side of the same file gives the hunk back
  await openDiff("staged", "src/app.js");
  await viewer().locator("[data-hunk]").first().getByRole("button", { name: "Unstage" }).click();
  await until(() => cached("src/app.js") === "", "hunk unstaged");

  await openDiff("unstaged", "src/app.js");
  await until(async () => (await hunks.count()) === 2, "two hunks again");
  await hunks.nth(1).getByRole("button", { name: "Discard" }).click();
  await hunks.nth(1).getByRole("button", { name: "Yes" }).click();
  // The end state, not the first moment the line is gone: a file read while it is being written
  // may be empty for that moment.
  await until(() => {
    const text = readFileSync(join(repo, "src/app.js"), "utf8");
    return !text.includes("line 36 changed") && text.includes("line 3 changed");
  }, "second hunk discarded, the first kept");
  assert.match(worktree("src/app.js"), /\+line 3 changed/);
});

test("single lines are staged and unstaged by their side-tagged picks", async () => {
  await openDiff("unstaged", "lines.txt");
  await lineMode(true);
  const pick = (text) => viewer().getByRole("checkbox").filter({ hasText: text });
  // the removed old line 4 and the added new line "four": one change, both sides
  await pick("line 4").click();
  await pick("four").click();
  await viewer().getByRole("button", { name: "Stage lines" }).click();
  await until(() => cached("lines.txt").includes("+four"), "picked lines staged");
  const staged = cached("lines.txt");
  assert.match(staged, /^-line 4$/m);
  assert.match(staged, /^\+four$/m);
  assert.doesNotMatch(staged, /five/);
  assert.match(worktree("lines.txt"), /^-line 5$/m);
  assert.match(worktree("lines.txt"), /^\+five$/m);

  await openDiff("staged", "lines.txt");
  await lineMode(true);
  await viewer().getByRole("checkbox").filter({ hasText: "four" }).click();
  await viewer().getByRole("button", { name: "Unstage lines" }).click();
  // only the addition leaves the index: the index now lacks line 4 altogether
  await until(() => !cached("lines.txt").includes("+four"), "added line unstaged");
  assert.match(cached("lines.txt"), /-line 4/);
  g("reset", "-q", "--", "lines.txt");
});

test("one line is edited in place on the work-tree side", async () => {
  await openDiff("unstaged", "edit.txt");
  await lineMode(false);
  const line = viewer().getByText("line 4", { exact: true });
  await line.dblclick();
  const box = viewer().locator("textarea");
  await box.waitFor();
  await box.fill("line 4 edited here");
  await box.press("Enter");
  await until(() => readFileSync(join(repo, "edit.txt"), "utf8").includes("line 4 edited here"), "line written");
  assert.equal(readFileSync(join(repo, "edit.txt"), "utf8"), numbered(5, { 2: "two", 4: "line 4 edited here" }));
  await viewer().getByText("line 4 edited here").first().waitFor({ timeout: TIMEOUT });
  await page.keyboard.press("Escape");
});

test("a commit from a template with two co-authors, then an amend that keeps the body", async () => {
  await row("unstaged", "notes.txt").hover();
  await page.getByRole("button", { name: "Stage notes.txt" }).click();
  await row("staged", "notes.txt").waitFor({ timeout: TIMEOUT });

  await panel().getByRole("button", { name: "Commit templates" }).click();
  const pop = page.getByRole("dialog", { name: "Templates" });
  await pop.getByRole("button", { name: /^Feature\s*feat:/ }).click();
  const summary = panel().getByPlaceholder("Summary");
  assert.equal(await summary.inputValue(), "feat: ");
  await summary.pressSequentially("add notes");
  await panel().getByPlaceholder("Description").fill("Second line of the message.");
  await panel().getByRole("button", { name: /^Co-authors/ }).click();
  const co = panel().getByPlaceholder("Search or type Name <email>");
  await co.fill("Ada Lovelace <ada@example.com>");
  await co.press("Enter");
  await co.fill("Alan Turing <alan@example.com>");
  await co.press("Enter");
  await co.fill("Ada Again <ADA@example.com>");
  await co.press("Enter");
  await page.screenshot({ path: join(shots, "commit-area.png") });
  const before = g("rev-list", "--count", "HEAD").trim();
  await panel().getByRole("button", { name: "Commit", exact: true }).click();
  await until(() => g("rev-list", "--count", "HEAD").trim() !== before, "commit made");

  const body = g("log", "-1", "--format=%B");
  assert.equal(body.split("\n")[0], "feat: add notes");
  assert.match(body, /\n\nSecond line of the message\.\n/);
  const trailers = g("log", "-1", "--format=%(trailers:key=Co-authored-by)").trim().split("\n");
  assert.deepEqual(trailers, ["Co-authored-by: Ada Lovelace <ada@example.com>", "Co-authored-by: Alan Turing <alan@example.com>"]);
  // new.txt was staged by the list test above
  assert.deepEqual(g("show", "--name-only", "--format=", "HEAD").trim().split("\n"), ["new.txt", "notes.txt"]);
  await until(async () => (await summary.inputValue()) === "", "form cleared");

  // amend: stage another file; the message and its body come back from the head commit
  await row("unstaged", "edit.txt").hover();
  await page.getByRole("button", { name: "Stage edit.txt" }).click();
  await row("staged", "edit.txt").waitFor({ timeout: TIMEOUT });
  const amend = panel().getByLabel(/Amend last commit/);
  await amend.waitFor({ timeout: TIMEOUT });
  await amend.check();
  assert.equal(await summary.inputValue(), "feat: add notes");
  assert.equal(await panel().getByPlaceholder("Description").inputValue(), "Second line of the message.");
  const count = g("rev-list", "--count", "HEAD").trim();
  const oldHead = g("rev-parse", "HEAD").trim();
  await panel().getByRole("button", { name: "Amend Commit" }).click();
  await until(() => g("rev-parse", "HEAD").trim() !== oldHead, "amended");
  assert.equal(g("rev-list", "--count", "HEAD").trim(), count);
  const amended = g("log", "-1", "--format=%B");
  assert.equal(amended.split("\n")[0], "feat: add notes");
  assert.equal(amended.split("\n")[2], "Second line of the message.");
  assert.equal(g("log", "-1", "--format=%(trailers:key=Co-authored-by)").trim().split("\n").length, 2);
  assert.deepEqual(g("show", "--name-only", "--format=", "HEAD").trim().split("\n").sort(), ["edit.txt", "new.txt", "notes.txt"]);
});

test("a file whose name is not UTF-8 is shown repaired and handled by that name", async () => {
  // "caf\xe9.txt" as Latin-1 bytes; the page shows the broken byte as U+FFFD
  const raw = Buffer.concat([Buffer.from("caf"), Buffer.from([0xe9]), Buffer.from(".txt")]);
  const file = Buffer.concat([Buffer.from(repo + "/"), raw]);
  const shown = "caf\uFFFD.txt";
  const index = () => execFileSync("git", ["ls-files", "-s", "-z"], { cwd: repo, env: { PATH: process.env.PATH, ...env, LC_ALL: "C" } });
  writeFileSync(file, "latin one\n");

  await openDiff("unstaged", shown);
  await viewer().getByText("latin one").first().waitFor({ timeout: TIMEOUT });

  await row("unstaged", shown).hover();
  await page.getByRole("button", { name: `Stage ${shown}` }).click();
  await row("staged", shown).waitFor({ timeout: TIMEOUT });
  assert.ok(index().includes(Buffer.concat([Buffer.from("\t"), raw, Buffer.from([0])])), "staged under its own bytes");

  await row("staged", shown).hover();
  await page.getByRole("button", { name: `Unstage ${shown}` }).click();
  await row("unstaged", shown).waitFor({ timeout: TIMEOUT });
  assert.ok(!index().includes(raw), "out of the index again");

  await row("unstaged", shown).click({ button: "right" });
  await page.getByRole("menu").getByRole("menuitem", { name: "Delete File…" }).click();
  await page.getByRole("dialog", { name: "Delete file" }).getByRole("button", { name: "Delete" }).click();
  await until(() => !existsSync(file), "file deleted");
  await until(async () => (await row("unstaged", shown).count()) === 0, "row gone");
});
