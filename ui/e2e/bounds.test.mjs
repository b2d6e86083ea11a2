// What the bounded reads say about themselves, against the real binary on a long history made
// with git: the statistics and the ownership read the newest commits and offer "more…", a
// file's history stops at its first 100 commits and offers "more…", and the cross-repository
// search says that it looks at the newest 1,000 commits of each repository.
import { test } from "node:test";
import assert from "node:assert/strict";
import { useSession, page, g, screenshots, longHistory } from "./session.mjs";

const TIMEOUT = 60000;
const asked = [];

useSession({
  fixture: longHistory("bounds", "repo", 2100),
  launched: (browser) =>
    browser.context.on("request", (r) => {
      const name = new URL(r.url()).pathname.match(/^\/ipc\/(get_repo_stats|get_file_ownership|get_file_history)$/)?.[1];
      if (name) asked.push({ name, args: JSON.parse(r.postData() || "{}") });
    }),
  viewport: { width: 1000, height: 600 },
  ready: "graph-scroll",
  timeout: TIMEOUT,
});

test("statistics and ownership say they read the newest commits, and more… reads the whole history", async () => {
  const all = Number(g("rev-list", "--count", "HEAD"));
  assert.ok(all > 2000);
  await page.getByRole("button", { name: "Repository statistics" }).click();
  const panel = page.getByTestId("repo-stats");
  await panel.waitFor({ timeout: TIMEOUT });
  const bound = panel.getByTestId("stats-bound");
  assert.match(await bound.innerText(), /newest 2,000 commits/);
  assert.match(await panel.innerText(), /2,000\s*Newest commits/i);
  await screenshots("stats-bounded");
  await bound.getByRole("button", { name: "more…" }).click();
  await panel.getByText(`${all.toLocaleString("en-US")}`, { exact: true }).waitFor({ timeout: TIMEOUT });
  assert.equal(await panel.getByTestId("stats-bound").count(), 0, "the whole history was read");
  assert.match(await panel.innerText(), /Commits/);
  assert.deepEqual(
    asked.filter((a) => a.name === "get_repo_stats").map((a) => a.args.maxCommits),
    [2000, 10000],
  );

  await page.getByRole("button", { name: "File ownership" }).click();
  const owners = page.getByTestId("file-ownership");
  await owners.waitFor({ timeout: TIMEOUT });
  assert.match(await owners.getByTestId("stats-bound").innerText(), /newest 1,000 commits/);
  await owners.getByRole("button", { name: "more…" }).click();
  await owners.getByTestId("stats-bound").waitFor({ state: "detached", timeout: TIMEOUT });
  // every non-merge commit analysed, as git counts them
  const nonMerges = g("rev-list", "--count", "--no-merges", "HEAD");
  assert.match(await owners.innerText(), new RegExp(`${nonMerges}\\s*Commits analysed`, "i"));
  await page.getByRole("button", { name: "Close panel" }).click();
  await page.getByTestId("graph-scroll").waitFor({ timeout: TIMEOUT });
});

test("a file's history says it shows the first 100 commits, and more… lists the next ones", async () => {
  await page.locator("[data-row]").filter({ hasText: "commit 2099" }).first().click();
  const item = page.getByRole("list", { name: "Changed files" }).getByRole("listitem").filter({ hasText: "f.txt" });
  await item.click({ button: "right", timeout: TIMEOUT });
  await page.getByTestId("file-menu").getByRole("menuitem", { name: /Ver historial/ }).click();
  const view = page.getByTestId("file-history-view");
  await view.getByTestId("history-bound").waitFor({ timeout: TIMEOUT });
  assert.match(await view.getByTestId("history-bound").innerText(), /first 100 commits/);
  const log = g("log", "--format=%H", "--", "f.txt").split("\n");
  let shown = await page.getByTestId("history-entry").evaluateAll((els) => els.map((e) => e.dataset.oid));
  assert.deepEqual(shown, log.slice(0, 100));
  await screenshots("file-history-bounded");
  await view.getByRole("button", { name: "more…" }).click();
  await page.getByTestId("history-entry").nth(199).waitFor({ timeout: TIMEOUT });
  shown = await page.getByTestId("history-entry").evaluateAll((els) => els.map((e) => e.dataset.oid));
  assert.deepEqual(shown, log.slice(0, 200));
  assert.match(await view.getByTestId("history-bound").innerText(), /first 200 commits/);
  assert.deepEqual(
    asked.filter((a) => a.name === "get_file_history").map((a) => a.args.maxCommits),
    [100, 200],
  );
  await page.keyboard.press("Escape");
  await view.waitFor({ state: "detached", timeout: TIMEOUT });
});

test("the cross-repository search says it read the newest 1,000 commits of each repository", async () => {
  await page.getByRole("navigation", { name: "Tools" }).getByRole("button", { name: "Search" }).click();
  const view = page.getByTestId("global-search");
  await view.getByLabel("Search all repositories").fill("commit 1");
  const bound = view.getByTestId("search-bound");
  await bound.waitFor({ timeout: TIMEOUT });
  assert.match(await bound.innerText(), /newest 1,000 commits of each repository · first 50 matches/);
  await screenshots("search-bounded");
  // the oldest commit is past the walk: git has it, the search does not
  await view.getByLabel("Search all repositories").fill("commit 0");
  await view.getByTestId("count-commits").filter({ hasText: /^0$/ }).waitFor({ timeout: TIMEOUT });
  assert.ok(g("log", "--format=%s", "--grep=^commit 0$").includes("commit 0"));
  await page.keyboard.press("Escape");
});
