// Large input in the staging panel: a status of 20,000 changed files is a windowed list, and the
// diff of a 50,000-line file opens while the page keeps answering. Timings are printed, not
// asserted; speed belongs in the benchmarks.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { useSession, page, railButton, shots } from "./session.mjs";

const TIMEOUT = 120000;
const FILES = 20000;
const BIG_LINES = 50000;

const pathOf = (i) => `d${String(Math.floor(i / 1000)).padStart(2, "0")}/f${String(i).padStart(5, "0")}.txt`;
const bigText = (tag) => Array.from({ length: BIG_LINES }, (_, i) => `const value${i} = "${tag} ${i}";\n`).join("");

const all = (content) => Object.fromEntries(Array.from({ length: FILES }, (_, i) => [pathOf(i), content(i)]));

useSession({
  prefix: "staging-large",
  name: "large",
  spec: {
    commits: [{ files: { ...all((i) => `file ${i}\n`), "big.js": bigText("old") }, message: "many files" }],
    changes: { ...all((i) => `file ${i} changed\n`), "big.js": bigText("new") },
  },
  viewport: { width: 1400, height: 900 },
  timeout: TIMEOUT,
  opened: () => railButton(page, "Commit").click(),
});

// How long the page takes to run a frame callback: a frozen page cannot.
const frameDelay = () =>
  page.evaluate(() => new Promise((resolve) => {
    const t = performance.now();
    requestAnimationFrame(() => resolve(performance.now() - t));
  }));

test("20,000 changed files are a windowed list that scrolls to its end", async () => {
  const started = Date.now();
  const list = page.getByTestId("list-unstaged");
  await list.locator('[data-path="big.js"]').waitFor({ timeout: TIMEOUT });
  console.log(`# status of ${FILES + 1} files listed in ${Date.now() - started} ms`);
  const rendered = await list.locator("[data-path]").count();
  assert.ok(rendered > 10 && rendered < 120, `only the rows in view exist (${rendered})`);
  const height = await list.evaluate((el) => el.scrollHeight);
  assert.equal(height, (FILES + 1) * 28);

  const t = Date.now();
  await list.evaluate((el) => el.scrollTo(0, el.scrollHeight));
  const last = pathOf(FILES - 1);
  await list.locator(`[data-path="${last}"]`).waitFor({ timeout: TIMEOUT });
  console.log(`# scrolled to the last row in ${Date.now() - t} ms; frame delay ${(await frameDelay()).toFixed(1)} ms`);
  assert.ok((await list.locator("[data-path]").count()) < 120);
  await list.evaluate((el) => el.scrollTo(0, el.scrollHeight / 2));
  await list.locator(`[data-path="${pathOf(FILES / 2 - 1)}"]`).waitFor({ timeout: TIMEOUT });

  // the folder tree of the same list is windowed as well
  const tt = Date.now();
  await page.getByTestId("staging-panel").getByRole("radio", { name: "Tree" }).click();
  await page.locator('[data-folder="d00"]').waitFor({ timeout: TIMEOUT });
  console.log(`# tree of ${FILES} files built in ${Date.now() - tt} ms`);
  const tree = page.getByTestId("list-unstaged");
  assert.ok((await tree.locator("[data-path], [data-folder]").count()) < 120);
  // every folder open: 20 folders, their files and the file at the root
  assert.equal(await tree.evaluate((el) => el.scrollHeight), (FILES + 20 + 1) * 28);
  await page.getByTestId("staging-panel").getByRole("radio", { name: "Paths" }).click();
  await page.screenshot({ path: join(shots, "staging-large.png") });
});

test("the diff of a 50,000-line file opens without freezing the page", async () => {
  const list = page.getByTestId("list-unstaged");
  await list.evaluate((el) => el.scrollTo(0, 0));
  // the longest gap between frames while the diff loads and renders
  await page.evaluate(() => {
    const w = window;
    w.__maxGap = 0;
    let last = performance.now();
    const tick = (now) => {
      w.__maxGap = Math.max(w.__maxGap, now - last);
      last = now;
      if (!w.__stopTicks) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  const started = Date.now();
  await list.locator('[data-path="big.js"]').click();
  const viewer = page.getByTestId("diff-viewer");
  // a whole-file change lists every removed line first
  await viewer.getByText('const value0 = "old 0";').first().waitFor({ timeout: TIMEOUT });
  const opened = Date.now() - started;
  const maxGap = await page.evaluate(() => ((window.__stopTicks = true), window.__maxGap));
  const delays = [];
  for (let i = 0; i < 5; i++) delays.push(await frameDelay());
  console.log(`# diff of ${BIG_LINES} lines shown in ${opened} ms (longest frame gap meanwhile ${maxGap.toFixed(0)} ms); frame delays ${delays.map((d) => d.toFixed(0)).join(", ")} ms`);
  const rows = await viewer.getByTestId("diff-scroll").locator("[data-index]").count();
  assert.ok(rows < 200, `only the lines in view exist (${rows})`);
  const t = Date.now();
  await viewer.getByTestId("diff-scroll").evaluate((el) => el.scrollTo(0, el.scrollHeight));
  await viewer.getByText(`const value${BIG_LINES - 1} = "new ${BIG_LINES - 1}";`).first().waitFor({ timeout: TIMEOUT });
  console.log(`# scrolled to the end of the diff in ${Date.now() - t} ms`);
  await page.screenshot({ path: join(shots, "diff-large.png") });
});
