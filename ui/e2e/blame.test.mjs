// Blame and file history against the real binary, each answer checked with git: runs of one
// commit under one label, walking back to a commit's parent, the history of a range of lines,
// a file's history, and a blame of 20,000 lines that keeps only the rows in view in the page.
import { test } from "node:test";
import assert from "node:assert/strict";
import { useSession, page, built, g, screenshots } from "./session.mjs";

const TIMEOUT = 30000;
const big = Array.from({ length: 20000 }, (_, i) => `line ${i + 1}`).join("\n") + "\n";

useSession({
  prefix: "blame",
  spec: {
    commits: [
      { id: "first", files: { "story.txt": "alpha\nbeta\ngamma\n" }, message: "first commit" },
      { id: "second", files: { "story.txt": "alpha\nbeta\ngamma\ndelta\n" }, message: "second commit" },
      { id: "third", files: { "story.txt": "alpha\nBETA\ngamma\ndelta\n" }, message: "third commit" },
      { id: "big", files: { "big.txt": big }, message: "big file" },
    ],
  },
  viewport: { width: 1000, height: 600 },
  ready: "graph-scroll",
  timeout: TIMEOUT,
});

const row = (message) => page.locator("[data-row]").filter({ hasText: message }).first();

async function openFileMenu(message, file) {
  await row(message).click();
  const item = page.getByRole("list", { name: "Changed files" }).getByRole("listitem").filter({ hasText: file });
  await item.waitFor({ timeout: TIMEOUT });
  await item.click({ button: "right" });
  const menu = page.getByTestId("file-menu");
  await menu.waitFor({ timeout: TIMEOUT });
  return menu;
}

async function blameRows() {
  return page.getByTestId("blame-row").evaluateAll((rows) =>
    rows
      .map((r) => ({
        line: Number(r.dataset.line),
        oid: r.querySelector('[data-testid="blame-oid"]')?.textContent ?? null,
        bar: Boolean(r.querySelector('[data-testid="blame-bar"]')),
        text: r.lastElementChild.textContent,
      }))
      .sort((a, b) => a.line - b.line),
  );
}

test("blame from a file's menu: runs of one commit show one id and bars, as git blames them", async () => {
  const menu = await openFileMenu("third commit", "story.txt");
  await menu.getByRole("menuitem", { name: /Ver blame/ }).click();
  const view = page.getByTestId("blame-view");
  await view.waitFor({ timeout: TIMEOUT });
  await page.getByTestId("blame-row").nth(3).waitFor({ timeout: TIMEOUT });
  const rows = await blameRows();
  const porcelain = g("blame", "--porcelain", built.ids.third, "--", "story.txt")
    .split("\n")
    .filter((l) => /^[0-9a-f]{40} /.test(l))
    .map((l) => l.slice(0, 7));
  assert.deepEqual(rows.map((r) => r.text), ["alpha", "BETA", "gamma", "delta"]);
  // every line's commit is git's; a run's first line carries the id, the others a bar
  assert.deepEqual(
    rows.map((r) => r.oid ?? "bar"),
    porcelain.map((id, i) => (i > 0 && porcelain[i - 1] === id ? "bar" : id)),
  );
  assert.deepEqual(porcelain, [built.ids.first, built.ids.third, built.ids.first, built.ids.second].map((x) => x.slice(0, 7)));
  assert.match(await view.innerText(), /4 lines \| 3 commits/);
  await page.getByTestId("blame-row").nth(1).hover();
  await page.getByTestId("blame-card").waitFor({ timeout: TIMEOUT });
  assert.match(await page.getByTestId("blame-card").innerText(), /third commit/);
  await screenshots("blame");
});

test("three lines of one commit: one id and two bars; an id blames the commit's parent", async () => {
  // the second commit's "delta" run: blaming before it shows the file as the first commit left it
  const deltaId = page.getByTestId("blame-row").nth(3).getByTestId("blame-oid");
  await deltaId.click();
  await page.getByTestId("blame-view").filter({ hasText: "3 lines" }).waitFor({ timeout: TIMEOUT });
  const rows = await blameRows();
  assert.deepEqual(rows.map((r) => r.text), ["alpha", "beta", "gamma"]);
  assert.deepEqual(rows.map((r) => r.oid ?? "bar"), [built.ids.first.slice(0, 7), "bar", "bar"]);
  assert.match(await page.getByTestId("blame-view").innerText(), new RegExp(built.ids.first.slice(0, 7)));
  // back to where the walk started
  await page.getByTitle("Blame anterior").click();
  await page.getByTestId("blame-view").filter({ hasText: "4 lines" }).waitFor({ timeout: TIMEOUT });
});

test("a Shift-click range gives the commits of git log -L", async () => {
  await page.getByTestId("blame-row").nth(0).click();
  await page.getByTestId("blame-row").nth(2).click({ modifiers: ["Shift"] });
  const button = page.getByRole("button", { name: "1–3" });
  await button.click();
  const view = page.getByTestId("file-history-view");
  await view.waitFor({ timeout: TIMEOUT });
  assert.match(await view.innerText(), /Lineas 1–3/);
  const shown = await page.getByTestId("history-entry").evaluateAll((els) => els.map((e) => e.dataset.oid));
  const expected = g("log", "-L1,3:story.txt", "--format=%H", "-s").split("\n").filter(Boolean);
  assert.deepEqual(shown, expected);
  await screenshots("blame-range");
  await view.getByRole("button", { name: "Close history" }).click();
  await page.getByTestId("blame-view").waitFor({ timeout: TIMEOUT });
  await page.getByRole("button", { name: "Close blame" }).click();
});

test("a file's history lists git's commits with their line counts", async () => {
  const menu = await openFileMenu("third commit", "story.txt");
  await menu.getByRole("menuitem", { name: /Ver historial/ }).click();
  const view = page.getByTestId("file-history-view");
  await view.waitFor({ timeout: TIMEOUT });
  const shown = await page.getByTestId("history-entry").evaluateAll((els) => els.map((e) => e.dataset.oid));
  assert.deepEqual(shown, g("log", "--format=%H", "--", "story.txt").split("\n"));
  assert.match(await page.getByTestId("history-entry").first().innerText(), /\+1/);
  assert.match(await page.getByTestId("history-entry").first().innerText(), /-1/);
  await screenshots("file-history");
  await page.keyboard.press("Escape");
  await view.waitFor({ state: "detached", timeout: TIMEOUT });
});

test("a blame of 20,000 lines keeps only the rows in view and scrolls to its end", async () => {
  const menu = await openFileMenu("big file", "big.txt");
  await menu.getByRole("menuitem", { name: /Ver blame/ }).click();
  await page.getByTestId("blame-view").filter({ hasText: "20000 lines" }).waitFor({ timeout: TIMEOUT });
  const inPage = await page.getByTestId("blame-row").count();
  assert.ok(inPage > 10 && inPage < 200, `${inPage} rows in the page`);
  await page.getByTestId("blame-scroll").evaluate((el) => {
    el.scrollTop = el.scrollHeight;
  });
  const last = page.locator('[data-testid="blame-row"][data-line="20000"]');
  await last.waitFor({ timeout: TIMEOUT });
  assert.match(await last.innerText(), /line 20000/);
  assert.ok((await page.getByTestId("blame-row").count()) < 200);
  await screenshots("blame-large");
  await page.keyboard.press("Escape");
});
