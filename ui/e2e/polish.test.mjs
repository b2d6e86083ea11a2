// What a new user sees on the way, against the real binary on a real repository: the rail offers
// only tools that have a view, a partly staged file is one change, counts agree with their number,
// disabled buttons and the read-only summary of an amend look the part, every glyph on screen is
// one an installed font has, and no shortcut is listed that does nothing.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { git, waitUntil, numbered } from "./harness.mjs";
import { useSession, page, repo, env, shots } from "./session.mjs";

const TIMEOUT = 30000;

const g = (...args) => git(repo, args, env);
const rail = () => page.getByRole("navigation", { name: "Tools" });
const header = () => page.locator("header");
const panel = () => page.getByTestId("staging-panel");

// The commit tool open or closed, whatever an earlier step left.
async function commitPanel(open) {
  if ((await panel().count()) > 0 !== open) await rail().getByRole("button", { name: "Commit" }).click();
  if (open) await panel().waitFor({ timeout: TIMEOUT });
  else await panel().waitFor({ state: "detached", timeout: TIMEOUT });
}

const until = (check, what, timeout = TIMEOUT) => waitUntil(check, what, { timeout });

useSession({
  prefix: "polish",
  name: "polish",
  spec: {
    commits: [
      { files: { "a.txt": numbered(10), "c.txt": "common\n" }, message: "initial" },
      { branch: "topic", files: { "c.txt": "topic side\n" }, message: "topic work" },
      { branch: "main", files: { "c.txt": "main side\n" }, message: "main work" },
    ],
    // one file, partly staged: line 1 in the index, line 8 only in the work tree
    staged: { "a.txt": numbered(10, { 1: "staged one" }) },
    changes: { "a.txt": numbered(10, { 1: "staged one", 8: "unstaged eight" }) },
  },
  viewport: { width: 1400, height: 900 },
  timeout: TIMEOUT,
  opened: () => page.locator("[data-row]").first().waitFor({ timeout: TIMEOUT }),
});

// Every visible disabled button with what makes it look so: the opacity it is drawn with (its own
// and its ancestors'), its cursor, and its background before and under the pointer.
async function disabledButtons() {
  const found = await page.evaluate(() =>
    [...document.querySelectorAll("button:disabled")]
      .filter((b) => b.getBoundingClientRect().width > 0 && b.getBoundingClientRect().height > 0)
      .map((b, i) => {
        b.setAttribute("data-disabled-probe", String(i));
        let opacity = 1;
        for (let e = b; e; e = e.parentElement) opacity *= Number(getComputedStyle(e).opacity);
        const s = getComputedStyle(b);
        return { probe: String(i), label: (b.getAttribute("aria-label") || b.textContent || "").trim(), opacity, cursor: s.cursor, background: s.backgroundColor };
      }),
  );
  for (const b of found) {
    await page.locator(`[data-disabled-probe="${b.probe}"]`).hover({ force: true });
    b.hovered = await page.locator(`[data-disabled-probe="${b.probe}"]`).evaluate((el) => getComputedStyle(el).backgroundColor);
  }
  await page.mouse.move(5, 5);
  return found;
}

function assertLookDisabled(buttons, where) {
  assert.ok(buttons.length > 0, `${where}: some button is disabled`);
  for (const b of buttons) {
    assert.ok(b.opacity <= 0.6, `${where}: disabled "${b.label}" is drawn at opacity ${b.opacity}`);
    assert.notEqual(b.cursor, "pointer", `${where}: disabled "${b.label}" shows a pointer`);
    assert.equal(b.hovered, b.background, `${where}: disabled "${b.label}" lights up under the pointer`);
  }
}

// Characters that some installed font has a glyph for (fontconfig is what chromium and WebKitGTK
// draw with); a character none has is drawn as an empty box.
const coverage = new Map();
function hasGlyph(ch) {
  const hex = ch.codePointAt(0).toString(16);
  if (!coverage.has(hex)) coverage.set(hex, execFileSync("fc-list", [`:charset=${hex}`, "family"], { encoding: "utf8" }).trim() !== "");
  return coverage.get(hex);
}

async function assertGlyphsDrawn(where) {
  const text = await page.evaluate(() => document.body.innerText);
  const missing = [...new Set([...text].filter((ch) => ch.codePointAt(0) > 0x7f && !/\s/.test(ch)))].filter((ch) => !hasGlyph(ch));
  assert.deepEqual(missing, [], `${where}: characters no installed font draws`);
}

test("the rail offers only tools with a view, even with every tool made visible", async () => {
  const offered = () => rail().getByRole("button").evaluateAll((buttons) => buttons.map((b) => b.getAttribute("aria-label")));
  const shown = ["Dashboard", "Repository", "Commit", "Search", "Branches", "Stashes", "Tags", "Pull Requests", "Issues", "Jira", "Undo History"];
  assert.deepEqual(await offered(), [...shown, "More tools", "Settings"]);
  // a stored list that hides nothing shows no more: the tools without a view are not the list's to show
  await page.evaluate(() => localStorage.setItem("sarovel_hidden_tools", "[]"));
  await page.reload();
  await page.locator("[data-row]").first().waitFor({ timeout: TIMEOUT });
  const hiddenAtFirst = [
    "Reflog",
    "LFS",
    "Stale Branches",
    "My Branches",
    "Worktrees",
    "Snapshots",
    "Git Hooks",
    "Custom Actions",
    "Bisect",
    "Git Flow",
    "Submodules",
    "Subtrees",
    ".gitignore",
  ];
  assert.deepEqual(await offered(), [...shown, ...hiddenAtFirst, "More tools", "Settings"]);
  for (const name of [...shown.slice(2), ...hiddenAtFirst, "Settings"]) {
    await rail().getByRole("button", { name, exact: true }).click();
    assert.equal(await page.getByText(/not available/i).count(), 0, `${name} opens a view`);
    // search and bisect open over the rail: Escape closes them
    if (name === "Search" || name === "Bisect") await page.keyboard.press("Escape");
    else await rail().getByRole("button", { name, exact: true }).click();
  }
});

test("a partly staged file is one change in the header, on the rail and in the history", async () => {
  assert.equal(g("status", "--porcelain").trim(), "MM a.txt");
  await header().getByText("1 change", { exact: true }).waitFor({ timeout: TIMEOUT });
  assert.equal(await rail().getByRole("button", { name: "Commit" }).innerText(), "1");
  assert.match(await page.getByTestId("pending-row").innerText(), /~1$/);
  await header().getByText("1 change", { exact: true }).click();
  const popover = page.getByRole("dialog", { name: "Changes" });
  assert.match(await popover.innerText(), /1 modified/);
  await header().getByText("1 change", { exact: true }).click();
});

test("disabled buttons look disabled and do not light up under the pointer", async () => {
  // the history's match arrows, with no search
  await commitPanel(false);
  assertLookDisabled(await disabledButtons(), "history");
  // the commit area, with a summary still empty
  await commitPanel(true);
  const commit = panel().getByRole("button", { name: "Commit", exact: true });
  assert.equal(await commit.isDisabled(), true);
  assertLookDisabled(await disabledButtons(), "commit panel");
  await page.screenshot({ path: join(shots, "polish-disabled.png") });
});

test("with Amend on, the summary that cannot be edited looks read-only", async () => {
  const summary = panel().getByPlaceholder("Summary");
  const description = panel().getByPlaceholder("Description");
  await commitPanel(true);
  const look = (l) => l.evaluate((el) => {
    const s = getComputedStyle(el);
    return { background: s.backgroundColor, border: s.borderTopStyle, cursor: s.cursor, color: s.color };
  });
  const editable = await look(summary);
  await panel().getByLabel(/Amend last commit/).check();
  assert.equal(await summary.inputValue(), "main work");
  assert.equal(await summary.getAttribute("readonly"), "");
  const readOnly = await look(summary);
  assert.notDeepEqual(readOnly, editable, "the read-only summary looks like the editable one");
  assert.notEqual(readOnly.background, (await look(description)).background, "it looks like the editable description beside it");
  assert.notEqual(readOnly.cursor, "text");
  await page.screenshot({ path: join(shots, "polish-amend.png") });
  await panel().getByLabel(/Amend last commit/).uncheck();
  assert.deepEqual(await look(summary), editable);
  await commitPanel(false);
});

test("the details panel counts one changed file in the singular", async () => {
  await page.locator("[data-row]").filter({ hasText: "main work" }).click();
  const details = page.getByTestId("commit-details");
  await details.getByText("1 changed file", { exact: true }).waitFor({ timeout: TIMEOUT });
});

test("the header, the branch menu and the merge preview draw every glyph with the installed fonts", async () => {
  await assertGlyphsDrawn("history");
  await page.locator("[data-row]").filter({ hasText: "topic work" }).locator('[data-tooltip^="topic"]').first().click({ button: "right" });
  const menu = page.getByTestId("branch-menu");
  await menu.waitFor({ timeout: TIMEOUT });
  await assertGlyphsDrawn("branch menu");
  // the submenu opens on hover; a click on top of the hover could toggle it shut again
  await menu.getByRole("menuitem", { name: "Merge into main", exact: false }).first().hover();
  await menu.getByRole("menu", { name: "Merge into main" }).getByRole("menuitem").filter({ hasText: "topic" }).first().click();
  const dialog = page.getByRole("dialog", { name: "Merge preview" });
  await dialog.getByText(/conflict/).first().waitFor({ timeout: TIMEOUT });
  await page.screenshot({ path: join(shots, "polish-merge-preview.png") });
  await assertGlyphsDrawn("merge preview");
  await dialog.getByRole("button", { name: "Cancel" }).click();
});

test("a merge with one conflict says 1 conflict, and its banners draw their glyphs", async () => {
  g("stash", "-q");
  try {
    g("merge", "-q", "topic");
  } catch {
    // the conflict is the point
  }
  assert.match(g("status", "--porcelain"), /^UU c.txt/m);
  const chip = page.locator("footer button[data-state]").first();
  await until(async () => (await chip.getAttribute("data-state")) === "conflict", "the status bar sees the conflict");
  const tooltip = await chip.getAttribute("data-tooltip");
  // the fixture's branch was never pushed anywhere, which the status bar says after the count
  assert.match(tooltip, /· 1 conflict( no upstream)?$/);
  assert.match(await chip.innerText(), /1 conflict\b/);

  await commitPanel(true);
  await panel().getByText("1 conflict to resolve").waitFor({ timeout: TIMEOUT });
  await assertGlyphsDrawn("merge with a conflict");
  // resolved: the merge is still in progress, its banner without a conflict
  writeFileSync(join(repo, "c.txt"), "both sides\n");
  g("add", "c.txt");
  await panel().getByText("Merge in progress").waitFor({ timeout: TIMEOUT });
  await until(async () => (await panel().getByText("1 conflict to resolve").count()) === 0, "the conflict is resolved");
  await page.screenshot({ path: join(shots, "polish-merge-banner.png") });
  await assertGlyphsDrawn("merge without conflicts");
  await commitPanel(false);
});

test("the shortcuts list has Ctrl+K, which opens the palette; Ctrl+B folds and unfolds the side bar", async () => {
  await rail().getByRole("button", { name: "Settings" }).click();
  await page.getByRole("button", { name: "Keyboard shortcuts" }).click();
  await page.getByText("Go to repository 2").waitFor();
  const entry = page.locator("[data-shortcut=command-palette]");
  assert.match(await entry.innerText(), /Command palette/);
  assert.match((await entry.innerText()).replace(/\s+/g, ""), /Ctrl\+K/i);
  await page.keyboard.press("Escape");
  await page.keyboard.press("Escape");
  await page.keyboard.press("Control+k");
  assert.equal(await page.evaluate(() => document.activeElement?.closest("[data-testid=command-palette]") !== null), true);
  await page.keyboard.press("Escape");
  await page.locator("body").click({ position: { x: 700, y: 500 } });

  // with no tool open the side bar is the branch list
  const side = page.getByRole("complementary", { name: "Branches" });
  await page.keyboard.press("Control+b");
  await side.waitFor();
  await page.keyboard.press("Control+b");
  await side.waitFor({ state: "detached" });
  // folded, not closed: the rail still marks the tool, and Ctrl+B brings it back
  await page.keyboard.press("Control+b");
  await side.waitFor();
  await page.keyboard.press("Control+b");
  await rail().getByRole("button", { name: "Branches", exact: true }).click();
  await side.waitFor();
  await page.keyboard.press("Escape");
  await side.waitFor({ state: "detached" });
});
