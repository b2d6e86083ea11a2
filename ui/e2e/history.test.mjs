// The history view against the real binary: a repository with merges, two stashes on one
// commit, both kinds of tags, two remotes and uncommitted changes. Rows, lanes and labels,
// pixels of the graph at device-pixel ratios 1 and 2, hover, keyboard, search and filters, and
// every action of the view checked with git afterwards.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startServer, launchBrowser, git, buildRepo, tempDir, createProfile, openLocalFolder, waitUntil, invokeIn } from "./harness.mjs";

let server;
let browser;
let page;
let work;
let repo;
let origin;
let upstream;
let env;
let mergeMessage;
const openingCommands = [];

const TIMEOUT = 30000;

const until = (check, what, timeout = TIMEOUT) => waitUntil(check, what, { timeout, page });

const g = (...args) => git(repo, args, env).trim();

function buildFixture() {
  repo = join(work, "hist");
  origin = join(work, "origin.git");
  upstream = join(work, "upstream.git");
  buildRepo(repo, {
    commits: [
      { id: "first", files: { "a.txt": "a\n" }, message: "first commit" },
      { files: { "b.txt": "b\n" }, message: "second commit" },
      { branch: "feature", files: { "f.txt": "f1\n" }, message: "feature one" },
      { branch: "feature", files: { "f.txt": "f2\n" }, message: "feature two" },
      { branch: "main", id: "third", files: { "c.txt": "c\n" }, message: "third commit" },
      { id: "merge", merge: "feature", message: "Merge branch 'feature'" },
      { branch: "topic", from: "third", files: { "t.txt": "t\n" }, message: "topic work" },
      { branch: "main", files: { "d.txt": "d\n" }, message: "fourth commit" },
    ],
    branches: { "old-work": "third" },
    tags: { "v0.1": "first", "v1.0": { at: "merge", message: "release one" } },
    // two stashes on the head commit
    stashes: [
      { files: { "a.txt": "a stash one\n" }, message: "stash one" },
      { files: { "b.txt": "b stash two\n" }, message: "stash two" },
    ],
    remotes: [
      { name: "origin", bare: true, path: origin, push: { main: "main", feature: "feature" } },
      { name: "upstream", bare: true, path: upstream, push: { main: "main" } },
    ],
    // uncommitted changes
    changes: { "c.txt": "c changed\n", "new.txt": "untracked\n" },
  }, env);
}

const openRepository = (p) => openLocalFolder(p, repo);

async function createWorkProfile(p) {
  await createProfile(p);
  await p.getByRole("heading", { name: "No repository open" }).waitFor({ timeout: TIMEOUT });
}

const row = (p, message) => p.locator("[data-row]").filter({ hasText: message }).first();

// The graph as the back end gives it, to know each node's lane.
async function graphOf(p) {
  const r = (await invokeIn(p, "get_all_repositories")).find((x) => x.path === repo);
  return invokeIn(p, "get_commit_graph", { repoId: r.id, maxCommits: 500 });
}

// Pixel of the main canvas (or the overlay) at a point given in the scroll block's CSS pixels.
async function pixelAt(p, x, y, which = "graph-canvas") {
  return p.evaluate(
    ({ x, y, which }) => {
      const c = document.querySelector(`[data-testid="${which}"]`);
      const top = parseFloat(c.style.top || "0");
      const scale = c.width / parseFloat(c.style.width);
      const d = c.getContext("2d").getImageData(Math.round(x * scale), Math.round((y - top) * scale), 1, 1).data;
      return [...d];
    },
    { x, y, which },
  );
}

// Where a commit's node is drawn: lane columns start at 10, or 34 with uncommitted changes.
async function nodePoint(p, graph, message) {
  const node = graph.nodes.find((n) => n.message === message);
  const displayRow = Number(await row(p, message).getAttribute("data-row"));
  const x = 34 + node.lane * 24 + 12;
  const y = (displayRow + 1) * 36 + 18;
  return { x, y, node };
}

async function checkDrawn(p, dpr) {
  const graph = await graphOf(p);
  const sizes = await p.evaluate(() => {
    const c = document.querySelector('[data-testid="graph-canvas"]');
    return { backing: c.width, css: parseFloat(c.style.width) };
  });
  assert.equal(sizes.backing, Math.round(sizes.css * dpr), `backing pixels follow the ratio ${dpr}`);
  for (const message of ["fourth commit", "Merge branch 'feature'", "feature two", "first commit"]) {
    const { x, y } = await nodePoint(p, graph, message);
    const [, , , alpha] = await pixelAt(p, x, y);
    assert.ok(alpha > 200, `node of "${message}" is painted at ${dpr}x (alpha ${alpha})`);
    // beside the graph's lanes nothing is painted
    const [, , , empty] = await pixelAt(p, sizes.css - 3, y);
    assert.equal(empty, 0, `nothing right of the lanes at "${message}"`);
  }
  // the side lane of the feature branch is drawn between its two commits
  const one = await nodePoint(p, graph, "feature one");
  const two = await nodePoint(p, graph, "feature two");
  assert.equal(one.node.lane, two.node.lane);
  assert.ok(one.node.lane > 0, "the merged branch has a lane of its own");
  const [, , , line] = await pixelAt(p, one.x, (one.y + two.y) / 2);
  assert.ok(line > 100, "edge between the feature commits is painted");
}

before(async () => {
  server = await startServer();
  env = server.home.env;
  work = tempDir("sarovel-history-");
  buildFixture();
  browser = await launchBrowser();
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1400, height: 900 });
  await server.open(page);
  await page.getByRole("heading", { name: "Welcome to Sarovel" }).waitFor({ timeout: TIMEOUT });
  await createWorkProfile(page);
  // the page's commands as it opens the repository, to count the graph loads
  page.on("request", (r) => {
    const name = new URL(r.url()).pathname.match(/^\/ipc\/(.+)$/)?.[1];
    if (name) openingCommands.push({ name: decodeURIComponent(name), at: Date.now() });
  });
  await openRepository(page);
  await page.getByTestId("graph-scroll").waitFor({ timeout: TIMEOUT });
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

test("opening a repository loads its graph once", async () => {
  await row(page, "fourth commit").waitFor({ timeout: TIMEOUT });
  // everything the opening sets off has been asked for once the page stays quiet for a second
  await until(() => {
    const last = openingCommands.at(-1);
    return last && Date.now() - last.at > 1000;
  }, "the page settles after opening");
  const graphLoads = openingCommands.filter((c) => c.name === "get_commit_graph");
  assert.equal(graphLoads.length, 1, `commands sent: ${openingCommands.map((c) => c.name).join(", ")}`);
});

test("rows, labels, stashes and the working-tree row are shown; the status bar counts the history", async () => {
  await row(page, "fourth commit").waitFor({ timeout: TIMEOUT });
  const pending = page.getByTestId("pending-row");
  await pending.waitFor({ timeout: TIMEOUT });
  assert.match(await pending.innerText(), /~1/, "one modified file");
  assert.match(await pending.innerText(), /\+1/, "one untracked file");
  const stashRows = page.locator("[data-row]").filter({ hasText: "Stash" });
  assert.equal(await stashRows.count(), 2, "both stashes have a row");
  // the stashes sit just above the commit they were made on
  const rows = await page.locator("[data-row]").evaluateAll((els) =>
    els.map((e) => ({ row: Number(e.dataset.row), text: e.textContent })).sort((a, b) => a.row - b.row),
  );
  assert.deepEqual(
    rows.slice(0, 2).map((r) => /stash (one|two)/.exec(r.text)?.[1]).sort(),
    ["one", "two"],
  );
  assert.match(rows[2].text, /fourth commit/);
  const head = row(page, "fourth commit");
  assert.match(await head.innerText(), /main/);
  const merge = row(page, "Merge branch 'feature'");
  assert.match(await merge.innerText(), /v1\.0/);
  // the tags were never pushed: git's listing of origin has none, and each tooltip says so
  assert.equal(g("ls-remote", "--tags", "origin"), "");
  await until(async () => (await merge.locator('[data-tooltip="v1.0 (annotated) (local)"]').count()) === 1, "the annotated tag's tooltip");
  assert.equal(await row(page, "first commit").locator('[data-tooltip="v0.1 (local)"]').count(), 1);
  const feature = row(page, "feature two").locator('[data-tooltip^="feature"]');
  assert.equal(await feature.getAttribute("data-tooltip"), "feature [origin]", "local and remote branch share one badge");
  await until(async () => /\b8 commits\b/.test(await page.locator("footer").innerText()), "commit count in the status bar");
});

test("lanes and nodes are painted at device-pixel ratio 1", async () => {
  await checkDrawn(page, 1);
});

test("lanes and nodes are painted at device-pixel ratio 2", async () => {
  const hi = await launchBrowser({ deviceScaleFactor: 2 });
  try {
    const p = await hi.context.newPage();
    await p.setViewportSize({ width: 1400, height: 900 });
    await server.open(p);
    await row(p, "fourth commit").waitFor({ timeout: TIMEOUT });
    await checkDrawn(p, 2);
  } finally {
    await hi.close();
  }
});

test("hover repaints only the overlay", async () => {
  const graph = await graphOf(page);
  await page.evaluate(() => {
    const count = (testId) => {
      const ctx = document.querySelector(`[data-testid="${testId}"]`).getContext("2d");
      window.__paints = window.__paints ?? {};
      window.__paints[testId] = 0;
      for (const name of ["arc", "stroke", "fill", "clearRect"]) {
        const original = ctx[name].bind(ctx);
        ctx[name] = (...a) => {
          window.__paints[testId] += 1;
          return original(...a);
        };
      }
    };
    count("graph-canvas");
    count("graph-overlay");
  });
  const target = await nodePoint(page, graph, "third commit");
  await row(page, "third commit").hover();
  await until(async () => (await pixelAt(page, target.x, target.y, "graph-overlay"))[3] > 200, "hover ring on the overlay");
  await row(page, "second commit").hover();
  const paints = await page.evaluate(() => window.__paints);
  assert.ok(paints["graph-overlay"] > 0, "the overlay was painted");
  assert.equal(paints["graph-canvas"], 0, "the main canvas was not repainted");
  await page.mouse.move(1390, 890);
});

test("keyboard selection moves through the commits and jumps to the head", async () => {
  const order = (
    await page.locator("[data-oid]").evaluateAll((els) =>
      els.map((e) => ({ row: Number(e.dataset.row), text: e.querySelector("span[class*=message]")?.textContent ?? "" })),
    )
  )
    .sort((a, b) => a.row - b.row)
    .map((r) => r.text);
  const scroll = page.getByTestId("graph-scroll");
  await scroll.focus();
  const details = page.getByTestId("commit-details");
  const shows = (message) => until(async () => (await details.innerText().catch(() => "")).startsWith(message), `"${message}" selected`);
  await page.keyboard.press("ArrowDown");
  await shows(order[0]);
  await page.keyboard.press("ArrowDown");
  await shows(order[1]);
  await page.keyboard.press("ArrowDown");
  await shows(order[2]);
  await page.keyboard.press("ArrowUp");
  await shows(order[1]);
  await page.keyboard.press("h");
  await shows("fourth commit");
  await until(async () => /\b\d+ changed files?\b/i.test(await details.innerText()), "the commit's files load");
  // the count is never shown over another commit's files, so the list is already this commit's
  assert.match(await details.innerText(), /d\.txt/);
  await page.keyboard.press("Escape");
});

test("search finds commits by message and branch; filters narrow them", async () => {
  const search = page.getByLabel("Search commits");
  const count = page.getByTestId("match-count");
  await search.fill("feature");
  await until(async () => (await count.innerText()) === "1/3", "three matches for 'feature'");
  await search.press("Enter");
  await until(async () => (await count.innerText()) === "2/3", "next match");
  await search.fill("^feature (one|two)$");
  await page.getByLabel(".*").check();
  await until(async () => (await count.innerText()) === "1/2", "regex matches");
  await search.fill("(");
  await until(async () => (await count.innerText()) === "0 matches", "invalid regex matches nothing");
  await page.getByLabel(".*").uncheck();
  await search.fill("");
  await page.getByLabel("Author filter").fill("nobody");
  await until(async () => (await count.innerText()) === "0 matches", "unknown author");
  await page.getByLabel("Author filter").fill("sarovel");
  await until(async () => (await count.innerText()) === "1/8", "every commit by the test author");
  await page.getByLabel("From date").fill("2000-01-01");
  await page.getByLabel("To date").fill("2000-01-02");
  await until(async () => (await count.innerText()) === "0 matches", "date range before the history");
  await page.getByRole("button", { name: "Clear filters" }).click();
  await until(async () => (await count.count()) === 0, "filters cleared");
});

async function commitMenu(message) {
  await row(page, message).click({ button: "right" });
  const menu = page.getByTestId("commit-menu");
  await menu.waitFor({ timeout: TIMEOUT });
  return menu;
}

async function branchMenu(message, badge) {
  await row(page, message).locator(`[data-tooltip^="${badge}"]`).first().click({ button: "right" });
  const menu = page.getByTestId("branch-menu");
  await menu.waitFor({ timeout: TIMEOUT });
  return menu;
}

async function submenuItem(menu, label, entry) {
  await menu.getByRole("menuitem", { name: label, exact: false }).first().click();
  await menu.getByRole("menu", { name: label }).getByRole("menuitem").filter({ hasText: entry }).first().click();
}

test("create a branch at a commit from its menu", async () => {
  const menu = await commitMenu("second commit");
  await menu.getByRole("menuitem", { name: /branch/i }).first().click();
  const dialog = page.getByRole("dialog", { name: "Create branch" });
  await dialog.getByRole("textbox").fill("bad name");
  await dialog.getByRole("button", { name: "Create branch" }).click();
  await dialog.getByRole("alert").waitFor();
  await dialog.getByRole("textbox").fill("from-second");
  await dialog.getByRole("button", { name: "Create branch" }).click();
  await until(() => g("branch", "--list", "from-second") !== "", "branch made");
  assert.equal(g("rev-parse", "from-second"), g("rev-parse", "main~3"));
  await row(page, "second commit").locator('[data-tooltip="from-second"]').waitFor({ timeout: TIMEOUT });
});

test("branch menu: rename, set upstream and delete", async () => {
  let menu = await branchMenu("second commit", "from-second");
  await submenuItem(menu, "Rename", "from-second");
  const field = menu.getByLabel("New branch name");
  await field.fill("from-second");
  await menu.getByRole("button", { name: "Rename" }).click();
  await menu.getByText("The new name is the same as the old one").waitFor();
  await field.fill("renamed-second");
  await menu.getByRole("button", { name: "Rename" }).click();
  await until(() => g("branch", "--list", "renamed-second") !== "", "branch renamed");
  assert.equal(g("branch", "--list", "from-second"), "");

  await row(page, "second commit").locator('[data-tooltip="renamed-second"]').waitFor({ timeout: TIMEOUT });
  menu = await branchMenu("second commit", "renamed-second");
  await submenuItem(menu, "Set upstream", "renamed-second");
  await menu.getByRole("menuitem").filter({ hasText: "upstream" }).filter({ hasText: upstream }).click();
  await until(() => {
    try {
      return g("config", "branch.renamed-second.remote") === "upstream";
    } catch {
      return false;
    }
  }, "upstream set");

  menu = await branchMenu("second commit", "renamed-second");
  await submenuItem(menu, "Delete", "renamed-second");
  await menu.getByRole("button", { name: "Delete" }).click();
  await until(() => g("branch", "--list", "renamed-second") === "", "branch deleted");
});

test("merge a branch after its preview", async () => {
  // the back end's merge refuses a modified file in the work tree even where the merge does not
  // touch it; the change is set aside for the merge and put back after it
  g("checkout", "--", "c.txt");
  const menu = await branchMenu("topic work", "topic");
  await submenuItem(menu, "Merge into main", "topic");
  const dialog = page.getByRole("dialog", { name: "Merge preview" });
  await dialog.getByRole("button", { name: "Merge", exact: true }).waitFor({ timeout: TIMEOUT });
  assert.match(await dialog.innerText(), /Merge topic into main/);
  // banners of earlier steps (a refused checkout of an older branch) may still be showing
  const shown = new Set(await page.locator("[role=alert]").allInnerTexts());
  await dialog.getByRole("button", { name: "Merge", exact: true }).click();
  await until(async () => {
    const alert = (await page.locator("[role=alert]").allInnerTexts()).filter((t) => !shown.has(t));
    if (alert.length) throw new Error(`merge failed: ${alert.join(" | ")}`);
    return g("log", "-1", "--format=%P").split(" ").length === 2;
  }, "merge commit made");
  assert.equal(g("rev-parse", "HEAD^2"), g("rev-parse", "topic"));
  mergeMessage = g("log", "-1", "--format=%s");
  writeFileSync(join(repo, "c.txt"), "c changed\n");
  await row(page, mergeMessage).waitFor({ timeout: TIMEOUT });
});

test("check out a branch by double click and back through the menu", async () => {
  await row(page, "first commit").waitFor();
  await row(page, "third commit").locator('[data-tooltip^="old-work"]').dblclick();
  await until(() => g("rev-parse", "--abbrev-ref", "HEAD") === "old-work", "old-work checked out");
  // the menu offers a checkout only of branches other than the head, so it may open only once the
  // page's graph has caught up with the checkout
  const oldWorkBadge = row(page, "third commit").locator('[data-tooltip^="old-work"]').first();
  await until(async () => /badgeHead/.test((await oldWorkBadge.getAttribute("class")) ?? ""), "the graph shows old-work as the head");
  const menu = await branchMenu(mergeMessage, "main");
  await submenuItem(menu, "Checkout", "main");
  await until(() => g("rev-parse", "--abbrev-ref", "HEAD") === "main", "main checked out");
  assert.equal(g("status", "--porcelain", "--", "c.txt"), "M c.txt", "uncommitted changes travel along");
  // the head commit's own menu entries (next test) follow the page's graph, not git
  const mainBadge = row(page, mergeMessage).locator('[data-tooltip^="main"]').first();
  await until(async () => /badgeHead/.test((await mainBadge.getAttribute("class")) ?? ""), "the graph shows main as the head");
});

test("edit the head commit's message, then delete the head commit", async () => {
  const before = g("rev-parse", "HEAD~1");
  let menu = await commitMenu(mergeMessage);
  await menu.getByRole("menuitem", { name: "Edit message" }).click();
  const dialog = page.getByRole("dialog", { name: "Edit commit message" });
  const save = dialog.getByRole("button", { name: "Guardar cambios" });
  assert.equal(await save.isDisabled(), true, "unchanged message cannot be saved");
  await dialog.getByPlaceholder("Mensaje del commit").fill("  Merge topic, reworded  ");
  await save.click();
  await until(() => g("log", "-1", "--format=%s") === "Merge topic, reworded", "message rewritten");
  assert.equal(g("rev-parse", "HEAD~1"), before, "the parent stays");

  await row(page, "Merge topic, reworded").waitFor({ timeout: TIMEOUT });
  menu = await commitMenu("Merge topic, reworded");
  await menu.getByRole("menuitem", { name: /delete/i }).click();
  const confirm = page.getByRole("dialog", { name: "Delete commit" });
  await confirm.getByText("Delete this commit? Changes will be kept in the working tree.").waitFor();
  await confirm.getByRole("button", { name: "Delete" }).click();
  await until(() => g("rev-parse", "HEAD") === before, "head commit deleted");
});

test("reset is offered only on the head's ancestors, and a soft reset moves the branch", async () => {
  // the graph must show the history after the deletion, where topic work is no ancestor
  await row(page, "Merge topic, reworded").waitFor({ state: "detached", timeout: TIMEOUT });
  await row(page, "fourth commit").waitFor({ timeout: TIMEOUT });
  // topic work is not on the head's history
  let menu = await commitMenu("topic work");
  assert.equal(await menu.getByRole("menuitem", { name: /soft/i }).count(), 0);
  await page.keyboard.press("Escape");
  await page.mouse.click(1390, 890);
  const target = g("rev-parse", "HEAD~1");
  menu = await commitMenu("Merge branch 'feature'");
  await menu.getByRole("menuitem", { name: /soft/i }).click();
  await menu.getByRole("button", { name: "Reset soft" }).click();
  await until(() => g("rev-parse", "HEAD") === target, "branch reset");
  assert.match(g("status", "--porcelain", "--", "d.txt"), /^A  d\.txt$/, "the soft reset keeps the change staged");
  g("commit", "-q", "-m", "fourth commit again");
});

test("fixup commit for a commit with staged changes", async () => {
  writeFileSync(join(repo, "b.txt"), "b fixed\n");
  g("add", "--", "b.txt");
  await page.getByRole("button", { name: /Refresh/ }).click();
  await row(page, "fourth commit again").waitFor({ timeout: TIMEOUT });
  const menu = await commitMenu("second commit");
  await menu.getByRole("menuitem", { name: /fixup commit/i }).click();
  await until(() => g("log", "-1", "--format=%s") === "fixup! second commit", "fixup commit made");
});

test("push, pull and fetch against the two remotes", async () => {
  await page.getByRole("button", { name: /Refresh/ }).click();
  await row(page, "fixup! second commit").waitFor({ timeout: TIMEOUT });
  // push to origin (the first remote, no upstream set): the reset rewrote main, so the plain push
  // is refused and the dialog offers a push with lease
  const remoteMain = () => git(work, ["--git-dir", origin, "rev-parse", "main"], env).trim();
  const before = remoteMain();
  await page.getByRole("button", { name: "↑ Push" }).click();
  let dialog = page.getByRole("dialog", { name: "Push" });
  const confirm = dialog.getByRole("button", { name: "Push to origin" });
  await confirm.waitFor({ timeout: TIMEOUT });
  await confirm.click();
  await dialog.getByText("because the server has changes that you don't have locally.", { exact: false }).waitFor({ timeout: TIMEOUT });
  assert.equal(remoteMain(), before, "the refused push changed nothing");
  await dialog.getByRole("button", { name: "Force with lease" }).click();
  await until(() => remoteMain() === g("rev-parse", "HEAD"), "origin has the head");
  await dialog.waitFor({ state: "detached", timeout: TIMEOUT });

  // someone else pushes to upstream; pulling from it merges their commit
  const other = join(work, "other");
  git(work, ["clone", "-q", upstream, other], env);
  writeFileSync(join(other, "z.txt"), "z\n");
  git(other, ["add", "z.txt"], env);
  git(other, ["commit", "-q", "-m", "their commit"], env);
  git(other, ["push", "-q", "origin", "main"], env);
  const theirs = git(other, ["rev-parse", "HEAD"], env).trim();

  await page.getByRole("toolbar", { name: "History" }).getByRole("button", { name: "Fetch" }).click();
  await until(() => g("rev-parse", "upstream/main") === theirs, "fetch brought upstream/main");

  await page.getByRole("button", { name: "↓ Pull" }).click();
  dialog = page.getByRole("dialog", { name: "Pull" });
  await dialog.waitFor({ timeout: TIMEOUT });
  // two remotes without an upstream: the first one is chosen
  await dialog.getByRole("button", { name: "Pull from origin" }).waitFor();
  await dialog.getByRole("button", { name: "origin", exact: true }).click();
  await dialog.getByRole("option", { name: "upstream" }).click();
  await dialog.getByRole("button", { name: "Pull from upstream" }).click();
  await until(() => {
    try {
      git(repo, ["merge-base", "--is-ancestor", theirs, "HEAD"], env);
      return true;
    } catch {
      return false;
    }
  }, "their commit is in main");
});

test("dragging a branch's badge onto another branch's badge merges it into the current branch", async () => {
  const ancestor = (oid) => {
    try {
      git(repo, ["merge-base", "--is-ancestor", oid, "HEAD"], env);
      return true;
    } catch {
      return false;
    }
  };
  const topic = g("rev-parse", "topic");
  assert.equal(ancestor(topic), false, "topic is not merged yet");
  // the merge refuses a modified file in the work tree, and would overwrite the untracked t.txt
  // that the deleted merge commit left behind; the change is put back after it
  g("checkout", "--", "c.txt");
  g("clean", "-q", "-f", "--", "t.txt");
  await page.getByRole("button", { name: /Refresh/ }).click();
  const source = row(page, "topic work").locator('[data-tooltip="topic"]');
  const target = row(page, "third commit").locator('[data-tooltip^="old-work"]');
  await source.waitFor({ timeout: TIMEOUT });
  // the head's badge cannot be picked up; the others can
  const head = row(page, g("log", "-1", "--format=%s")).locator('[data-tooltip^="main"]');
  assert.equal(await head.getAttribute("draggable"), "false");
  assert.equal(await source.getAttribute("draggable"), "true");

  // what is under the dragged badge is marked: another branch's badge, else a commit row
  const marked = async (locator) => /dropTarget/.test((await locator.getAttribute("class")) ?? "");
  const commitRow = row(page, "second commit");
  const data = await page.evaluateHandle(() => new DataTransfer());
  await source.dispatchEvent("dragstart", { dataTransfer: data });
  await target.dispatchEvent("dragover", { dataTransfer: data });
  await until(() => marked(target), "the other branch's badge is marked");
  await commitRow.dispatchEvent("dragover", { dataTransfer: data });
  await until(async () => (await marked(commitRow)) && !(await marked(target)), "the commit row is marked instead");
  await commitRow.dispatchEvent("dragleave", { dataTransfer: data });
  await until(async () => !(await marked(commitRow)), "leaving clears the mark");
  // dropped on a commit, the commit can be cherry-picked; a click beside the menu closes it
  await commitRow.dispatchEvent("dragover", { dataTransfer: data });
  await commitRow.dispatchEvent("drop", { dataTransfer: data });
  await source.dispatchEvent("dragend", { dataTransfer: data });
  await until(async () => !(await marked(commitRow)), "ending the drag clears the mark");
  const commitDrop = page.getByTestId("branch-drop-menu");
  await commitDrop.waitFor({ timeout: TIMEOUT });
  assert.deepEqual(await commitDrop.getByRole("menuitem").allInnerTexts(), ["Cherry-pick into current branch"]);
  await page.mouse.click(1390, 890);
  await commitDrop.waitFor({ state: "detached", timeout: TIMEOUT });

  // dropped on itself, nothing opens
  await source.dragTo(source);
  assert.equal(await page.getByTestId("branch-drop-menu").count(), 0);

  await source.dragTo(target);
  const menu = page.getByTestId("branch-drop-menu");
  await menu.waitFor({ timeout: TIMEOUT });
  assert.match(await menu.innerText(), /topic → old-work/);
  // only the actions the back end has are offered
  assert.deepEqual(await menu.getByRole("menuitem").allInnerTexts(), ["Merge into current", "Rebase current onto"]);
  // a click beside the menu closes it
  await page.mouse.click(1390, 890);
  await menu.waitFor({ state: "detached", timeout: TIMEOUT });

  await source.dragTo(target);
  await menu.getByRole("menuitem", { name: "Merge into current" }).click();
  const dialog = page.getByRole("dialog", { name: "Merge preview" });
  await dialog.getByRole("button", { name: "Merge", exact: true }).waitFor({ timeout: TIMEOUT });
  assert.match(await dialog.innerText(), /Merge topic into main/);
  await dialog.getByRole("button", { name: "Merge", exact: true }).click();
  await until(() => ancestor(topic), "topic merged into main");
  assert.equal(g("rev-parse", "--abbrev-ref", "HEAD"), "main");
  assert.equal(g("rev-parse", "HEAD^2"), topic);
  writeFileSync(join(repo, "c.txt"), "c changed\n");
});
