// Blame keeps to the diff's bound: a file past 50,000 lines is shown as too large to blame, with
// no rows, and a binary file is refused with the reason, each as git's own rules judge them.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { startServer, launchBrowser, git, buildRepo, tempDir, repoRoot, shootSizes, openRepoPage } from "./harness.mjs";

const TIMEOUT = 30000;
const shots = join(repoRoot, "ui", "e2e", ".artifacts");
let server;
let browser;
let page;
let repo;
let env;

const g = (...args) => git(repo, args, env).trim();

before(async () => {
  server = await startServer();
  env = server.home.env;
  repo = join(tempDir("sarovel-blame-bounds-"), "repo");
  mkdirSync(shots, { recursive: true });
  const files = {
    "huge.txt": Array.from({ length: 50001 }, (_, i) => `row ${i + 1}`).join("\n") + "\n",
    "image.bin": Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x00, 0x00, 0x0d, 0x0a]),
    "small.txt": "one\ntwo\n",
  };
  buildRepo(repo, { commits: [{ files, message: "bounded files" }] }, env);
  browser = await launchBrowser();
  page = await openRepoPage(browser, server, repo, { viewport: { width: 1000, height: 600 }, ready: "graph-scroll", timeout: TIMEOUT });
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

async function blameFromMenu(file) {
  await page.locator("[data-row]").filter({ hasText: "bounded files" }).first().click();
  const item = page.getByRole("list", { name: "Changed files" }).getByRole("listitem").filter({ hasText: file });
  await item.waitFor({ timeout: TIMEOUT });
  await item.click({ button: "right" });
  const menu = page.getByTestId("file-menu");
  await menu.waitFor({ timeout: TIMEOUT });
  await menu.getByRole("menuitem", { name: /Ver blame/ }).click();
}

test("a file past the bound is too large to blame: the view says so and shows no rows", async () => {
  // git counts the lines past the bound
  assert.equal(g("show", "HEAD:huge.txt").split("\n").length, 50001);
  await blameFromMenu("huge.txt");
  const notice = page.getByTestId("blame-too-large");
  await notice.waitFor({ timeout: TIMEOUT });
  assert.match(await notice.innerText(), /too large to blame/);
  assert.equal(await page.getByTestId("blame-row").count(), 0);
  assert.doesNotMatch(await page.getByTestId("blame-view").innerText(), /lines \|/);
  await shootSizes(page, (w, h) => join(shots, `blame-too-large-${w}x${h}.png`));
  await page.keyboard.press("Escape");
  await page.getByTestId("blame-view").waitFor({ state: "detached", timeout: TIMEOUT });
});

test("a binary file is refused with the reason; a text file still blames", async () => {
  // git's own rule calls it binary
  assert.match(g("diff", "--numstat", "4b825dc642cb6eb9a060e54bf8d69288fbee4904", "HEAD", "--", "image.bin"), /^-\t-\t/);
  await blameFromMenu("image.bin");
  await page.getByText(/Binary file: blame shows the lines of text files only/).first().waitFor({ timeout: TIMEOUT });
  assert.equal(await page.getByTestId("blame-row").count(), 0);
  const unavailable = page.getByTestId("file-view-unavailable");
  await unavailable.waitFor({ timeout: TIMEOUT });
  assert.match(await unavailable.innerText(), /The blame of image\.bin could not be shown/);
  await shootSizes(page, (w, h) => join(shots, `blame-binary-${w}x${h}.png`));
  await unavailable.getByRole("button", { name: "Close" }).click();
  await blameFromMenu("small.txt");
  await page.getByTestId("blame-view").filter({ hasText: "2 lines" }).waitFor({ timeout: TIMEOUT });
});
