// The repository overview against the real binary: cards for three open repositories, a card's
// statistics checked against git's counts, and a bulk fetch of a selection from local bare
// remotes that fetches exactly the selected ones (checked with git) and names the one whose
// remote is gone.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { git, tempDir, submitFolderPrompt, buildRepo } from "./harness.mjs";
import { useSession, page, env, shots, addRepository } from "./session.mjs";

const TIMEOUT = 30000;
let base;
const repos = {};
const remotes = {};

function pushElsewhere(name, message) {
  const files = { [`${message}.txt`]: `${message}\n` };
  const writer = buildRepo(join(base, `writer-${name}-${message}`), { clone: remotes[name], commits: [{ files, message }] }, env);
  writer.git("push", "-q", "origin", "HEAD:main");
  return writer.commits[0];
}
const tracking = (name) => git(repos[name], ["rev-parse", "refs/remotes/origin/main"], env).trim();
// alpha's history: four authors over about ten weeks, with quiet weeks between.
const DAY = 86400;
const WEEK = 7 * DAY;
const ALPHA_HISTORY = [
  ["Ann Lee", 70],
  ["Bob Roe", 66],
  ["Ann Lee", 52],
  ["Cy Poe", 40],
  ["Ann Lee", 39],
  ["Bob Roe", 30],
  ["Dee Kay", 20],
  ["Ann Lee", 10],
  ["Cy Poe", 9],
  ["Bob Roe", 3],
  ["Ann Lee", 1],
];
const daysAgo = (days) => `@${Math.floor(Date.now() / 1000) - days * DAY} +0000`;
const alphaHistory = () =>
  ALPHA_HISTORY.map(([name, days], i) => ({
    author: { name, email: `${name.split(" ")[0].toLowerCase()}@example.com` },
    date: daysAgo(days),
    files: { "history.txt": `change ${i + 1}\n` },
    message: `change ${i + 1}`,
  }));
const card = (name) => page.locator(`[data-testid="repo-card"][data-repo="${name}"]`);

useSession({
  fixture: () => {
    base = tempDir("sarovel-dashboard-");
    for (const name of ["alpha", "beta", "gamma"]) {
      // alpha's first commit is older than the history that follows it
      const first = { files: { "README.md": `${name}\n` }, ...(name === "alpha" ? { date: daysAgo(75) } : {}) };
      remotes[name] = join(base, `${name}.git`);
      buildRepo(join(base, `seed-${name}`), {
        commits: [first, ...(name === "alpha" ? alphaHistory() : [])],
        remotes: [{ name: "origin", bare: true, path: remotes[name] }],
      }, env);
      repos[name] = join(base, name);
      buildRepo(repos[name], { clone: remotes[name] }, env);
    }
    writeFileSync(join(repos.beta, "wip.txt"), "wip\n");
    return repos.alpha;
  },
  viewport: { width: 1000, height: 600 },
  ready: "graph-scroll",
  timeout: TIMEOUT,
  opened: async () => {
    for (const name of ["beta", "gamma"]) await addRepository(page, repos[name], "commit 1", { timeout: TIMEOUT });
  },
});

test("cards show each repository's state", async () => {
  await page.getByRole("navigation", { name: "Tools" }).getByRole("button", { name: "Dashboard" }).click();
  await page.getByTestId("repo-overview").waitFor({ timeout: TIMEOUT });
  await card("beta").filter({ hasText: "1 change" }).waitFor({ timeout: TIMEOUT });
  assert.equal(await card("beta").getAttribute("data-status"), "uncommitted");
  assert.equal(await card("alpha").getAttribute("data-status"), "clean");
  assert.match(await card("alpha").innerText(), /main/);
  assert.match(await page.getByTestId("overview-summary").innerText(), /2 clean · 1 with changes/);
  await page.screenshot({ path: join(shots, "dashboard-1000.png") });
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.screenshot({ path: join(shots, "dashboard-1440.png") });
  await page.setViewportSize({ width: 1000, height: 600 });
});

test("a card's statistics show git's counts, the weekly sparkline and the three first authors", async () => {
  const toggle = card("alpha").getByRole("button", { name: "Statistics", exact: true });
  await toggle.click();
  const stats = card("alpha").getByTestId("card-stats");
  await stats.waitFor({ timeout: TIMEOUT });
  const total = Number(git(repos.alpha, ["rev-list", "--count", "HEAD"], env).trim());
  assert.equal(await stats.getByTestId("card-stat-commits").innerText(), total.toLocaleString("en-US"));
  const shortlog = git(repos.alpha, ["shortlog", "-sne", "HEAD"], env)
    .trim()
    .split("\n")
    .map((l) => {
      const [, count, name] = l.match(/^\s*(\d+)\t(.*) </);
      return { name, count: Number(count) };
    });
  assert.equal(Number(await stats.getByTestId("card-stat-authors").innerText()), shortlog.length);
  const times = git(repos.alpha, ["log", "--format=%ct", "HEAD"], env).trim().split("\n").map(Number);
  const now = Date.now() / 1000;
  assert.equal(await stats.getByTestId("card-stat-age").innerText(), `${Math.floor((now - Math.min(...times)) / (30 * DAY))}mo`);
  // the last 12 weeks up to the newest commit's, each week as git's commits of that week
  const weekOf = (t) => Math.floor(t / WEEK);
  const newest = weekOf(Math.max(...times));
  const oldest = Math.max(weekOf(Math.min(...times)), newest - 11);
  const expected = [];
  for (let w = oldest; w <= newest; w++) expected.push(times.filter((t) => weekOf(t) === w).length);
  assert.ok(expected.includes(0), "the fixture has quiet weeks");
  assert.equal(await stats.getByTestId("card-sparkline").getAttribute("data-counts"), expected.join(","));
  const authors = await stats.getByTestId("card-author").evaluateAll((rows) => rows.map((r) => r.innerText.replace(/\s+/g, " ").trim()));
  assert.deepEqual(
    authors,
    shortlog.slice(0, 3).map((a) => `${a.name} ${Math.round((a.count / total) * 100)}%`),
  );
  await page.screenshot({ path: join(shots, "dashboard-stats-1000.png") });
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.screenshot({ path: join(shots, "dashboard-stats-1440.png") });
  await page.setViewportSize({ width: 1000, height: 600 });
  // closing and opening again shows the loaded numbers; the card was not opened as a repository
  await toggle.click();
  await stats.waitFor({ state: "detached", timeout: TIMEOUT });
  await toggle.click();
  await stats.waitFor({ timeout: TIMEOUT });
  await page.getByTestId("repo-overview").waitFor({ timeout: TIMEOUT });
});

test("bulk fetch of a selection fetches only the selected repositories and names the failed one", async () => {
  const before = { alpha: tracking("alpha"), beta: tracking("beta") };
  const newAlpha = pushElsewhere("alpha", "alpha-upstream");
  const newBeta = pushElsewhere("beta", "beta-upstream");
  // gamma's remote disappears: its fetch fails
  rmSync(remotes.gamma, { recursive: true, force: true });
  await card("alpha").getByRole("checkbox").check();
  await card("gamma").getByRole("checkbox").check();
  await page.getByText("2 selected").waitFor({ timeout: TIMEOUT });
  await page.getByRole("toolbar", { name: "All repositories" }).getByRole("button", { name: "Fetch", exact: true }).click();
  const alert = page.getByRole("alert");
  await alert.waitFor({ timeout: TIMEOUT });
  assert.equal((await alert.innerText()).trim(), "Fetch failed for gamma");
  assert.equal(tracking("alpha"), newAlpha, "alpha was fetched");
  assert.notEqual(before.alpha, newAlpha);
  assert.equal(tracking("beta"), before.beta, "beta was not selected");
  assert.notEqual(tracking("beta"), newBeta);
  // the reloaded card shows what git counts
  const behind = git(repos.alpha, ["rev-list", "--count", "main..origin/main"], env).trim();
  await card("alpha").filter({ hasText: `-${behind}` }).waitFor({ timeout: TIMEOUT });
  assert.equal(await card("alpha").getAttribute("data-status"), "behind");
  await page.screenshot({ path: join(shots, "dashboard-bulk-fetch.png") });
});

test("a card opens its repository", async () => {
  await card("gamma").locator('[class*="name"]').click();
  await page.locator('[data-repo-view]').waitFor({ timeout: TIMEOUT });
});

test("a repository without commits shows empty statistics", async () => {
  const empty = join(base, "empty");
  mkdirSync(empty);
  git(empty, ["init", "-q"], env);
  await page.getByRole("button", { name: "Add repository" }).click();
  await page.getByRole("button", { name: "Open local folder" }).click();
  await submitFolderPrompt(page, empty);
  await page.locator("[data-repo-view]").waitFor({ timeout: TIMEOUT });
  await page.getByRole("navigation", { name: "Tools" }).getByRole("button", { name: "Dashboard" }).click();
  await card("empty").filter({ hasText: "No commits" }).waitFor({ timeout: TIMEOUT });
  await card("empty").getByRole("button", { name: "Statistics", exact: true }).click();
  const stats = card("empty").getByTestId("card-stats");
  await stats.waitFor({ timeout: TIMEOUT });
  assert.equal(await stats.getByTestId("card-stat-commits").innerText(), "0");
  assert.equal(await stats.getByTestId("card-stat-authors").innerText(), "0");
  assert.equal(await stats.getByTestId("card-stat-age").innerText(), "-");
  assert.equal(await stats.getByTestId("card-sparkline").count(), 0);
  assert.equal(await stats.getByTestId("card-author").count(), 0);
});
