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
  for (let i = 3; i <= 9; i++) await addRepository(page, makeRepo(join(base, `extra-repository-${i}`), env), "commit 1", { timeout: TIMEOUT });
  assert.equal(await tabs().count(), 9);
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
