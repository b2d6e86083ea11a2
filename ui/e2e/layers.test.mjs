// Escape and the focus against the real binary: every dialog, popover and menu closes alone on
// Escape, a dialog opened over another closes before it, the Commit tool behind stays open, and
// the commit draft (summary, description, co-authors) survives closing the tool and switching
// tabs until a commit, checked with git. Run inside scripts/with-keyring (the assistant's key).
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { buildRepo, makeRepo, tempDir, waitUntil, shootSizes } from "./harness.mjs";
import { startFakeAi } from "./fakeAi.mjs";
import { useSession, page, env, g, shots } from "./session.mjs";

const TIMEOUT = 30000;

let fake;
let other;

const until = (check, what, timeout = TIMEOUT) => waitUntil(check, what, { timeout, page });
const rail = (name) => page.getByRole("navigation", { name: "Tools" }).getByRole("button", { name, exact: true });
const commitTool = () => page.getByRole("complementary", { name: "Commit" });
const row = (message) => page.locator("[data-row]").filter({ hasText: message }).first();
const summary = () => page.getByPlaceholder("Summary");
const description = () => page.getByPlaceholder("Description");
const activePlaceholder = () => page.evaluate(() => document.activeElement?.getAttribute("placeholder") ?? document.activeElement?.tagName);

async function escape() {
  await page.keyboard.press("Escape");
  await page.waitForTimeout(50);
}

async function toolStaysOpen(what) {
  assert.equal(await commitTool().count(), 1, `the Commit tool stays open behind ${what}`);
}

useSession({
  home: async () => {
    fake = await startFakeAi();
  },
  fixture: () => {
    const work = tempDir("sarovel-layers-");
    const dir = join(work, "layered");
    buildRepo(dir, {
      commits: [
        { id: "base", files: { "a.txt": "a\n" }, message: "base" },
        ...[1, 2].map((n) => ({ branch: "topic", files: { [`t${n}.txt`]: `${n}\n` }, message: `topic ${n}` })),
        ...[1, 2].map((n) => ({ branch: "main", files: { [`m${n}.txt`]: `${n}\n` }, message: `main ${n}` })),
      ],
      remotes: [{ name: "origin", bare: true, path: join(work, "remote.git"), push: { main: "base" }, upstreams: ["main"] }],
      staged: { "staged.txt": "staged\n" },
    }, env);
    other = makeRepo(join(work, "other"), env);
    return dir;
  },
  viewport: { width: 1440, height: 900 },
  timeout: TIMEOUT,
  opened: async () => {
    await row("topic 2").waitFor({ timeout: TIMEOUT });

    // the assistant at the fake, set as the settings page sets it
    await rail("Settings").click();
    await page.getByRole("button", { name: "AI", exact: true }).click();
    const form = page.getByTestId("ai-settings");
    await form.getByLabel("Provider").selectOption("openai_compatible");
    await form.getByLabel("Endpoint URL").fill(fake.base);
    await form.getByLabel("Model").fill("fake-model");
    await form.getByLabel(/API key/).fill("sk-layers");
    await form.getByRole("button", { name: "Save" }).click();
    await form.getByRole("status").filter({ hasText: "Settings saved" }).waitFor({ timeout: TIMEOUT });
    await page.getByRole("button", { name: "Close settings" }).click();
  },
  close: () => fake?.stop(),
});

test("the summary is one line and the draft survives closing the tool and switching tabs", async () => {
  await rail("Commit").click();
  await commitTool().waitFor({ timeout: TIMEOUT });
  await summary().click();
  await page.keyboard.type("Add the staged file");
  await page.keyboard.press("Enter");
  assert.equal(await activePlaceholder(), "Description", "Enter in the summary goes on to the description");
  assert.equal(await summary().inputValue(), "Add the staged file");
  await page.keyboard.type("It was staged by hand.");
  const coAuthor = page.getByPlaceholder("Search or type Name <email>");
  if (!(await coAuthor.count())) await page.getByRole("button", { name: /^Co-authors/ }).click();
  await coAuthor.fill("Ann Other <ann@example.com>");
  await coAuthor.press("Enter");
  await page.getByText("Ann Other <ann@example.com>").waitFor({ timeout: TIMEOUT });

  // Escape in the description is the layout's close: the tool closes, the draft stays
  await description().click();
  await escape();
  assert.equal(await commitTool().count(), 0, "no layer is open, so Escape closes the tool");
  await rail("Commit").click();
  assert.equal(await summary().inputValue(), "Add the staged file");
  assert.equal(await description().inputValue(), "It was staged by hand.");
  await page.getByText("Ann Other <ann@example.com>").waitFor({ timeout: TIMEOUT });

  // another repository's tab and back
  await page.getByRole("button", { name: "Add repository" }).click();
  await page.getByRole("menu").getByRole("button", { name: "Open local folder" }).click();
  const prompt = page.getByRole("dialog", { name: "Open local folder" });
  await prompt.getByLabel("Folder path").fill(other);
  await prompt.getByRole("button", { name: "Open" }).click();
  const tabs = page.getByRole("tablist", { name: "Repositories" }).getByRole("tab");
  await until(async () => (await tabs.filter({ hasText: "other" }).getAttribute("aria-selected")) === "true", "the other tab is current");
  await tabs.filter({ hasText: "layered" }).click();
  await row("topic 2").waitFor({ timeout: TIMEOUT });
  if (!(await commitTool().count())) await rail("Commit").click();
  await until(async () => (await summary().inputValue()) === "Add the staged file", "the summary after switching tabs");
  assert.equal(await description().inputValue(), "It was staged by hand.");
});

test("Escape closes the popover, the menu and each dialog alone, the top one first", async () => {
  await commitTool().waitFor({ timeout: TIMEOUT });

  // the tool-visibility popover
  await page.getByRole("button", { name: "More tools" }).click();
  const popover = page.getByRole("dialog", { name: "Visible tools" });
  await popover.waitFor({ timeout: TIMEOUT });
  await escape();
  assert.equal(await popover.count(), 0, "the popover closes");
  await toolStaysOpen("the popover");

  // the branch menu, then the interactive-rebase dialog it opens
  const branchMenu = async () => {
    await row("topic 2").locator('[data-tooltip^="topic"]').first().click({ button: "right" });
    const menu = page.getByTestId("branch-menu");
    await menu.waitFor({ timeout: TIMEOUT });
    return menu;
  };
  let menu = await branchMenu();
  await escape();
  assert.equal(await menu.count(), 0, "the branch menu closes");
  await toolStaysOpen("the branch menu");

  menu = await branchMenu();
  await menu.getByRole("menuitem", { name: "Interactive rebase onto", exact: false }).first().hover();
  await menu.getByRole("menu", { name: "Interactive rebase onto" }).getByRole("menuitem").first().click();
  const rebase = page.getByRole("dialog", { name: "Interactive rebase" });
  await rebase.waitFor({ timeout: TIMEOUT });
  await until(() => rebase.evaluate((el) => el.contains(document.activeElement)), "the dialog takes the focus");
  await escape();
  assert.equal(await rebase.count(), 0, "the interactive-rebase dialog closes");
  await toolStaysOpen("the interactive-rebase dialog");

  // the squash plan
  const outgoing = g("rev-list", "--reverse", "origin/main..main").split("\n");
  await fake.reply(JSON.stringify([{ action: "squash", message: "feat: main", description: "", commit_oids: outgoing }]));
  await row("main 2").locator('[data-tooltip^="main"]').first().click({ button: "right" });
  menu = page.getByTestId("branch-menu");
  await menu.getByRole("menuitem", { name: "Plan a squash" }).click();
  const plan = page.getByRole("dialog", { name: "Squash plan" });
  await plan.waitFor({ timeout: TIMEOUT });
  await escape();
  assert.equal(await plan.count(), 0, "the squash plan closes");
  await toolStaysOpen("the squash plan");

  // the change-grouping dialog, opened from the Commit tool itself
  await fake.reply(JSON.stringify([{ message: "feat: staged", description: "", files: ["staged.txt"] }]));
  await page.getByRole("button", { name: "Group Changes" }).click();
  const grouping = page.getByRole("dialog", { name: "Group changes into commits" });
  await grouping.waitFor({ timeout: TIMEOUT });
  await escape();
  assert.equal(await grouping.count(), 0, "the grouping dialog closes");
  await toolStaysOpen("the grouping dialog");
  assert.equal(await summary().inputValue(), "Add the staged file", "the draft is still there");

  // a prompt over the clone dialog: Escape closes the prompt, then the dialog, then the tool
  await page.keyboard.press("Control+n");
  const clone = page.getByRole("dialog", { name: "Clone Repository" });
  await clone.waitFor({ timeout: TIMEOUT });
  await until(() => clone.evaluate((el) => el.contains(document.activeElement)), "the clone dialog takes the focus");
  for (let i = 0; i < 25; i++) {
    await page.keyboard.press("Tab");
    assert.equal(await clone.evaluate((el) => el.contains(document.activeElement)), true, `Tab ${i + 1} keeps the focus in the dialog`);
  }
  await page.keyboard.press("Shift+Tab");
  assert.equal(await clone.evaluate((el) => el.contains(document.activeElement)), true, "Shift+Tab keeps the focus in the dialog");
  // letters typed go to the dialog's field, not to the page behind
  await clone.getByRole("button", { name: "Browse" }).click();
  const browse = page.getByRole("dialog", { name: "Choose the folder to clone into" });
  await browse.waitFor({ timeout: TIMEOUT });
  await shootSizes(page, (w, h) => join(shots, `layers-prompt-over-clone-${w}x${h}.png`));
  await escape();
  assert.equal(await browse.count(), 0, "the prompt closes first");
  assert.equal(await clone.count(), 1, "the clone dialog stays under it");
  await toolStaysOpen("the clone dialog");
  await escape();
  assert.equal(await clone.count(), 0, "the clone dialog closes next");
  await toolStaysOpen("the clone dialog, once it closed");
  await escape();
  assert.equal(await commitTool().count(), 0, "with no layer left, Escape closes the tool");
});

test("the draft is committed as written and cleared only by the commit", async () => {
  await rail("Commit").click();
  // the tool shows the repository's kept draft once its status has loaded
  await until(async () => (await summary().inputValue()) === "Add the staged file", "the kept draft");
  await page.getByTestId("commit-area").getByRole("button", { name: "Commit", exact: true }).click();
  await until(() => g("log", "-1", "--format=%s") === "Add the staged file", "the commit");
  assert.equal(g("log", "-1", "--format=%b").trim(), "It was staged by hand.\n\nCo-authored-by: Ann Other <ann@example.com>");
  // read in one step: the commit area may redraw between a count and a read
  await until(() => summary().evaluateAll((fields) => fields.every((f) => f.value === "")), "the cleared summary");
});

test("Escape closes the profile editor, the remote's credentials, the notifications and the dropped folders alone, the top one first", async () => {
  // editing a profile is a step inside the profiles dialog: Escape goes back to the list first
  await page.getByRole("button", { name: "Profiles" }).click();
  const profiles = page.getByRole("dialog", { name: "Profiles" });
  await profiles.waitFor({ timeout: TIMEOUT });
  await profiles.getByRole("button", { name: /^Edit / }).first().click();
  const editor = profiles.getByRole("form", { name: "Edit profile" });
  await editor.waitFor({ timeout: TIMEOUT });
  await escape();
  assert.equal(await editor.count(), 0, "the profile editor closes");
  assert.equal(await profiles.count(), 1, "the profiles dialog stays under it");
  await profiles.getByRole("form", { name: "New profile" }).getByLabel("Profile name").fill("half typed");
  await escape();
  assert.equal(await profiles.count(), 0, "from the new-profile form, the dialog closes next");

  // a remote the side bar names as a GitHub one (its address stays on this machine) offers credentials
  g("remote", "add", "hub", "http://127.0.0.1:9/github.com/acme/app.git");
  const side = page.getByRole("complementary", { name: "Branches" });
  await rail("Branches").click();
  await side.waitFor({ timeout: TIMEOUT });
  const sideStaysOpen = async (what) => assert.equal(await side.count(), 1, `the Branches tool stays open behind ${what}`);

  // a remote's credentials picker
  const hub = side.locator("[data-testid=remote-group][data-remote=hub]").first();
  await hub.click({ button: "right" });
  await page.getByRole("menu", { name: "Remote" }).getByRole("menuitem", { name: "Credentials…" }).click();
  const picker = page.getByRole("dialog", { name: "Authentication for hub" });
  await picker.waitFor({ timeout: TIMEOUT });
  await escape();
  assert.equal(await picker.count(), 0, "the credentials picker closes");
  await sideStaysOpen("the credentials picker");

  // the dropped folders' panel, then the notifications opened over it
  const plain = tempDir("sarovel-layers-drop-");
  await page.evaluate((uri) => {
    const dt = new DataTransfer();
    dt.setData("text/uri-list", uri);
    for (const type of ["dragenter", "dragover", "drop"]) window.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, pathToFileURL(plain).href);
  const dropped = page.getByRole("dialog", { name: "Dropped folders" });
  await dropped.waitFor({ timeout: TIMEOUT });
  await page.getByRole("button", { name: /^Notifications/ }).click();
  const bell = page.getByTestId("notifications-panel");
  await bell.waitFor({ timeout: TIMEOUT });
  await escape();
  assert.equal(await bell.count(), 0, "the notifications close first");
  assert.equal(await dropped.count(), 1, "the dropped folders stay under them");
  await escape();
  assert.equal(await dropped.count(), 0, "the dropped folders close next");
  await sideStaysOpen("the dropped folders");
  await escape();
  assert.equal(await side.count(), 0, "with no layer left, Escape closes the tool");
});
