// Rebases, cherry-picks and reverts from the page against the real binary, each checked with git
// afterwards: the interactive rebase dialog from the branch menu, the branch drop menu's rebase
// and cherry-pick, the commit menu's cherry-pick, revert and fixup, and conflicting rebases shown
// in the rebase banner, one resolved and continued in the staging page, one aborted there.
import { test } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync, readFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { git, buildRepo, addCommit, tempDir, waitUntil, shootSizes } from "./harness.mjs";
import { useSession, page, repo, env, g, shots } from "./session.mjs";

const TIMEOUT = 30000;
const PROFILE = { name: "Work", user: "Rhea Rebaser", email: "rhea@example.com" };

const tips = {};

const commit = (file, content, message) => addCommit(repo, { files: { [file]: content }, message }, env);
const rebasing = () => existsSync(join(repo, ".git", "rebase-merge")) || existsSync(join(repo, ".git", "rebase-apply"));
const subjects = (range) => g("log", "--format=%s", range).split("\n").filter(Boolean);

const until = (check, what, timeout = TIMEOUT) => waitUntil(check, what, { timeout, page });

// main and topic fork at "base"; topic has three new files and a commit that edits c.txt as main
// does; side and extra hold commits to pick.
function buildFixture(work) {
  const dir = join(work, "rebasing");
  const { ids } = buildRepo(dir, {
    commits: [
      { id: "base", files: { "c.txt": "base\n" }, message: "base" },
      { id: "main", files: { "c.txt": "main\n" }, message: "main work" },
      { id: "side", branch: "side", files: { "s.txt": "side\n" }, message: "side work" },
      { id: "extraPick", branch: "extra", from: "base", files: { "e.txt": "e\n" }, message: "extra pick" },
      { id: "extraTwo", branch: "extra", files: { "e2.txt": "e2\n" }, message: "extra two" },
      { id: "topic one", branch: "topic", from: "base", files: { "t1.txt": "1\n" }, message: "topic one" },
      { id: "topic two", branch: "topic", files: { "t2.txt": "2\n" }, message: "topic two" },
      { id: "topicClean", branch: "topic", files: { "t3.txt": "3\n" }, message: "topic three" },
      { id: "topic", branch: "topic", files: { "c.txt": "topic\n" }, message: "topic clash" },
    ],
  }, env);
  delete ids.base;
  Object.assign(tips, ids);
  tips["topic three"] = tips.topicClean;
  tips["topic clash"] = tips.topic;
  return dir;
}

const row = (message) => page.locator("[data-row]").filter({ hasText: message }).first();
const tool = (name) => page.getByRole("navigation", { name: "Tools" }).getByRole("button", { name });
const panel = () => page.getByTestId("staging-panel");

async function resetTopic(tip) {
  g("checkout", "-q", "topic");
  g("reset", "-q", "--hard", tip);
  // the commit tool closes so the graph has the room
  if (await page.getByRole("complementary", { name: "Commit" }).count()) await page.keyboard.press("Escape");
  await page.getByRole("button", { name: /Refresh/ }).click();
  await row(g("log", "-1", "--format=%s")).waitFor({ timeout: TIMEOUT });
}

async function branchMenu(message, badge) {
  await row(message).locator(`[data-tooltip^="${badge}"]`).first().click({ button: "right" });
  const menu = page.getByTestId("branch-menu");
  await menu.waitFor({ timeout: TIMEOUT });
  return menu;
}

async function submenuItem(menu, label, entry) {
  // the submenu opens on hover (a click would toggle it shut again)
  await menu.getByRole("menuitem", { name: label, exact: false }).first().hover();
  await menu.getByRole("menu", { name: label }).getByRole("menuitem").filter({ hasText: entry }).first().click();
}

const shoot = (name) => shootSizes(page, (w, h) => join(shots, `${name}-${w}x${h}.png`));

useSession({
  fixture: () => buildFixture(tempDir("sarovel-rebase-")),
  viewport: { width: 1440, height: 900 },
  profile: PROFILE,
  timeout: TIMEOUT,
  opened: () => row("topic clash").waitFor({ timeout: TIMEOUT }),
});

test("the interactive rebase dialog reorders, folds and drops with a live conflict prediction", async () => {
  const menu = await branchMenu("main work", "main");
  await submenuItem(menu, "Interactive rebase onto", "main");
  const dialog = page.getByRole("dialog", { name: "Interactive rebase" });
  const rows = dialog.getByTestId("rebase-row");
  await until(async () => (await rows.count()) === 4, "the four commits of topic are listed");
  assert.deepEqual(await rows.locator("span:last-child").allInnerTexts(), ["topic one", "topic two", "topic three", "topic clash"]);
  const badge = dialog.getByTestId("rebase-prediction");
  await until(async () => (await badge.innerText()) === "1 conflict predicted", "the clash with main is predicted");
  assert.equal(await rows.nth(3).locator("[data-conflict]").getAttribute("data-conflict"), "true");
  await shoot("rebase-dialog");

  const short = (message) => tips[message].slice(0, 7);
  await dialog.getByLabel(`Action for ${short("topic clash")}`).selectOption("drop");
  await until(async () => (await badge.innerText()) === "No conflicts predicted", "dropping the clash clears the prediction");
  // topic three goes first; topic two is folded into topic one
  await rows.nth(2).dragTo(rows.nth(0));
  await until(async () => (await rows.first().innerText()).includes("topic three"), "the row moved");
  await dialog.getByLabel(`Action for ${short("topic two")}`).selectOption("fixup");
  await dialog.getByText("New plan (changed)").waitFor({ timeout: TIMEOUT });
  await shoot("rebase-dialog-plan");
  await dialog.getByRole("button", { name: "Start rebase" }).click();
  await dialog.waitFor({ state: "detached", timeout: TIMEOUT });

  assert.equal(rebasing(), false);
  assert.equal(g("symbolic-ref", "HEAD"), "refs/heads/topic");
  assert.deepEqual(subjects("main..topic"), ["topic one", "topic three"]);
  assert.equal(g("rev-parse", "topic~2"), tips.main);
  assert.equal(g("show", "--format=", "--name-only", "topic"), "t1.txt\nt2.txt");
  assert.equal(readFileSync(join(repo, "c.txt"), "utf8"), "main\n");
  // git wrote the commits with the profile as committer, the fixture's author kept
  assert.equal(g("log", "-1", "--format=%an <%ae> %at | %cn <%ce>"), `${g("log", "-1", "--format=%an <%ae> %at", tips["topic one"])} | ${PROFILE.user} <${PROFILE.email}>`);
  assert.equal(g("status", "--porcelain"), "");
});

test("the dialog's reword and squash messages are the messages git writes, with a reorder and a fixup", async () => {
  await resetTopic(tips.topicClean);
  const four = commit("t4.txt", "4\n", "topic four");
  await page.getByRole("button", { name: /Refresh/ }).click();
  await row("topic four").waitFor({ timeout: TIMEOUT });
  const menu = await branchMenu("main work", "main");
  await submenuItem(menu, "Interactive rebase onto", "main");
  const dialog = page.getByRole("dialog", { name: "Interactive rebase" });
  const rows = dialog.getByTestId("rebase-row");
  await until(async () => (await rows.count()) === 4, "the four commits of topic are listed");
  const short = (oid) => oid.slice(0, 7);
  // topic three goes first and is reworded; topic two is squashed into topic one; four is a fixup
  await rows.nth(2).dragTo(rows.nth(0));
  await until(async () => (await rows.first().innerText()).includes("topic three"), "the row moved");
  await dialog.getByLabel(`Action for ${short(tips["topic three"])}`).selectOption("reword");
  const reword = dialog.getByLabel(`New message for ${short(tips["topic three"])}`);
  assert.equal(await reword.inputValue(), "topic three", "the reword starts from the commit's message");
  await reword.fill("topic three, reworded\n\nwith a body");
  await dialog.getByLabel(`Action for ${short(tips["topic two"])}`).selectOption("squash");
  await dialog.getByLabel(`Action for ${short(four)}`).selectOption("fixup");
  const squash = dialog.getByLabel(`Message of the squashed commit for ${short(tips["topic two"])}`);
  assert.equal(await squash.inputValue(), "topic one\n\ntopic two", "the squash offers git's combined message");
  assert.equal(await dialog.getByTestId("rebase-message").count(), 2, "only the steps git asks a message for have one");
  await squash.fill("topic one and two\n\nboth halves");
  await shoot("rebase-dialog-messages");
  await dialog.getByRole("button", { name: "Start rebase" }).click();
  await dialog.waitFor({ state: "detached", timeout: TIMEOUT });

  assert.equal(rebasing(), false);
  assert.equal(g("symbolic-ref", "HEAD"), "refs/heads/topic");
  assert.equal(g("log", "--format=%s%n%b", "main..topic"), "topic one and two\nboth halves\n\ntopic three, reworded\nwith a body");
  assert.equal(g("show", "--format=", "--name-only", "topic"), "t1.txt\nt2.txt\nt4.txt");
  assert.equal(g("show", "--format=", "--name-only", "topic~1"), "t3.txt");
  assert.equal(g("rev-parse", "topic~2"), tips.main);
  assert.equal(g("status", "--porcelain"), "");
});

test("the drop menu rebases the current branch onto the dragged one and cherry-picks a commit", async () => {
  await resetTopic(tips.topicClean);
  const side = row("side work").locator('[data-tooltip^="side"]').first();
  await side.dragTo(row("main work").locator('[data-tooltip^="main"]').first());
  const menu = page.getByTestId("branch-drop-menu");
  await menu.waitFor({ timeout: TIMEOUT });
  await menu.getByRole("menuitem", { name: "Rebase current onto" }).click();
  await until(() => g("merge-base", "topic", "side") === tips.side, "topic rebased onto side");
  assert.equal(g("symbolic-ref", "HEAD"), "refs/heads/topic");
  assert.deepEqual(subjects("side..topic"), ["topic three", "topic two", "topic one"]);
  assert.equal(rebasing(), false);

  // a badge dropped on a commit row offers that commit
  await row("topic three").waitFor({ timeout: TIMEOUT });
  const data = await page.evaluateHandle(() => new DataTransfer());
  const extraBadge = row("extra two").locator('[data-tooltip^="extra"]').first();
  await extraBadge.dispatchEvent("dragstart", { dataTransfer: data });
  await row("extra pick").dispatchEvent("dragover", { dataTransfer: data });
  await row("extra pick").dispatchEvent("drop", { dataTransfer: data });
  await extraBadge.dispatchEvent("dragend", { dataTransfer: data });
  await menu.waitFor({ timeout: TIMEOUT });
  await menu.getByRole("menuitem", { name: "Cherry-pick into current branch" }).click();
  await until(() => g("log", "-1", "--format=%s") === "extra pick", "extra pick cherry-picked");
  assert.equal(g("log", "-1", "--format=%an <%ae> %at | %cn"), `${g("log", "-1", "--format=%an <%ae> %at", tips.extraPick)} | ${PROFILE.user}`);
  assert.equal(g("rev-parse", "HEAD~1"), g("rev-parse", "topic~1"));
  assert.equal(g("status", "--porcelain"), "");
});

test("the commit menu cherry-picks, reverts and folds a fixup into its commit", async () => {
  const commitMenu = async (message) => {
    await row(message).click({ button: "right" });
    const menu = page.getByTestId("commit-menu");
    await menu.waitFor({ timeout: TIMEOUT });
    return menu;
  };
  const before = g("rev-parse", "HEAD");
  await (await commitMenu("extra two")).getByRole("menuitem", { name: "Cherry-pick", exact: true }).click();
  await until(() => g("log", "-1", "--format=%s") === "extra two", "extra two cherry-picked");
  assert.equal(g("rev-parse", "HEAD~1"), before);

  await row("extra two").first().waitFor({ timeout: TIMEOUT });
  const picked = g("rev-parse", "HEAD");
  await page.getByRole("button", { name: /Refresh/ }).click();
  await (await commitMenu("extra two")).getByRole("menuitem", { name: "Revert commit" }).click();
  await until(() => g("log", "-1", "--format=%s") === 'Revert "extra two"', "the revert committed");
  assert.equal(g("rev-parse", "HEAD~1"), picked);
  assert.equal(existsSync(join(repo, "e2.txt")), false);

  // a staged change folded into "topic one"
  writeFileSync(join(repo, "t1.txt"), "1 fixed\n");
  g("add", "t1.txt");
  await page.getByRole("button", { name: /Refresh/ }).click();
  const unfolded = g("rev-parse", "topic");
  await (await commitMenu("topic one")).getByRole("menuitem", { name: "Fixup & autosquash" }).click();
  // the commit menu closes at once; the fixup commit and git's autosquash come after it, so the
  // wait is for the branch to have moved past both, not merely for no fixup to be on it yet
  const folded = () => g("rev-parse", "topic") !== unfolded && !subjects("side..topic").some((s) => s.startsWith("fixup!"));
  await until(() => folded() && !rebasing(), "the fixup folded");
  assert.equal(g("status", "--porcelain"), "");
  assert.deepEqual(subjects("side..HEAD"), ['Revert "extra two"', "extra two", "extra pick", "topic three", "topic two", "topic one"]);
  assert.equal(g("show", "HEAD~5:t1.txt"), "1 fixed");
  assert.equal(g("symbolic-ref", "HEAD"), "refs/heads/topic");
});

test("a conflicting rebase shows in the banner, is resolved and continued in the staging page", async () => {
  await resetTopic(tips.topic);
  const menu = await branchMenu("main work", "main");
  await submenuItem(menu, "Rebase topic onto", "main");
  const banner = page.getByTestId("rebase-banner");
  await banner.waitFor({ timeout: TIMEOUT });
  await until(async () => /Conflicts detected -- resolve them before continuing/.test(await banner.innerText()), "the conflict warning");
  assert.equal(await banner.getByTestId("rebase-step").innerText(), "Step 4/4");
  assert.equal(await banner.getByRole("progressbar").getAttribute("aria-valuenow"), "100");
  assert.match(await banner.innerText(), new RegExp(tips.topic.slice(0, 7)));
  assert.equal(rebasing(), true);
  await shoot("rebase-banner");

  await tool("Commit").click();
  const conflicted = panel().locator('[data-side="conflicted"][data-path="c.txt"]');
  await conflicted.waitFor({ timeout: TIMEOUT });
  writeFileSync(join(repo, "c.txt"), "main and topic\n");
  await conflicted.click({ button: "right" });
  await page.getByRole("menu").getByRole("menuitem", { name: "Mark as Resolved" }).click();
  const cont = page.getByRole("button", { name: "Continue Rebase" });
  await cont.waitFor({ timeout: TIMEOUT });
  await shoot("rebase-continue");
  await cont.click();
  await until(() => !rebasing(), "the rebase finished");
  assert.equal(g("symbolic-ref", "HEAD"), "refs/heads/topic");
  assert.deepEqual(subjects("main..topic"), ["topic clash", "topic three", "topic two", "topic one"]);
  assert.equal(g("rev-parse", "topic~4"), tips.main);
  assert.equal(readFileSync(join(repo, "c.txt"), "utf8"), "main and topic\n");
  assert.equal(g("status", "--porcelain"), "");
  await until(async () => (await page.getByTestId("rebase-banner").count()) === 0, "the banner goes once the rebase is over");
});

test("a conflicting rebase is aborted from the staging page and everything comes back", async () => {
  await resetTopic(tips.topic);
  writeFileSync(join(repo, "notes.txt"), "untracked\n");
  const menu = await branchMenu("main work", "main");
  await submenuItem(menu, "Rebase topic onto", "main");
  await page.getByTestId("rebase-banner").waitFor({ timeout: TIMEOUT });
  await tool("Commit").click();
  await panel().locator('[data-side="conflicted"][data-path="c.txt"]').waitFor({ timeout: TIMEOUT });
  await panel().getByRole("button", { name: "Abort" }).click();
  await until(() => !rebasing(), "the rebase aborted");
  assert.equal(g("symbolic-ref", "HEAD"), "refs/heads/topic");
  assert.equal(g("rev-parse", "HEAD"), tips.topic);
  assert.equal(readFileSync(join(repo, "c.txt"), "utf8"), "topic\n");
  assert.equal(g("status", "--porcelain"), "?? notes.txt");
});
