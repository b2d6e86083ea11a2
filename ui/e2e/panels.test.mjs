// The frame's panels at the window's smallest size (1000×600) and at 1440×900, against the real
// binary on a real repository: with the details panel, the commit panel, both, and a working-tree
// diff open, no two panels' boxes overlap, nothing of a panel is drawn outside its box, no side
// panel needs a sideways scroll, and every button of the commit area is on screen and uncovered.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { startServer, launchBrowser, buildRepo, tempDir, openFromWelcome } from "./harness.mjs";

const TIMEOUT = 30000;
const shots = join(import.meta.dirname, ".artifacts");
const SIZES = [
  [1000, 600],
  [1440, 900],
];

let server;
let browser;
let page;
let repo;

function buildFixture(work, env) {
  repo = join(work, "panels");
  const commits = Array.from({ length: 40 }, (_, n) => ({
    id: String(n + 1),
    files: { [`f${(n + 1) % 7}.txt`]: `content ${n + 1}\n` },
    message: n === 39 ? "A commit whose summary line is long enough to run past any column it is given in the list" : `commit ${n + 1}`,
  }));
  buildRepo(repo, {
    commits,
    branches: { "feature/a-branch-with-a-long-name": "30" },
    staged: { "f1.txt": "staged\n" },
    changes: {
      "f1.txt": "staged\nand more\n",
      "f2.txt": "changed\n",
      "a-new-file-with-a-name-long-enough-to-need-more-room-than-the-panel.txt": "new\n",
    },
  }, env);
}

before(async () => {
  server = await startServer();
  buildFixture(tempDir("sarovel-panels-"), server.home.env);
  mkdirSync(shots, { recursive: true });
  browser = await launchBrowser();
  page = await browser.context.newPage();
  await page.setViewportSize({ width: SIZES[0][0], height: SIZES[0][1] });
  await openFromWelcome(page, server, repo, { timeout: TIMEOUT });
  await page.getByTestId("commit-table").waitFor({ timeout: TIMEOUT });
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

// Every box and every fault the page can see, measured in the page.
function measure() {
  const boxOf = (el) => {
    if (!el) return null;
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0 ? { left: r.left, top: r.top, right: r.right, bottom: r.bottom } : null;
  };
  const named = {
    header: document.querySelector("header"),
    rail: document.querySelector('nav[aria-label="Tools"]'),
    toolPanel: document.querySelector("aside"),
    main: document.querySelector("main"),
    statusBar: document.querySelector("footer"),
    history: document.querySelector('[data-testid="commit-table"]'),
    details: document.querySelector('[data-testid="details-panel"]'),
    diff: document.querySelector('[data-testid="staging-diff"]'),
  };
  const boxes = Object.fromEntries(Object.entries(named).map(([k, el]) => [k, boxOf(el)]));

  // What of an element is drawn: its box cut by every clipping ancestor up to the panel.
  const drawn = (el, panel) => {
    let r = boxOf(el);
    for (let a = el.parentElement; r && a && a !== panel; a = a.parentElement) {
      const s = getComputedStyle(a);
      if (s.overflowX !== "visible" || s.overflowY !== "visible") {
        const c = a.getBoundingClientRect();
        r = { left: Math.max(r.left, c.left), top: Math.max(r.top, c.top), right: Math.min(r.right, c.right), bottom: Math.min(r.bottom, c.bottom) };
        if (r.right <= r.left || r.bottom <= r.top) r = null;
      }
    }
    return r;
  };
  const describe = (el) => `${el.tagName.toLowerCase()}${el.className ? "." + String(el.className).split(" ")[0] : ""} "${(el.textContent ?? "").trim().slice(0, 30)}"`;
  const outside = [];
  const sideways = [];
  for (const [name, panel] of Object.entries(named)) {
    const p = boxOf(panel);
    if (!p) continue;
    for (const el of panel.querySelectorAll("*")) {
      const r = drawn(el, panel);
      if (r && (r.left < p.left - 1 || r.right > p.right + 1 || r.top < p.top - 1 || r.bottom > p.bottom + 1))
        outside.push(`${name}: ${describe(el)} drawn at ${Math.round(r.left)}..${Math.round(r.right)} × ${Math.round(r.top)}..${Math.round(r.bottom)}`);
      // text that does not fit a side panel wraps or ends in an ellipsis; it is never scrolled to
      if ((name === "toolPanel" || name === "details") && !/^(INPUT|TEXTAREA)$/.test(el.tagName)) {
        const s = getComputedStyle(el);
        if ((s.overflowX === "auto" || s.overflowX === "scroll") && el.scrollWidth > el.clientWidth + 1)
          sideways.push(`${name}: ${describe(el)} is ${el.scrollWidth}px wide in ${el.clientWidth}px`);
      }
    }
  }

  const buttons = [];
  const area = document.querySelector('[data-testid="commit-area"]');
  for (const b of area ? area.querySelectorAll("button") : []) {
    const r = boxOf(b);
    if (!r) continue;
    const x = (r.left + r.right) / 2;
    const y = (r.top + r.bottom) / 2;
    const hit = document.elementFromPoint(x, y);
    const inView = r.left >= 0 && r.top >= 0 && r.right <= innerWidth && r.bottom <= innerHeight;
    buttons.push({ label: (b.getAttribute("aria-label") ?? b.textContent ?? "").trim(), inView, uncovered: !!hit && b.contains(hit) });
  }
  return { boxes, outside, sideways, buttons, width: innerWidth, height: innerHeight };
}

const overlap = (a, b) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5 && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5;
const inside = (a, b) => a.left >= b.left - 0.5 && a.right <= b.right + 0.5 && a.top >= b.top - 0.5 && a.bottom <= b.bottom + 0.5;

async function checkFrame(what, expect) {
  const m = await page.evaluate(measure);
  const b = m.boxes;
  for (const name of expect) assert.ok(b[name], `${what}: the ${name} panel is shown`);
  const screen = { left: 0, top: 0, right: m.width, bottom: m.height };
  const frame = ["header", "rail", "toolPanel", "main", "statusBar"].filter((n) => b[n]);
  for (const n of frame) assert.ok(inside(b[n], screen), `${what}: the ${n} panel lies in the window`);
  for (let i = 0; i < frame.length; i++)
    for (let j = i + 1; j < frame.length; j++)
      assert.ok(!overlap(b[frame[i]], b[frame[j]]), `${what}: ${frame[i]} ${JSON.stringify(b[frame[i]])} overlaps ${frame[j]} ${JSON.stringify(b[frame[j]])}`);
  for (const n of ["history", "details", "diff"].filter((n) => b[n])) assert.ok(inside(b[n], b.main), `${what}: the ${n} panel lies in the main area`);
  if (b.history && b.details && !b.diff)
    assert.ok(!overlap(b.history, b.details), `${what}: the history ${JSON.stringify(b.history)} runs into the details ${JSON.stringify(b.details)}`);
  assert.deepEqual(m.outside, [], `${what}: drawn outside its panel`);
  assert.deepEqual(m.sideways, [], `${what}: a side panel scrolls sideways`);
  for (const btn of m.buttons) {
    assert.ok(btn.inView, `${what}: the commit area's "${btn.label}" button lies in the window`);
    assert.ok(btn.uncovered, `${what}: the commit area's "${btn.label}" button is covered or clipped`);
  }
  return m;
}

const rail = () => page.getByRole("navigation", { name: "Tools" });

for (const [width, height] of SIZES) {
  const size = `${width}x${height}`;

  test(`${size}: the history alone, then with the details panel`, async () => {
    await page.setViewportSize({ width, height });
    await page.getByTestId("commit-table").waitFor({ timeout: TIMEOUT });
    await checkFrame(`${size} history`, ["header", "rail", "main", "statusBar", "history"]);
    await page.locator("[data-row]").filter({ hasText: "A commit whose summary" }).click();
    await page.getByTestId("commit-details").waitFor({ timeout: TIMEOUT });
    await page.screenshot({ path: join(shots, `panels-${size}-details.png`) });
    await checkFrame(`${size} details`, ["history", "details"]);
  });

  test(`${size}: the commit panel beside the history and the details panel`, async () => {
    await rail().getByRole("button", { name: "Commit" }).click();
    await page.getByTestId("staging-panel").waitFor({ timeout: TIMEOUT });
    await page.getByTestId("commit-area").getByRole("button", { name: "Commit", exact: true }).waitFor();
    await page.screenshot({ path: join(shots, `panels-${size}-commit-and-details.png`) });
    const m = await checkFrame(`${size} commit and details`, ["toolPanel", "history", "details"]);
    assert.ok(m.buttons.some((b) => b.label === "Commit"), "the Commit button was measured");
  });

  test(`${size}: the commit panel alone beside the history`, async () => {
    // the pending-changes row clears the selection, which closes the details panel
    await page.getByTestId("pending-row").click();
    await page.getByTestId("commit-details").waitFor({ state: "detached", timeout: TIMEOUT });
    await page.screenshot({ path: join(shots, `panels-${size}-commit.png`) });
    await checkFrame(`${size} commit`, ["toolPanel", "history"]);
    // the co-author field makes the form taller; the lists above give way, not the buttons
    const area = page.getByTestId("commit-area");
    await area.getByRole("button", { name: /^Co-authors/ }).click();
    await area.getByPlaceholder("Search or type Name <email>").waitFor();
    await checkFrame(`${size} commit with co-authors`, ["toolPanel", "history"]);
    await area.getByRole("button", { name: "Collapse co-authors" }).click();
  });

  test(`${size}: the commit panel with a working-tree diff`, async () => {
    await page.getByTestId("staging-panel").locator('[data-side="unstaged"][data-path="f2.txt"]').click();
    await page.getByTestId("diff-viewer").waitFor({ timeout: TIMEOUT });
    await page.screenshot({ path: join(shots, `panels-${size}-diff.png`) });
    await checkFrame(`${size} diff`, ["toolPanel", "diff"]);
    await page.getByTestId("diff-viewer").getByRole("button", { name: "Close", exact: true }).click();
    await page.getByTestId("diff-viewer").waitFor({ state: "detached" });
    await rail().getByRole("button", { name: "Commit" }).click();
    await page.getByTestId("staging-panel").waitFor({ state: "detached" });
  });
}
