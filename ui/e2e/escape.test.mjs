// Escape against the real binary: whatever is on top takes the key, and only that. A dialog over
// the blame, a file's history or the file browser closes before the view behind it; the side
// bar's inline rename cancels without closing the Branches tool (git keeps the old name); the
// Columns menu and the palette's list close on one Escape; settings opened on a tab by their
// shortcut close on Escape.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { buildRepo, tempDir, waitUntil } from "./harness.mjs";
import { useSession, page, env, g, railButton } from "./session.mjs";

const TIMEOUT = 30000;

const until = (check, what, timeout = TIMEOUT) => waitUntil(check, what, { timeout, page });
const row = (message) => page.locator("[data-row]").filter({ hasText: message }).first();
const shown = async (locator) => (await locator.count()) > 0;
const profiles = () => page.getByRole("dialog", { name: "Profiles" });

useSession({
  fixture: () =>
    buildRepo(join(tempDir("sarovel-escape-"), "escaping"), {
      commits: [
        { files: { "notes.txt": "one\n" }, message: "first notes" },
        { files: { "notes.txt": "one\ntwo\n" }, message: "more notes" },
      ],
      branches: { "keep-name": "HEAD" },
    }, env).dir,
  viewport: { width: 1440, height: 900 },
  timeout: TIMEOUT,
  opened: () => row("more notes").waitFor({ timeout: TIMEOUT }),
});

// A dialog the user opens over the view: the profiles, through the palette.
async function openProfilesOver() {
  await page.keyboard.press("Control+k");
  const field = page.getByLabel("Command palette");
  await field.fill("open profiles");
  await page.getByRole("listbox", { name: "Palette results" }).locator('[aria-selected="true"]').filter({ hasText: "Open Profiles" }).waitFor({ timeout: TIMEOUT });
  await page.keyboard.press("Enter");
  await profiles().waitFor({ timeout: TIMEOUT });
}

async function fileMenu() {
  await row("more notes").click();
  const item = page.getByRole("list", { name: "Changed files" }).getByRole("listitem").filter({ hasText: "notes.txt" });
  await item.waitFor({ timeout: TIMEOUT });
  await item.click({ button: "right" });
  const menu = page.getByTestId("file-menu");
  await menu.waitFor({ timeout: TIMEOUT });
  return menu;
}

const VIEWS = [
  { name: "the blame", testId: "blame-view", open: async () => (await fileMenu()).getByRole("menuitem", { name: /Ver blame/ }).click() },
  { name: "a file's history", testId: "file-history-view", open: async () => (await fileMenu()).getByRole("menuitem", { name: /Ver historial/ }).click() },
  {
    name: "the file browser",
    testId: "file-browser",
    open: async () => {
      await row("first notes").click({ button: "right" });
      await page.getByTestId("commit-menu").getByRole("menuitem", { name: "Browse files" }).click();
    },
  },
];

for (const view of VIEWS) {
  test(`Escape closes a dialog over ${view.name} first, then the view`, async () => {
    await view.open();
    const shownView = page.getByTestId(view.testId);
    await shownView.waitFor({ timeout: TIMEOUT });
    await openProfilesOver();
    await page.keyboard.press("Escape");
    await until(async () => !(await shown(profiles())), "the dialog closed");
    assert.ok(await shown(shownView), `${view.name} stays behind the dialog`);
    await page.keyboard.press("Escape");
    await until(async () => !(await shown(shownView)), `${view.name} closed by the next Escape`);
  });
}

test("Escape in the side bar's inline rename cancels it and leaves the Branches tool open", async () => {
  await railButton(page, "Branches", true).click();
  const panel = page.getByTestId("branches-panel");
  await panel.waitFor({ timeout: TIMEOUT });
  const branch = panel.locator('[data-testid=branch-row][data-branch="keep-name"]');
  await branch.click({ button: "right" });
  await page.getByRole("menu", { name: "Branch" }).getByRole("menuitem", { name: "Rename" }).click();
  const input = panel.getByLabel("New branch name");
  await input.fill("other-name");
  await input.press("Escape");
  await until(async () => !(await shown(input)), "the rename field closed");
  assert.ok(await shown(panel), "the Branches tool stays open");
  assert.equal(g("branch", "--list", "keep-name", "other-name"), "keep-name");
  // with nothing else open, the next Escape is the layout's: it closes the tool
  await page.keyboard.press("Escape");
  await until(async () => !(await shown(panel)), "the tool closed by the next Escape");
});

test("the Columns menu closes on Escape, the history and its columns untouched", async () => {
  const columns = page.getByRole("toolbar", { name: "History" }).getByRole("button", { name: "Columns" });
  await columns.click();
  const menu = page.getByRole("menu", { name: "Columns" });
  await menu.waitFor({ timeout: TIMEOUT });
  // the menu takes Escape for itself: no tool opened before it is closed by the same key
  await railButton(page, "Branches", true).click();
  await columns.click();
  await menu.waitFor({ timeout: TIMEOUT });
  await page.keyboard.press("Escape");
  await until(async () => !(await shown(menu)), "the Columns menu closed");
  assert.ok(await shown(page.getByTestId("branches-panel")), "the Branches tool stays open behind the menu");
  assert.ok(await shown(row("more notes")), "the history stays");
  await page.keyboard.press("Escape");
  await until(async () => !(await shown(page.getByTestId("branches-panel"))), "the tool closed by the next Escape");
});

test("the palette's list closes on one Escape and leaves the toolbar clickable", async () => {
  await page.keyboard.press("Control+k");
  const list = page.getByRole("listbox", { name: "Palette results" });
  await list.waitFor({ timeout: TIMEOUT });
  await page.getByLabel("Command palette").fill("notes");
  await page.keyboard.press("Escape");
  await until(async () => !(await shown(list)), "the list closed");
  // what the list covered answers the click: the Columns menu opens
  await page.getByRole("toolbar", { name: "History" }).getByRole("button", { name: "Columns" }).click();
  await page.getByRole("menu", { name: "Columns" }).waitFor({ timeout: TIMEOUT });
  await page.keyboard.press("Escape");
});

test("settings opened on their shortcuts tab by Shift+? close on Escape", async () => {
  await page.locator("[data-row]").first().click();
  await page.keyboard.press("Shift+?");
  const settings = page.getByRole("region", { name: "Settings" });
  await settings.waitFor({ timeout: TIMEOUT });
  assert.equal(await settings.getByRole("button", { name: "Keyboard shortcuts" }).getAttribute("aria-pressed"), "true");
  await page.keyboard.press("Escape");
  await until(async () => !(await shown(settings)), "the settings closed");
});
