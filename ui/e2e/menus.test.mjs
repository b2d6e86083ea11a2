// The history's right-click menus against the real binary at 1000x600: a branch's menu opened
// near the lower edge stays where it was put while its "Merge into" sub-list opens, so the
// sub-list's target takes the click; and the keyboard alone walks a menu, opens a sub-list and
// runs its item; the side bar's branch menu takes the same keys. The merges and the rename are
// checked with git.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { buildRepo, tempDir, waitUntil, shootSizes } from "./harness.mjs";
import { useSession, page, env, g, shots, railButton } from "./session.mjs";

const TIMEOUT = 30000;

const until = (check, what, timeout = TIMEOUT) => waitUntil(check, what, { timeout, page });
const row = (message) => page.locator("[data-row]").filter({ hasText: message }).first();
const menu = () => page.getByTestId("branch-menu");

useSession({
  fixture: () =>
    buildRepo(join(tempDir("sarovel-menus-"), "menus"), {
      commits: [
        // the branches' commits are the oldest, so their rows are the history's last ones
        { id: "base", files: { "base.txt": "base\n" }, message: "base", date: "2024-01-01T10:00:00Z" },
        { branch: "topic", files: { "topic.txt": "topic\n" }, message: "topic work", date: "2024-01-02T10:00:00Z" },
        { branch: "side", from: "base", files: { "side.txt": "side\n" }, message: "side work", date: "2024-01-03T10:00:00Z" },
        ...Array.from({ length: 30 }, (_, i) => ({
          branch: "main",
          files: { [`m${i + 1}.txt`]: `${i + 1}\n` },
          message: `main ${i + 1}`,
          date: `2024-02-${String(i + 1).padStart(2, "0")}T10:00:00Z`,
        })),
      ],
      head: "main",
    }, env).dir,
  viewport: { width: 1000, height: 600 },
  timeout: TIMEOUT,
  opened: () => row("main 30").waitFor({ timeout: TIMEOUT }),
});

// The row scrolled to the lower edge of the history, and its branch's menu opened on its badge.
async function openMenuLow(message, branch) {
  // only the rows near the view are drawn: the history is walked down until the row is there
  const scroller = page.getByTestId("graph-scroll");
  await scroller.evaluate((el) => (el.scrollTop = 0));
  for (let step = 0; step < 40 && (await row(message).count()) === 0; step++) {
    await scroller.evaluate((el) => (el.scrollTop += el.clientHeight / 2));
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  }
  await row(message).waitFor({ timeout: TIMEOUT });
  await row(message).evaluate((el) => el.scrollIntoView({ block: "end" }));
  const badge = row(message).locator(`[data-tooltip^="${branch}"]`).first();
  const box = await badge.boundingBox();
  assert.ok(box && box.y > 600 / 2, `the ${branch} badge is in the lower half (at ${box?.y})`);
  await badge.click({ button: "right" });
  await menu().waitFor({ timeout: TIMEOUT });
}

async function confirmMerge() {
  const dialog = page.getByRole("dialog", { name: "Merge preview" });
  const confirm = dialog.getByRole("button", { name: /^Merge( anyway|$)/ });
  await confirm.waitFor({ timeout: TIMEOUT });
  await confirm.click();
  await dialog.waitFor({ state: "detached", timeout: TIMEOUT });
}

const merged = (branch) => g("branch", "--merged", "main", "--list", branch) !== "";

test("a branch's menu near the lower edge keeps its place while its sub-list opens, and the target takes the click", async () => {
  await openMenuLow("topic work", "topic");
  const placed = await menu().boundingBox();
  const opener = menu().getByRole("menuitem", { name: "Merge into main" }).first();
  await opener.hover();
  const sub = menu().getByRole("menu", { name: "Merge into main" });
  await sub.waitFor({ timeout: TIMEOUT });
  // the box neither moves nor grows out of the window over a run of frames
  const tops = await menu().evaluate(
    (el) =>
      new Promise((resolve) => {
        const seen = [];
        const step = () => {
          const r = el.getBoundingClientRect();
          seen.push([Math.round(r.top), Math.round(r.bottom)]);
          if (seen.length < 20) requestAnimationFrame(step);
          else resolve(seen);
        };
        requestAnimationFrame(step);
      }),
  );
  for (const [top, bottom] of tops) {
    assert.equal(top, Math.round(placed.y), "the menu stays where it was put");
    assert.ok(bottom <= 600, `the menu ends inside the window (at ${bottom})`);
  }
  await shootSizes(page, (w) => join(shots, `menus-merge-sub-${w}.png`));
  await page.setViewportSize({ width: 1000, height: 600 });
  const target = sub.getByRole("menuitem").filter({ hasText: "topic" }).first();
  await target.scrollIntoViewIfNeeded();
  await target.click();
  await confirmMerge();
  await until(() => merged("topic"), "topic merged into main");
  assert.equal(g("rev-parse", "--abbrev-ref", "HEAD"), "main");
});

test("the keyboard walks a branch's menu, opens its sub-list and runs the merge", async () => {
  await openMenuLow("side work", "side");
  await until(async () => menu().evaluate((el) => el.contains(document.activeElement) && document.activeElement.getAttribute("role") === "menuitem"), "the first item has the focus");
  const focused = () => page.evaluate(() => document.activeElement?.textContent ?? "");
  for (let i = 0; i < 40 && !/^Merge into main/.test(await focused()); i++) await page.keyboard.press("ArrowDown");
  assert.match(await focused(), /^Merge into main/);
  await page.keyboard.press("ArrowRight");
  const sub = menu().getByRole("menu", { name: "Merge into main" });
  await sub.waitFor({ timeout: TIMEOUT });
  await until(async () => sub.evaluate((el) => el.contains(document.activeElement)), "the sub-list's first item has the focus");
  assert.match(await focused(), /side/);
  await page.keyboard.press("Enter");
  await confirmMerge();
  await until(() => merged("side"), "side merged into main");
});

test("Escape closes a menu that the keyboard walked, and Up wraps to the last item", async () => {
  await page.getByTestId("graph-scroll").evaluate((el) => (el.scrollTop = 0));
  await page.locator("[data-row]").first().locator('[data-tooltip^="main"]').first().click({ button: "right" });
  await menu().waitFor({ timeout: TIMEOUT });
  await until(async () => menu().evaluate((el) => el.contains(document.activeElement)), "the menu has the focus");
  const names = await menu().locator('[role="menuitem"]').evaluateAll((els) => els.filter((e) => e.getClientRects().length > 0).map((e) => e.textContent));
  await page.keyboard.press("ArrowUp");
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), names.at(-1));
  await page.keyboard.press("Escape");
  await menu().waitFor({ state: "detached", timeout: TIMEOUT });
});

test("the side bar's branch menu takes the keyboard: focus on open, Home and End, Enter runs the rename, Escape leaves the tool open", async () => {
  await railButton(page, "Branches", true).click();
  const panel = page.getByTestId("branches-panel");
  await panel.waitFor({ timeout: TIMEOUT });
  const branchRow = (name) => panel.locator(`[data-testid="branch-row"][data-branch="${name}"]`);
  const sideMenu = () => page.getByRole("menu", { name: "Branch" });
  const focused = () => page.evaluate(() => document.activeElement?.textContent ?? "");

  await branchRow("topic").click({ button: "right" });
  await sideMenu().waitFor({ timeout: TIMEOUT });
  await until(async () => sideMenu().evaluate((el) => document.activeElement?.getAttribute("role") === "menuitem" && el.contains(document.activeElement)), "the first item has the focus");
  const names = await sideMenu().locator('[role="menuitem"]').evaluateAll((els) => els.map((e) => e.textContent));
  assert.equal(await focused(), names[0]);
  await page.keyboard.press("End");
  assert.equal(await focused(), names.at(-1));
  await shootSizes(page, (w) => join(shots, `menus-sidebar-${w}.png`));
  assert.equal(await focused(), names.at(-1), "the focus stays while the window changes size");
  await page.keyboard.press("ArrowDown");
  assert.equal(await focused(), names[0], "Down wraps to the first item");
  await page.keyboard.press("Home");
  assert.equal(await focused(), names[0]);
  for (let i = 0; i < names.length && (await focused()) !== "Rename"; i++) await page.keyboard.press("ArrowDown");
  assert.equal(await focused(), "Rename");
  await page.keyboard.press("Enter");
  await sideMenu().waitFor({ state: "detached", timeout: TIMEOUT });
  const input = panel.getByLabel("New branch name");
  await until(async () => input.evaluate((el) => el === document.activeElement), "the inline rename has the focus");
  await input.fill("topic-keyed");
  await input.press("Enter");
  await until(() => g("branch", "--list", "topic-keyed") !== "", "git sees the renamed branch");
  assert.equal(g("branch", "--list", "topic"), "");

  // Escape closes the menu alone: the Branches tool stays
  await branchRow("side").click({ button: "right" });
  await sideMenu().waitFor({ timeout: TIMEOUT });
  await until(async () => sideMenu().evaluate((el) => el.contains(document.activeElement)), "the menu has the focus");
  await page.keyboard.press("Escape");
  await sideMenu().waitFor({ state: "detached", timeout: TIMEOUT });
  assert.ok(await panel.isVisible(), "the Branches tool is still open");
  await railButton(page, "Branches", true).click();
});
