// The history view on a generated history of 5,000 commits: the page shows the newest rows first
// and, each time its list is scrolled to the end, asks for a longer graph, until the root commit
// is the last row. The status bar counts the rows with a "+" while more follow; the scroll
// position and the selected commit stay as each step arrives.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { waitUntil } from "./harness.mjs";
import { useSession, page, longHistory } from "./session.mjs";

const COMMITS = 5000;
const TIMEOUT = 60000;
const artifacts = join(import.meta.dirname, ".artifacts");

useSession({
  fixture: longHistory("steps", "steps", COMMITS),
  viewport: { width: 1000, height: 600 },
  timeout: TIMEOUT,
  // the graph requests as the page sends them, noted in the page as each is sent
  beforeOpen: (page) =>
    page.addInitScript(() => {
      const sent = (window.__graphLimits = []);
      const fetch = window.fetch.bind(window);
      window.fetch = (input, init) => {
        if (String(input).endsWith("/ipc/get_commit_graph")) sent.push(JSON.parse(init?.body || "{}").maxCommits);
        return fetch(input, init);
      };
    }),
  opened: () => page.locator('[data-row="0"]').waitFor({ timeout: TIMEOUT }),
});

const footer = () => page.locator("footer").innerText();
const commitCount = async () => (/(\d+\+?) commits/.exec(await footer()) ?? [])[1] ?? null;
const scroll = (p) => p.getByTestId("graph-scroll");
const asked = () => page.evaluate(() => window.__graphLimits);

const until = (check, what) => waitUntil(check, what, { timeout: TIMEOUT, detail: async () => `status bar: ${await footer()}` });

// Scrolls the list to its end and gives the scroll position it came to.
const toEnd = () =>
  scroll(page).evaluate(
    (el) =>
      new Promise((resolve) => {
        el.scrollTop = el.scrollHeight;
        requestAnimationFrame(() => requestAnimationFrame(() => resolve(el.scrollTop)));
      }),
  );

test("scrolling to the end again and again reaches the root commit, keeping the place and the selection", async () => {
  await until(async () => (await commitCount()) === "500+", "the first step counted as 500+");
  await page.screenshot({ path: join(artifacts, "history-steps-1000x600.png") });
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.screenshot({ path: join(artifacts, "history-steps-1440x900.png") });
  await page.setViewportSize({ width: 1000, height: 600 });

  // a commit chosen before the list grows stays chosen
  const chosen = page.locator('[data-row="3"]');
  const chosenText = (await chosen.innerText()).split("\n").find((t) => /^commit \d+$|^merge side \d+$/.test(t));
  assert.ok(chosenText, "row 3 has a message");
  await chosen.click();
  const details = page.getByTestId("commit-details");
  await until(async () => (await details.innerText().catch(() => "")).startsWith(chosenText), "the chosen commit's details");

  const seen = [];
  const root = page.locator("[data-row]").filter({ has: page.getByText("commit 0", { exact: true }) });
  for (let step = 0; step < 12 && (await commitCount()).endsWith("+"); step++) {
    const count = await commitCount();
    const at = await toEnd();
    await until(async () => (await commitCount()) !== count, `a step after ${count}`);
    seen.push(await commitCount());
    // the rows arrived below the view: it stays where it was scrolled to
    assert.equal(await scroll(page).evaluate((el) => el.scrollTop), at, `scroll position after ${count}`);
    assert.ok((await details.innerText()).startsWith(chosenText), `selection after ${count}`);
  }
  await toEnd();
  await until(async () => (await root.count()) > 0, "the root commit's row");
  const last = await page.locator("[data-row]").evaluateAll((els) => Math.max(...els.map((e) => Number(e.dataset.row))));
  assert.match(await page.locator(`[data-row="${last}"]`).innerText(), /commit 0\b/, "the root commit is the last row");
  assert.deepEqual(seen, ["1000+", "2000+", "4000+", String(COMMITS)]);
  assert.deepEqual(await asked(), [500, 1000, 2000, 4000, 8000]);
  // at the end of the whole history nothing more is asked for (a request would be sent from the
  // scroll's own frame)
  await scroll(page).evaluate((el) => (el.scrollTop = 0));
  await toEnd();
  assert.deepEqual(await asked(), [500, 1000, 2000, 4000, 8000]);
  await page.screenshot({ path: join(artifacts, "history-steps-end-1000x600.png") });
});
