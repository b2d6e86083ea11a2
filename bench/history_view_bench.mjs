// Run by hand: node bench/history_view_bench.mjs [commits]
// Times, in chromium against the real binary in loopback mode, opening a repository of 200,000
// generated commits up to the first drawn graph (a painted node on the canvas), beside the back
// end's own time for the same `get_commit_graph` request: the first answer, given while the view
// opens, and later ones.
import { join } from "node:path";
import { performance } from "node:perf_hooks";
import { startServer, launchBrowser, tempDir, clientModuleScript, createProfile } from "../ui/e2e/harness.mjs";
import { makeLongHistory } from "../ui/e2e/bigRepo.mjs";

const COMMITS = Number(process.argv[2] ?? 200_000);
const RUNS = 3;

const server = await startServer();
const browser = await launchBrowser();
try {
  const repo = join(tempDir("sarovel-bench-"), "long");
  const t0 = performance.now();
  makeLongHistory(repo, server.home.env, COMMITS);
  console.log(`corpus: ${COMMITS} commits written in ${(performance.now() - t0).toFixed(0)} ms`);

  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1400, height: 900 });
  await page.goto(server.url);
  await createProfile(page, { name: "Bench", user: "Bench", email: "bench@example.com" });

  const firstDraw = async () =>
    page.waitForFunction(
      () => {
        const c = document.querySelector('[data-testid="graph-canvas"]');
        if (!c || c.width === 0) return false;
        const scale = c.width / parseFloat(c.style.width);
        return c.getContext("2d").getImageData(Math.round(22 * scale), Math.round(18 * scale), 1, 1).data[3] > 200;
      },
      null,
      { timeout: 600000, polling: "raf" },
    );

  // opening: from the click on "Open" to the first painted node
  await page.getByRole("button", { name: "Open local folder" }).click();
  const prompt = page.getByRole("dialog", { name: "Open local folder" });
  await prompt.getByLabel("Folder path").fill(repo);
  const open0 = performance.now();
  await prompt.getByRole("button", { name: "Open" }).click();
  await firstDraw();
  const openMs = performance.now() - open0;
  // the round trip of the graph request the opening itself sent: the back end's first answer for
  // this repository, which the later requests below do not repeat
  const openingGraphMs = await page.evaluate(() => {
    const entry = performance.getEntriesByType("resource").find((e) => e.name.includes("/ipc/get_commit_graph"));
    return entry ? entry.responseEnd - entry.startTime : null;
  });

  // the back end alone: the same request the view sends, timed in the page
  await page.evaluate(await clientModuleScript());
  const backend = await page.evaluate(
    async ({ path, runs }) => {
      const repos = await window.SarovelIpc.invoke("get_all_repositories");
      const id = repos.find((r) => r.path === path).id;
      const times = [];
      for (let i = 0; i < runs; i++) {
        // a different size each time so the answer is not served from the graph cache
        const t = performance.now();
        await window.SarovelIpc.invoke("get_commit_graph", { repoId: id, maxCommits: 500 + i });
        times.push(performance.now() - t);
      }
      const t = performance.now();
      await window.SarovelIpc.invoke("get_commit_graph", { repoId: id, maxCommits: 500 });
      return { uncached: times, cached: performance.now() - t };
    },
    { path: repo, runs: RUNS },
  );

  // reopening the tab: the page's own redraw path with the graph request answered again
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  console.log(`open to first drawn graph: ${openMs.toFixed(1)} ms`);
  console.log(
    `get_commit_graph (500 rows), round trip from the page: median ${median(backend.uncached).toFixed(1)} ms uncached ` +
      `[${backend.uncached.map((x) => x.toFixed(1)).join(", ")}], ${backend.cached.toFixed(1)} ms cached`,
  );
  if (openingGraphMs !== null) {
    console.log(`get_commit_graph (500 rows) sent by the opening, round trip: ${openingGraphMs.toFixed(1)} ms`);
    console.log(`page share of the first draw: ${(openMs - openingGraphMs).toFixed(1)} ms`);
  } else {
    console.log(`page share of the first draw: ${(openMs - median(backend.uncached)).toFixed(1)} ms (the opening's request was not timed)`);
  }
} finally {
  await browser.close();
  await server.stop();
}
