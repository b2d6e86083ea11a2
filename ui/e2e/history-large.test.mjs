// The history view on a generated history of 100,000 commits: only the rows around the scroll
// position are drawn, the view is drawn down to its last row, and a scroll from top to bottom is
// timed frame by frame: the frame intervals as the page sees them, and the page's own main-thread
// work in each frame from a browser trace. Both are reported, not asserted (speed belongs in
// bench/).
import { test } from "node:test";
import assert from "node:assert/strict";
import { useSession, page, longHistory } from "./session.mjs";

const COMMITS = 100_000;
const TIMEOUT = 120000;

useSession({
  fixture: longHistory("long", "long", COMMITS),
  viewport: { width: 1400, height: 900 },
  timeout: TIMEOUT,
  // The view asks for the newest 500 commits; here it gets the whole history, from the real
  // back end, by widening that one request.
  beforeOpen: (page) =>
    page.route("**/ipc/get_commit_graph", (route) => {
      const body = JSON.parse(route.request().postData() || "{}");
      route.continue({ postData: JSON.stringify({ ...body, maxCommits: COMMITS }) });
    }),
  opened: () => page.locator('[data-row="0"]').waitFor({ timeout: TIMEOUT }),
});

// A browser trace of the page's main thread, through the DevTools protocol.
const FRAME_MARK = "history-scroll-frame";
async function startTrace(p) {
  const cdp = await p.context().newCDPSession(p);
  const events = [];
  cdp.on("Tracing.dataCollected", ({ value }) => events.push(...value));
  await cdp.send("Tracing.start", { categories: "toplevel,blink.user_timing", transferMode: "ReportEvents" });
  return {
    async stop() {
      const complete = new Promise((resolve) => cdp.once("Tracing.tracingComplete", resolve));
      await cdp.send("Tracing.end");
      await complete;
      await cdp.detach();
      return events;
    },
  };
}

// The main thread's busy time in each frame: the tasks' time between one frame mark and the next,
// on the thread that set the marks.
function frameWork(events) {
  const marks = events.filter((e) => e.name === FRAME_MARK).sort((a, b) => a.ts - b.ts);
  if (marks.length < 3) return null;
  const { pid, tid } = marks[0];
  const tasks = events.filter((e) => e.pid === pid && e.tid === tid && e.ph === "X" && e.name === "ThreadControllerImpl::RunTask");
  const busy = [];
  // the first interval holds the scroll's start, not a scroll step
  for (let i = 1; i + 1 < marks.length; i++) {
    const from = marks[i].ts;
    const to = marks[i + 1].ts;
    let us = 0;
    for (const t of tasks) us += Math.max(0, Math.min(to, t.ts + t.dur) - Math.max(from, t.ts));
    busy.push(us / 1000);
  }
  const sorted = [...busy].sort((a, b) => a - b);
  return {
    longest: sorted[sorted.length - 1],
    p95: sorted[Math.floor(sorted.length * 0.95)],
    median: sorted[Math.floor(sorted.length / 2)],
    over: busy.filter((ms) => ms > 16).length,
    count: busy.length,
  };
}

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
  const trace = await startTrace(page);
  const frames = await page.evaluate(async (FRAME_MARK) => {
    const el = document.querySelector('[data-testid="graph-scroll"]');
    const end = el.scrollHeight - el.clientHeight;
    const steps = 600;
    const times = [];
    let last = performance.now();
    for (let i = 1; i <= steps; i++) {
      await new Promise((resolve) =>
        requestAnimationFrame((t) => {
          performance.mark(FRAME_MARK);
          times.push(t - last);
          last = t;
          el.scrollTop = Math.round((end * i) / steps);
          resolve();
        }),
      );
    }
    // two more frames so the last scroll is painted
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    performance.mark(FRAME_MARK);
    times.shift();
    const sorted = [...times].sort((a, b) => a - b);
    return { longest: sorted[sorted.length - 1], median: sorted[Math.floor(sorted.length / 2)], count: times.length };
  }, FRAME_MARK);
  const work = frameWork(await trace.stop());
  console.log(
    `history view scroll over ${COMMITS} commits: longest frame ${frames.longest.toFixed(1)} ms, median ${frames.median.toFixed(1)} ms over ${frames.count} frames`,
  );
  if (work) {
    console.log(
      `page's main-thread work per frame: longest ${work.longest.toFixed(1)} ms, 95th percentile ${work.p95.toFixed(1)} ms, ` +
        `median ${work.median.toFixed(1)} ms; ${work.over} of ${work.count} frames over 16 ms`,
    );
  }

  // the oldest commit's row comes in once the last scroll step is drawn
  await page.locator("[data-row]").filter({ has: page.getByText("commit 0", { exact: true }) }).waitFor({ timeout: TIMEOUT });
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
    // the canvas's own offset, not its style read back: past a million pixels the browser
    // gives the style's length back in six significant digits, pixels away from where it is
    const top = c.offsetTop;
    const scale = c.width / parseFloat(c.style.width);
    const y = row * 36 + 18 - top;
    // lane 0, left inset 10: the node's centre
    return c.getContext("2d").getImageData(Math.round(22 * scale), Math.round(y * scale), 1, 1).data[3];
  }, lastRow);
  assert.ok(alpha > 200, `the last row's node is painted (alpha ${alpha})`);
  assert.ok(bottom.canvasH < 4000 && bottom.canvasTop > 3_000_000, "the canvas moved down with the view");
});
