// The cross-repository search against the real binary: one query over two open repositories,
// checked with git; typing fast sends one search.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { git, buildRepo, tempDir } from "./harness.mjs";
import { useSession, page, env, shots, addRepository } from "./session.mjs";

const TIMEOUT = 30000;
let work;
let two;
const searches = [];

useSession({
  fixture: () => {
    work = tempDir("sarovel-search-");
    const one = buildRepo(join(work, "alpha"), {
      commits: [{ files: { "notes.txt": "the Widget breaks here\n" }, message: "add widget notes" }, { message: "unrelated", allowEmpty: true }],
    }, env).dir;
    two = buildRepo(join(work, "beta"), {
      commits: [{ files: { "a:b.txt": "a widget of beta\n" }, message: "beta widget fix" }],
      branches: { "widget-branch": "HEAD" },
    }, env).dir;
    return one;
  },
  viewport: { width: 1000, height: 600 },
  timeout: TIMEOUT,
  ready: "graph-scroll",
  beforeOpen: (page) =>
    page.on("request", (r) => {
      const name = new URL(r.url()).pathname.match(/^\/ipc\/(search_.+)$/)?.[1];
      if (name) searches.push(name);
    }),
  opened: () => addRepository(page, two, "beta widget fix", { timeout: TIMEOUT }),
});

test("one query searches both repositories; fast typing sends one search", async () => {
  await page.getByRole("navigation", { name: "Tools" }).getByRole("button", { name: "Search" }).click();
  const view = page.getByTestId("global-search");
  await view.waitFor({ timeout: TIMEOUT });
  await view.getByLabel("Search all repositories").pressSequentially("WIDGET", { delay: 40 });
  await page.getByTestId("count-commits").filter({ hasText: "2" }).waitFor({ timeout: TIMEOUT });
  assert.deepEqual(searches.filter((s) => s === "search_commits"), ["search_commits"], searches.join(", "));
  const commits = await page.getByTestId("search-hit").allInnerTexts();
  const expected = [
    ...git(join(work, "alpha"), ["log", "-i", "--grep=widget", "--format=%s"], env).trim().split("\n"),
    ...git(join(work, "beta"), ["log", "-i", "--grep=widget", "--format=%s"], env).trim().split("\n"),
  ];
  for (const m of expected) assert.ok(commits.some((c) => c.includes(m)), `${m} in ${commits}`);
  await page.getByRole("tab", { name: /Files/ }).click();
  const files = await page.getByTestId("search-hit").allInnerTexts();
  assert.ok(files.some((f) => f.includes("notes.txt:1") && f.includes("the Widget breaks here")), files.join(" | "));
  assert.ok(files.some((f) => f.includes("a:b.txt:1")), files.join(" | "));
  await page.getByRole("tab", { name: /Branches/ }).click();
  assert.match((await page.getByTestId("search-hit").allInnerTexts()).join(" "), /widget-branch/);
  await page.screenshot({ path: join(shots, "search-1000x600.png") });
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.screenshot({ path: join(shots, "search-1440x900.png") });
  await page.setViewportSize({ width: 1000, height: 600 });
  await page.keyboard.press("Escape");
  await view.waitFor({ state: "detached", timeout: TIMEOUT });
});
