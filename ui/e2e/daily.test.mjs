// The small things of every day against the real binary: Ctrl+Enter commits from the
// description (checked with git), Ctrl+F reaches the history search, two repositories of the same
// name tell their tabs apart by their folders, a tab keeps its history view (scroll position,
// selected commit and the rows loaded) while another is looked at, and in a row of nine tabs the
// current one is scrolled into sight.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { buildRepo, makeRepo, tempDir, waitUntil, shootSizes } from "./harness.mjs";
import { useSession, page, env, g, shots, railButton, addRepository } from "./session.mjs";

const TIMEOUT = 30000;
let base;
let twin;

const until = (check, what, timeout = TIMEOUT) => waitUntil(check, what, { timeout, page });
const row = (message) => page.locator("[data-row]").filter({ hasText: message }).first();
const tabs = () => page.getByRole("tablist", { name: "Repositories" }).getByRole("tab");
const scrollTop = () => page.getByTestId("graph-scroll").evaluate((el) => el.scrollTop);

useSession({
  fixture: () => {
    base = tempDir("sarovel-daily-");
    twin = makeRepo(join(base, "other", "app"), env);
    return buildRepo(join(base, "work", "app"), {
      commits: Array.from({ length: 120 }, (_, i) => ({ files: { "n.txt": `${i}\n` }, message: `step ${i + 1}` })),
      staged: { "staged.txt": "staged\n" },
    }, env).dir;
  },
  viewport: { width: 1000, height: 600 },
  timeout: TIMEOUT,
  opened: () => row("step 120").waitFor({ timeout: TIMEOUT }),
});

test("Ctrl+F goes to the history search", async () => {
  await row("step 120").click();
  await page.keyboard.press("Control+f");
  const search = page.getByRole("toolbar", { name: "History" }).getByLabel("Search commits");
  await until(async () => search.evaluate((el) => el === document.activeElement), "the search field has the focus");
  await page.keyboard.type("step 7");
  await until(async () => /^1\/\d+$/.test(await page.getByTestId("match-count").innerText().catch(() => "")), "the matches");
  await search.fill("");
});

test("Ctrl+Enter in the description commits, with the description as the body", async () => {
  await railButton(page, "Commit", true).click();
  await page.getByPlaceholder("Summary").fill("Add the staged file");
  const description = page.getByPlaceholder("Description");
  await description.click();
  await page.keyboard.type("First line of the body.");
  await page.keyboard.press("Enter");
  await page.keyboard.type("Second line.");
  await page.keyboard.press("Control+Enter");
  await until(() => g("log", "-1", "--format=%s") === "Add the staged file", "the commit");
  assert.equal(g("log", "-1", "--format=%b").trim(), "First line of the body.\nSecond line.");
  assert.equal(g("status", "--porcelain"), "");
  await railButton(page, "Commit", true).click();
});

test("a tab keeps its scroll position and selected commit while another tab is looked at", async () => {
  await page.getByTestId("graph-scroll").evaluate((el) => (el.scrollTop = 1200));
  await until(async () => (await scrollTop()) === 1200, "scrolled down");
  const chosen = page.locator("[data-row]").filter({ hasText: /^step \d+/ }).nth(8);
  const oid = await chosen.getAttribute("data-oid");
  const message = g("log", "-1", "--format=%s", oid);
  await chosen.click();
  await page.getByTestId("commit-details").filter({ hasText: message }).waitFor({ timeout: TIMEOUT });
  const top = await scrollTop();

  await addRepository(page, twin, "commit 1", { timeout: TIMEOUT });
  await tabs().nth(0).click();
  await page.getByTestId("commit-details").filter({ hasText: message }).waitFor({ timeout: TIMEOUT });
  await until(async () => Math.abs((await scrollTop()) - top) <= 1, `the scroll position ${top} again`);
  assert.match(await page.locator(`[data-oid="${oid}"]`).first().getAttribute("class"), /selected/);
});

test("tabs of the same name show their folders, and the path in their tooltip", async () => {
  const twins = tabs().filter({ hasText: "app" });
  assert.equal(await twins.count(), 2);
  const texts = await twins.allInnerTexts();
  assert.ok(texts.some((t) => t.includes("work")) && texts.some((t) => t.includes("other")), texts.join(" | "));
  const tips = await twins.evaluateAll((els) => els.map((e) => e.getAttribute("data-tooltip")));
  assert.deepEqual(tips.sort(), [join(base, "other", "app"), join(base, "work", "app")].sort());
});

test("in a row of nine tabs the current one is in sight", async () => {
  for (let i = 3; i <= 9; i++) {
    // every extra repository's commit reads "commit 1": the tab, not the row, says it is open
    await addRepository(page, makeRepo(join(base, `extra-repository-${i}`), env), "commit 1", { timeout: TIMEOUT });
    await until(async () => (await tabs().count()) === i && (await tabs().nth(i - 1).getAttribute("aria-selected")) === "true", `tab ${i} open and current`);
  }
  const inSight = async (tab) => {
    const bar = await page.getByRole("tablist", { name: "Repositories" }).boundingBox();
    const box = await tab.boundingBox();
    return box.x >= bar.x - 1 && box.x + box.width <= bar.x + bar.width + 1;
  };
  await until(() => inSight(tabs().nth(8)), "the last, current tab in sight");
  await shootSizes(page, (w) => join(shots, `daily-nine-tabs-${w}.png`));
  await page.setViewportSize({ width: 1000, height: 600 });
  await tabs().nth(0).click();
  await until(() => inSight(tabs().nth(0)), "the first tab in sight once chosen");
});

// At 1000x600 every toolbar stays one line and the More tools popover stays above the status bar.
test("at 1000x600 the toolbars keep to one line and the More tools popover clears the status bar", async () => {
  await page.setViewportSize({ width: 1000, height: 600 });
  await tabs().nth(0).click();
  // the tab came back where it was left, scrolled down: to the top again
  await page.getByTestId("graph-scroll").evaluate((el) => (el.scrollTop = 0));
  await row("step 120").waitFor({ timeout: TIMEOUT });
  const oneLine = (locator) =>
    locator.evaluate((el) => {
      const kids = [...el.children].filter((c) => c.getClientRects().length > 0);
      const tops = kids.map((c) => Math.round(c.getBoundingClientRect().top + c.getBoundingClientRect().height / 2));
      return Math.max(...tops) - Math.min(...tops);
    });
  // each group of the history toolbar is one line; the regex switch is one line with its label
  const groups = page.getByRole("toolbar", { name: "History" }).locator(":scope > div");
  for (let i = 0; i < (await groups.count()); i++) assert.ok((await oneLine(groups.nth(i))) <= 4, `history toolbar group ${i} on one line`);
  const regex = page.getByRole("toolbar", { name: "History" }).locator("label").filter({ hasText: ".*" });
  assert.ok((await regex.boundingBox()).height < 24, "the .* switch and its label on one line");

  // a file's diff: its toolbar is one line however many switches it has
  await row("step 120").click();
  const file = page.getByRole("list", { name: "Changed files" }).getByRole("listitem").first();
  await file.waitFor({ timeout: TIMEOUT });
  await file.click();
  const diffBar = page.getByRole("button", { name: "Syntax" }).locator("..");
  await diffBar.waitFor({ timeout: TIMEOUT });
  assert.ok((await oneLine(diffBar)) <= 4, "the diff toolbar on one line");
  await shootSizes(page, (w) => join(shots, `daily-toolbars-${w}.png`));
  await page.setViewportSize({ width: 1000, height: 600 });

  await page.getByRole("button", { name: "More tools" }).click();
  const popover = page.getByRole("dialog", { name: "Visible tools" });
  await popover.waitFor({ timeout: TIMEOUT });
  const bar = await page.locator("[data-status-bar]").boundingBox();
  const box = await popover.boundingBox();
  assert.ok(box.y + box.height <= bar.y, `the popover (ending at ${box.y + box.height}) stays above the status bar (at ${bar.y})`);
  assert.ok(box.y >= 0);
  await page.screenshot({ path: join(shots, "daily-more-tools-1000.png") });
  await page.keyboard.press("Escape");
});
