// The small things of every day against the real binary: Ctrl+Enter commits from the
// description (checked with git), Ctrl+F reaches the history search, two repositories of the same
// name tell their tabs apart by their folders, a tab keeps its history view (scroll position,
// selected commit and the rows loaded) while another is looked at, and in a row of nine tabs the
// current one is scrolled into sight.
import { test } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { buildRepo, makeRepo, tempDir, waitUntil, shootSizes } from "./harness.mjs";
import { useSession, page, env, g, repo, shots, railButton, addRepository } from "./session.mjs";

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
  // the graph read again after the commit above: its rows move down by one when it comes
  await page.locator("[data-row]").filter({ hasText: "Add the staged file" }).first().waitFor({ timeout: TIMEOUT });
  // Under load the file watcher's read of the same graph can still land after the commit's own
  // and lay the view out again: the row is picked in the scrolled view until a click holds.
  let oid;
  await until(async () => {
    await page.getByTestId("graph-scroll").evaluate((el) => (el.scrollTop = 1200));
    if ((await scrollTop()) !== 1200) return false;
    const step = page.locator("[data-row]").filter({ hasText: /^step \d+/ }).nth(8);
    oid = await step.getAttribute("data-oid", { timeout: 2000 }).catch(() => null);
    if (!oid) return false;
    // the row itself, whatever rows come and go around it
    return page.locator(`[data-row][data-oid="${oid}"]`).first().click({ timeout: 2000 }).then(() => true, () => false);
  }, "a row of the scrolled view clicked");
  const message = g("log", "-1", "--format=%s", oid);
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

// The light theme's diff: every highlighted token reads at 4.5:1 or better on its own line's
// background, measured from the colours the browser computed (the ratio worked out here, by the
// guidelines' formula, not by the page's code).
test("in the light theme a highlighted diff's tokens read at 4.5:1 on their lines", async () => {
  writeFileSync(join(repo, "code.ts"), "// a comment\nexport const answer: number = 42;\nconst text = \"a string\";\n");
  g("add", "code.ts");
  g("commit", "-q", "-m", "add some code");
  writeFileSync(join(repo, "code.ts"), "// a changed comment\nexport const answer: number = 43;\nconst text = `a template ${1}`;\nfunction more(): boolean { return true; }\n");
  g("commit", "-q", "-am", "change some code");
  await railButton(page, "Settings", true).click();
  await page.getByRole("button", { name: "Appearance" }).click();
  await page.getByRole("radio", { name: /^Light/ }).click();
  await until(async () => (await page.evaluate(() => document.documentElement.dataset.themeType)) === "light", "the light theme");
  await page.getByRole("button", { name: "Close settings" }).click();
  await page.getByTestId("graph-scroll").evaluate((el) => (el.scrollTop = 0));
  await row("change some code").click();
  await page.getByRole("list", { name: "Changed files" }).getByRole("listitem").filter({ hasText: "code.ts" }).click();
  const tokens = page.locator("[style*='color']").filter({ hasText: /\S/ });
  await until(async () => (await tokens.count()) > 5, "highlighted tokens");
  const pairs = await tokens.evaluateAll((els) =>
    els.map((el) => {
      const solid = (node) => {
        // the colours of the line laid over each other, from the page up to the token
        const layers = [];
        for (let n = node; n; n = n.parentElement) layers.push(getComputedStyle(n).backgroundColor);
        let rgb = [255, 255, 255];
        for (const c of layers.reverse()) {
          const m = c.match(/rgba?\(([^)]+)\)/);
          if (!m) continue;
          const [r, g2, b, a = 1] = m[1].split(",").map(Number);
          rgb = [rgb[0] + (r - rgb[0]) * a, rgb[1] + (g2 - rgb[1]) * a, rgb[2] + (b - rgb[2]) * a];
        }
        return rgb;
      };
      const fg = getComputedStyle(el).color.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number);
      return { text: el.textContent, fg, bg: solid(el) };
    }),
  );
  const lum = ([r, g2, b]) => {
    const f = (v) => ((v /= 255) <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * f(r) + 0.7152 * f(g2) + 0.0722 * f(b);
  };
  for (const { text, fg, bg } of pairs) {
    const [hi, lo] = [lum(fg), lum(bg)].sort((a, b) => b - a);
    const ratio = (hi + 0.05) / (lo + 0.05);
    assert.ok(ratio >= 4.5, `"${text}" at ${ratio.toFixed(2)}:1 (${fg} on ${bg.map(Math.round)})`);
  }
  await shootSizes(page, (w) => join(shots, `daily-light-diff-${w}.png`));
  await page.setViewportSize({ width: 1000, height: 600 });
});
