// The history view on a generated history of 100,000 commits: only the rows around the scroll
// position are drawn, the view is drawn down to its last row, and a scroll from top to bottom is
// timed frame by frame. The longest frame is reported, not asserted (speed belongs in bench/).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { startServer, launchBrowser, tempDir } from "./harness.mjs";
import { makeLongHistory } from "./bigRepo.mjs";

const COMMITS = 100_000;
const TIMEOUT = 120000;
let server;
let browser;
let page;
let repo;

before(async () => {
  server = await startServer();
  repo = join(tempDir("sarovel-long-"), "long");
  makeLongHistory(repo, server.home.env, COMMITS);
  browser = await launchBrowser();
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1400, height: 900 });
  // The view asks for the newest 500 commits; here it gets the whole history, from the real
  // back end, by widening that one request.
  await page.route("**/ipc/get_commit_graph", (route) => {
    const body = JSON.parse(route.request().postData() || "{}");
    route.continue({ postData: JSON.stringify({ ...body, maxCommits: COMMITS }) });
  });
  await page.goto(server.url);
  await page.getByRole("button", { name: "Create profile" }).click({ timeout: TIMEOUT });
  const dialog = page.getByRole("dialog", { name: "Profiles" });
  await dialog.getByLabel("Profile name").fill("Work");
  await dialog.getByLabel("Git user name").fill("Sarovel Test");
  await dialog.getByLabel("Git e-mail").fill("test@example.com");
  await dialog.getByRole("button", { name: "Create profile" }).click();
  await page.getByRole("button", { name: "Open local folder" }).click({ timeout: TIMEOUT });
  const prompt = page.getByRole("dialog", { name: "Open local folder" });
  await prompt.getByLabel("Folder path").fill(repo);
  await prompt.getByRole("button", { name: "Open" }).click();
  await page.locator('[data-row="0"]').waitFor({ timeout: TIMEOUT });
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

// Facts about what is on screen: the rows in the DOM and the canvas sizes.
const snapshot = () =>
  page.evaluate(() => {
    const rows = [...document.querySelectorAll("[data-row]")].map((e) => Number(e.dataset.row));
    const canvas = document.querySelector('[data-testid="graph-canvas"]');
    const scroll = document.querySelector('[data-testid="graph-scroll"]');
    return {
      rows: rows.length,
      first: Math.min(...rows),
      last: Math.max(...rows),
      canvasW: canvas.width,
      canvasH: canvas.height,
      canvasTop: parseFloat(canvas.style.top || "0"),
      scrollTop: scroll.scrollTop,
      scrollHeight: scroll.scrollHeight,
      clientHeight: scroll.clientHeight,
    };
  });

test("a history of 100,000 commits keeps only the visible window in the page and draws its last row", async () => {
  await page.waitForFunction(() => /100000 commits/.test(document.querySelector("footer")?.textContent ?? ""), null, {
    timeout: TIMEOUT,
  });
  const top = await snapshot();
  assert.ok(top.rows < 100, `only the rows around the view are in the page (${top.rows})`);
  assert.ok(top.canvasH < 4000, `the canvas covers the view, not the history (${top.canvasH} px)`);
  assert.ok(top.scrollHeight >= COMMITS * 36, "the scroll area is as tall as the whole history");

  // scroll from top to bottom, one step per frame, and time each frame
  const frames = await page.evaluate(async () => {
    const el = document.querySelector('[data-testid="graph-scroll"]');
    const end = el.scrollHeight - el.clientHeight;
    const steps = 600;
    const times = [];
    let last = performance.now();
    for (let i = 1; i <= steps; i++) {
      await new Promise((resolve) =>
        requestAnimationFrame((t) => {
          times.push(t - last);
          last = t;
          el.scrollTop = Math.round((end * i) / steps);
          resolve();
        }),
      );
    }
    // two more frames so the last scroll is painted
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    times.shift();
    const sorted = [...times].sort((a, b) => a - b);
    return { longest: sorted[sorted.length - 1], median: sorted[Math.floor(sorted.length / 2)], count: times.length };
  });
  console.log(
    `history view scroll over ${COMMITS} commits: longest frame ${frames.longest.toFixed(1)} ms, median ${frames.median.toFixed(1)} ms over ${frames.count} frames`,
  );

  await page.waitForFunction(
    (n) => [...document.querySelectorAll("[data-row]")].some((e) => Number(e.dataset.row) === n - 1),
    COMMITS - 1 + 49,
    { timeout: TIMEOUT },
  ).catch(() => undefined);
  const bottom = await snapshot();
  const total = await page.evaluate(() => document.querySelectorAll("[data-row]").length);
  assert.ok(total < 100, "still only the visible window in the page");
  assert.ok(bottom.scrollTop + bottom.clientHeight >= bottom.scrollHeight - 1, "scrolled to the bottom");
  // the last display row is in the page and its node is painted
  const lastRow = bottom.last;
  const lastMessage = await page.locator(`[data-row="${lastRow}"]`).innerText();
  assert.match(lastMessage, /commit 0\b/, "the oldest commit is the last row");
  const alpha = await page.evaluate((row) => {
    const c = document.querySelector('[data-testid="graph-canvas"]');
    const top = parseFloat(c.style.top);
    const scale = c.width / parseFloat(c.style.width);
    const y = row * 36 + 18 - top;
    // lane 0, left inset 10: the node's centre
    return c.getContext("2d").getImageData(Math.round(22 * scale), Math.round(y * scale), 1, 1).data[3];
  }, lastRow);
  assert.ok(alpha > 200, `the last row's node is painted (alpha ${alpha})`);
  assert.ok(bottom.canvasH < 4000 && bottom.canvasTop > 3_000_000, "the canvas moved down with the view");
});
