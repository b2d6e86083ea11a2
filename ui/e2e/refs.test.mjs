// The stash, tag, reflog, worktree, stale-branch and own-branch tools against the real binary,
// each action checked with git afterwards.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync, readFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { startServer, launchBrowser, git, buildRepo, stashList, tempDir, createProfile, openLocalFolder, waitUntil, shootSizes, invokeIn, readIfThere } from "./harness.mjs";

const TIMEOUT = 30000;
const shots = join(import.meta.dirname, ".artifacts");
const PROFILE = { name: "Work", user: "Wren Worker", email: "wren@example.com" };

let server;
let browser;
let page;
let repo;
let bare;
let env;

const g = (...args) => git(repo, args, env).trim();
// A file as it is now, or null while git has it removed for rewriting.
const read = (file) => readIfThere(join(repo, file));

const until = (check, what, timeout = TIMEOUT) => waitUntil(check, what, { timeout, page });

async function openTool(label) {
  const panel = page.locator("[data-testid$='-panel']");
  const button = page.getByRole("navigation", { name: "Tools" }).getByRole("button", { name: label, exact: true });
  await button.click();
  await panel.first().waitFor({ timeout: TIMEOUT });
}

const shoot = (name) => shootSizes(page, (w) => join(shots, `refs-${name}-${w}.png`));

function buildFixture(work) {
  repo = join(work, "refs");
  bare = join(work, "remote.git");
  buildRepo(repo, {
    config: { "user.name": "Fixture Person", "user.email": "fixture@example.com" },
    commits: [
      { id: "base", files: { "a.txt": "base\n" }, message: "base", date: "2020-01-01T00:00:00Z" },
      { files: { "[id].tsx": "bracket\n" }, message: "bracket file" },
      { files: { "i.tsx": "plain\n" }, message: "plain file" },
    ],
    branches: { "old-work": "base" },
    remotes: [{ name: "origin", bare: true, path: bare, push: { main: "main" } }],
  }, env);
}

before(async () => {
  server = await startServer();
  env = server.home.env;
  buildFixture(tempDir("sarovel-refs-"));
  mkdirSync(shots, { recursive: true });
  browser = await launchBrowser();
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1440, height: 900 });
  await server.open(page);
  // every tool on the rail, the ones hidden at first included
  await page.evaluate(() => localStorage.setItem("sarovel_hidden_tools", "[]"));
  await page.reload();
  await page.getByRole("heading", { name: "Welcome to Sarovel" }).waitFor({ timeout: TIMEOUT });
  await createProfile(page, PROFILE);
  await page.getByRole("heading", { name: "No repository open" }).waitFor({ timeout: TIMEOUT });
  await openLocalFolder(page, repo);
  await page.locator("[data-row]").filter({ hasText: "plain file" }).first().waitFor({ timeout: TIMEOUT });
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

test("stashes: create, restore one literal file, rename, apply, pop and drop, as git lists them", async () => {
  await openTool("Stashes");
  const panel = page.getByTestId("stashes-panel");
  writeFileSync(join(repo, "[id].tsx"), "bracket stashed\n");
  writeFileSync(join(repo, "i.tsx"), "plain stashed\n");
  await panel.getByLabel("Stash message").fill("first try");
  await panel.getByRole("button", { name: "Stash changes" }).click();
  await until(() => stashList(repo, env, "--format=%gs") === "On main: first try", "stash made");
  // the stash reference moves before the work tree is reset: wait for the whole command
  await until(() => g("status", "--porcelain") === "", "work tree reset");
  const rows = panel.getByTestId("stash-row");
  await until(async () => (await rows.count()) === 1, "stash listed");
  assert.match(await rows.first().innerText(), /first try/);

  // The file picker: only "[id].tsx", never "i.tsx" beside it.
  await rows.first().locator("span").first().click();
  const files = panel.getByTestId("stash-files");
  await files.waitFor({ timeout: TIMEOUT });
  await files.getByRole("button", { name: "[id].tsx" }).click();
  await panel.getByTestId("stash-file-diff").waitFor({ timeout: TIMEOUT });
  assert.match(await panel.getByTestId("stash-file-diff").innerText(), /\+bracket stashed/);
  await shoot("stash-diff");
  await files.getByLabel("Pick [id].tsx").check();
  await files.getByRole("button", { name: "Restore selected files" }).click();
  await until(() => read("[id].tsx") === "bracket stashed\n", "file restored");
  assert.equal(readFileSync(join(repo, "i.tsx"), "utf8"), "plain\n");
  assert.equal(g("stash", "list").split("\n").length, 1);
  g("checkout", "--", "[id].tsx");
  g("reset", "-q");
  g("checkout", "--", "[id].tsx");

  const id = g("rev-parse", "stash@{0}");
  await rows.first().getByRole("button", { name: "Rename" }).click();
  const input = panel.getByLabel("New stash message");
  await input.fill("renamed try");
  await input.press("Enter");
  // renaming the only entry drops it before storing it again: git may find no stash meanwhile
  await until(() => stashList(repo, env, "--format=%gs") === "renamed try", "stash renamed");
  assert.equal(g("rev-parse", "stash@{0}"), id);

  await rows.first().getByRole("button", { name: "Apply" }).click();
  await until(() => read("i.tsx") === "plain stashed\n", "stash applied");
  assert.equal(g("rev-parse", "stash@{0}"), id);
  g("checkout", "--", ".");

  // A stash made elsewhere shifts every index: the list is read again on the refs event, and the
  // pop takes the entry that row shows, not the one now at its old index.
  writeFileSync(join(repo, "a.txt"), "other\n");
  g("stash", "push", "-q", "-m", "made in a terminal");
  await until(async () => (await rows.count()) === 2, "list read again on the refs event");
  await rows.nth(1).getByRole("button", { name: "Pop" }).click();
  await until(() => stashList(repo, env)?.split("\n").length === 1, "popped");
  assert.equal(g("stash", "list", "--format=%gs"), "On main: made in a terminal");
  assert.equal(readFileSync(join(repo, "i.tsx"), "utf8"), "plain stashed\n");
  g("checkout", "--", ".");

  await rows.first().getByRole("button", { name: "Drop" }).click();
  const confirm = page.getByRole("dialog", { name: "Drop stash" });
  assert.match(await confirm.innerText(), /"made in a terminal"\?/);
  await confirm.getByRole("button", { name: "Drop" }).click();
  await until(() => stashList(repo, env) === "", "dropped");
  await until(async () => (await rows.count()) === 0, "list empty");
  await shoot("stashes");
});

test("tags: create annotated and lightweight, push, delete on the remote and locally", async () => {
  await openTool("Tags");
  const panel = page.getByTestId("tags-panel");
  await panel.getByRole("button", { name: "New tag" }).click();
  let dialog = page.getByRole("dialog", { name: "Create tag" });
  await dialog.getByLabel("Tag name").fill("v1.0");
  assert.equal(await dialog.getByLabel("Tag name").getAttribute("placeholder"), "v1.0.0");
  await dialog.getByLabel("Annotated").check();
  // an annotated tag needs its message: nothing is made without one
  await dialog.getByRole("button", { name: "Create" }).click();
  assert.equal(await dialog.getByRole("alert").innerText(), "⚠ Message is required for annotated tags");
  assert.equal(g("tag", "--list"), "");
  await dialog.getByLabel("Message", { exact: true }).fill("first release");
  await dialog.getByRole("button", { name: "Create" }).click();
  await dialog.waitFor({ state: "detached", timeout: TIMEOUT });
  assert.equal(g("cat-file", "-t", "v1.0"), "tag");
  assert.match(g("cat-file", "-p", "v1.0"), new RegExp(`tagger ${PROFILE.user} <${PROFILE.email}>`));

  // A name already there is refused in the dialog, and nothing is sent.
  await panel.getByRole("button", { name: "New tag" }).click();
  dialog = page.getByRole("dialog", { name: "Create tag" });
  await dialog.getByLabel("Tag name").fill("v1.0");
  await dialog.getByRole("button", { name: "Create" }).click();
  await dialog.getByRole("alert").waitFor({ timeout: TIMEOUT });
  assert.match(await dialog.getByRole("alert").innerText(), /already exists/);
  await dialog.getByLabel("Tag name").fill("light");
  await dialog.getByLabel("Commit (empty for HEAD)").fill(g("rev-parse", "HEAD~2"));
  await dialog.getByRole("button", { name: "Create" }).click();
  await dialog.waitFor({ state: "detached", timeout: TIMEOUT });
  assert.equal(g("rev-parse", "light"), g("rev-parse", "HEAD~2"));
  await until(async () => (await panel.getByTestId("tag-row").count()) === 2, "two tags listed");
  // newest first: v1.0 (now) before light (the base commit of 2020)
  assert.deepEqual(await panel.getByTestId("tag-row").evaluateAll((els) => els.map((e) => e.dataset.tag)), ["v1.0", "light"]);
  await shoot("tags");

  const v1 = panel.locator("[data-tag='v1.0']");
  await v1.getByRole("button", { name: "Push" }).click();
  await until(() => git(bare, ["ls-remote", "--tags", "."], env).includes("refs/tags/v1.0"), "tag pushed");
  // a remote branch named like the tag survives the tag's remote deletion
  g("push", "-q", "origin", "HEAD:refs/heads/v1.0");
  await v1.getByRole("button", { name: "Delete on remote" }).click();
  await page.getByRole("dialog", { name: "Delete tag on remote" }).getByRole("button", { name: "Delete" }).click();
  await until(() => git(bare, ["ls-remote", "--tags", "."], env) === "", "remote tag deleted");
  assert.match(git(bare, ["ls-remote", "--heads", "."], env), /refs\/heads\/v1.0/);
  await v1.getByRole("button", { name: "Delete", exact: true }).click();
  await page.getByRole("dialog", { name: "Delete tag" }).getByRole("button", { name: "Delete" }).click();
  await until(() => g("tag", "--list") === "light", "local tag deleted");
});

test("reflog lists HEAD's moves as git does", async () => {
  await openTool("Reflog");
  const panel = page.getByTestId("reflog-panel");
  const rows = panel.getByTestId("reflog-row");
  const want = g("reflog", "--format=%h %gs").split("\n");
  await until(async () => (await rows.count()) === want.length, "reflog listed");
  for (let i = 0; i < want.length; i++) {
    const [short, ...msg] = want[i].split(" ");
    const text = await rows.nth(i).innerText();
    assert.ok(text.includes(short.slice(0, 7)) && text.includes(msg.join(" ")), `${text} vs ${want[i]}`);
  }
  await shoot("reflog");
});

test("stale and own branches", async () => {
  await openTool("Stale Branches");
  const stale = page.getByTestId("stale-branches-panel");
  await stale.locator("[data-branch='old-work']").waitFor({ timeout: TIMEOUT });
  assert.equal(await stale.locator("[data-branch='main']").count(), 0);
  await shoot("stale");

  g("checkout", "-q", "-b", "wren-branch");
  git(repo, ["commit", "-q", "--allow-empty", "-m", "wren's work"], {
    ...env,
    GIT_AUTHOR_NAME: PROFILE.user,
    GIT_AUTHOR_EMAIL: PROFILE.email,
  });
  g("checkout", "-q", "main");
  await openTool("My Branches");
  const mine = page.getByTestId("my-branches-panel");
  await mine.locator("[data-branch='wren-branch']").waitFor({ timeout: TIMEOUT });
  assert.equal(await mine.getByTestId("my-branch-row").count(), 1);
  await shoot("mine");
});

test("worktrees: 'my work' proposes my-work; add, lock, refuse a dirty removal, force it", async () => {
  await openTool("Worktrees");
  const panel = page.getByTestId("worktrees-panel");
  await panel.getByTestId("worktree-row").first().waitFor({ timeout: TIMEOUT });
  await panel.getByRole("button", { name: "Add worktree" }).click();
  await panel.getByLabel("Worktree branch").fill("my work");
  assert.equal(await panel.getByTestId("worktree-branch-proposal").innerText(), "Branch: my-work");
  assert.equal(await panel.getByLabel("Worktree folder").inputValue(), `${repo}-my-work`);
  await panel.getByRole("button", { name: "Add", exact: true }).click();
  const path = `${repo}-my-work`;
  await until(() => g("worktree", "list", "--porcelain").includes(`worktree ${path}`), "worktree added");
  assert.match(g("worktree", "list", "--porcelain"), /branch refs\/heads\/my-work/);
  const row = panel.locator("[data-name='refs-my-work']");
  await row.getByRole("button", { name: "Lock" }).click();
  await until(() => /locked/.test(g("worktree", "list", "--porcelain")), "locked");
  await row.getByRole("button", { name: "Unlock" }).click();
  await until(() => !/locked/.test(g("worktree", "list", "--porcelain")), "unlocked");
  await shoot("worktrees");

  writeFileSync(join(path, "scratch.txt"), "not committed\n");
  await row.getByRole("button", { name: "Remove" }).click();
  await page.getByRole("dialog", { name: "Remove worktree" }).getByRole("button", { name: "Remove", exact: true }).click();
  const forced = page.getByRole("dialog", { name: "Remove worktree" }).getByRole("button", { name: "Remove anyway" });
  await forced.waitFor({ timeout: TIMEOUT });
  assert.ok(existsSync(join(path, "scratch.txt")), "the untracked file is still there");
  await forced.click();
  await until(() => !existsSync(path), "folder removed");
  assert.ok(!g("worktree", "list", "--porcelain").includes(path));
});

test("worktrees: a folder chosen with Browse… proposes its name; a branch with / is kept as typed", async () => {
  const panel = page.getByTestId("worktrees-panel");
  await panel.getByRole("button", { name: "Add worktree" }).click();
  await panel.getByRole("button", { name: "Browse…" }).click();
  const picked = join(tempDir("sarovel-wt-"), "Spare Copy");
  const prompt = page.getByRole("dialog", { name: "Choose the worktree folder" });
  await prompt.getByLabel("Folder path").fill(picked);
  await prompt.getByRole("button", { name: "Open" }).click();
  assert.equal(await panel.getByLabel("Worktree folder").inputValue(), picked);
  assert.equal(await panel.getByLabel("Worktree branch").inputValue(), "Spare-Copy");
  await panel.getByLabel("Worktree branch").fill("hotfix/wt");
  assert.equal(await panel.getByTestId("worktree-branch-proposal").innerText(), "Branch: hotfix/wt");
  await shoot("worktree-form");
  await panel.getByRole("button", { name: "Add", exact: true }).click();
  await until(() => g("worktree", "list", "--porcelain").includes(`worktree ${picked}`), "worktree added");
  assert.match(g("worktree", "list", "--porcelain"), /branch refs\/heads\/hotfix\/wt$/m);
  assert.equal(g("branch", "--list", "hotfix-wt"), "");
  // the form closed and starts again with a new branch ticked
  await panel.getByTestId("worktree-form").waitFor({ state: "detached", timeout: TIMEOUT });
  await panel.getByRole("button", { name: "Add worktree" }).click();
  assert.ok(await panel.getByLabel("Create new branch").isChecked());
  await panel.getByRole("button", { name: "Cancel" }).click();
});

test("undo panel: Ctrl+Z twice quickly undoes one entry; its toast is a notice", async () => {
  g("branch", "gone-1");
  g("branch", "gone-2");
  const repoId = (await invokeIn(page, "get_repositories")).find((r) => r.path === repo).id;
  for (const name of ["gone-1", "gone-2"]) await invokeIn(page, "delete_branch", { repoId, branchName: name, isRemote: false });
  assert.equal(g("branch", "--list", "gone-*"), "");

  await openTool("Undo History");
  const panel = page.getByTestId("undo-panel");
  const entries = panel.getByTestId("undo-entry");
  await until(async () => (await entries.count()) === 2, "two entries listed");
  assert.match(await entries.first().innerText(), /Deleted branch gone-2/);
  await panel.click({ position: { x: 5, y: 5 } });
  await page.keyboard.press("Control+z");
  await page.keyboard.press("Control+z");
  await until(() => g("branch", "--list", "gone-*") !== "", "one branch back");
  await until(async () => (await entries.count()) === 1, "one entry left");
  await new Promise((r) => setTimeout(r, 500));
  assert.equal(g("branch", "--list", "gone-*").trim(), "gone-2");
  const toast = page.getByTestId("undo-toast");
  await toast.first().waitFor({ timeout: TIMEOUT });
  assert.equal(await toast.count(), 1);
  assert.match(await toast.innerText(), /Undone: Deleted branch gone-2/);
  assert.equal(await toast.getByRole("button", { name: "Undo" }).count(), 0);
  await shoot("undo");
  await toast.getByRole("button", { name: "Dismiss" }).click();
  await toast.waitFor({ state: "detached", timeout: TIMEOUT });

  await entries.first().getByRole("button", { name: "Undo" }).click();
  await until(() => g("branch", "--list", "gone-1").trim() === "gone-1", "second branch back");
  await until(async () => (await entries.count()) === 0, "history empty");
});

test("remotes page: connection test on local remotes, add, rename keeps the URL, remove", async () => {
  // the page of the settings panel, reached from the header's fetch menu
  await page.getByRole("banner").getByRole("button", { name: "Fetch" }).click();
  await page.getByRole("menu", { name: "Fetch from" }).getByRole("menuitem", { name: "Manage remotes" }).click();
  const panel = page.getByTestId("remotes-panel");
  const origin = panel.locator("[data-testid=remote-row][data-remote=origin]");
  await origin.waitFor({ timeout: TIMEOUT });
  await origin.getByRole("button", { name: "Test" }).click();
  const box = panel.getByTestId("connection-test");
  await box.locator("[data-outcome=success]").waitFor({ timeout: TIMEOUT });

  const missing = join(tempDir("sarovel-missing-"), "nothing.git");
  await panel.getByRole("button", { name: "Add remote" }).click();
  await panel.getByLabel("Remote name").fill("broken");
  await panel.getByLabel("Remote URL").fill(missing);
  await panel.getByRole("button", { name: "Save" }).click();
  await until(() => g("remote").split("\n").includes("broken"), "remote added");
  const broken = panel.locator("[data-testid=remote-row][data-remote=broken]");
  await broken.getByRole("button", { name: "Test" }).click();
  await box.locator("[data-outcome=failure]").waitFor({ timeout: TIMEOUT });
  await shoot("remotes-page");

  await broken.getByRole("button", { name: "Rename" }).click();
  await panel.getByLabel("Remote name").fill("renamed");
  await panel.getByRole("button", { name: "Save" }).click();
  await until(() => g("remote").split("\n").includes("renamed"), "remote renamed");
  assert.equal(g("remote", "get-url", "renamed"), missing);
  await panel.locator("[data-testid=remote-row][data-remote=renamed]").getByRole("button", { name: "Remove" }).click();
  const confirm = page.getByRole("dialog", { name: "Remove remote" });
  assert.match(await confirm.innerText(), /Remove remote "renamed"\?/);
  await confirm.getByRole("button", { name: "Remove" }).click();
  await until(() => g("remote") === "origin", "remote removed");
});

test("the commit area's stash tab stashes the changes under the message given", async () => {
  writeFileSync(join(repo, "a.txt"), "from the stash tab\n");
  await openTool("Commit");
  const staging = page.getByTestId("staging-panel");
  await staging.waitFor({ timeout: TIMEOUT });
  await page.getByRole("tab", { name: "Stash" }).click();
  await page.getByPlaceholder("Stash message (optional)").last().fill("tab stash");
  await page.getByRole("button", { name: "Stash Changes" }).click();
  await until(() => stashList(repo, env, "--format=%gs") === "On main: tab stash", "stashed from the tab");
  await until(() => g("status", "--porcelain") === "", "work tree reset");
  await shoot("stash-tab");
  g("stash", "drop", "-q");
});

test("Ctrl+R opens the remotes page of the settings; Ctrl+Shift+S stashes the changes", async () => {
  await page.locator("[data-row]").first().click();
  await page.keyboard.press("Control+r");
  const panel = page.getByTestId("remotes-panel");
  await panel.locator("[data-testid=remote-row][data-remote=origin]").waitFor({ timeout: TIMEOUT });
  assert.equal(await page.getByRole("button", { name: "Back" }).count(), 1, "a sub-page of the settings");
  await shoot("remotes-shortcut");
  await page.getByRole("button", { name: "Close settings" }).click();
  await panel.waitFor({ state: "detached", timeout: TIMEOUT });

  writeFileSync(join(repo, "a.txt"), "stashed by the shortcut\n");
  const before = g("stash", "list").split("\n").filter(Boolean).length;
  await page.locator("[data-row]").first().click();
  await page.keyboard.press("Control+Shift+S");
  await until(() => stashList(repo, env)?.split("\n").filter(Boolean).length === before + 1, "stashed by the shortcut");
  assert.equal(g("status", "--porcelain"), "");
  assert.equal(g("show", "stash@{0}:a.txt"), "stashed by the shortcut");
  g("stash", "drop", "-q");
});
