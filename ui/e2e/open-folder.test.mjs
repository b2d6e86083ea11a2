// The open-folder prompt against the real binary in loopback mode: the path is read the way a
// user means it. A relative path, a typo and a file are refused under the field, which stays
// open; `~` is the home folder; a folder inside a repository opens that repository; an existing
// folder outside every repository is offered for initialisation, and nothing is ever created
// for a path that does not exist.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { startServer, launchBrowser, makeRepo, createProfile } from "./harness.mjs";

const artifacts = join(import.meta.dirname, ".artifacts");
let server;
let browser;
let page;
let home;

const repoTabs = () => page.getByRole("tablist", { name: "Repositories" }).getByRole("tab");
const prompt = () => page.getByRole("dialog", { name: "Open local folder" });

async function startPrompt() {
  const welcome = page.getByRole("button", { name: "Open local folder" });
  if (await welcome.count()) await welcome.first().click();
  else {
    await page.getByRole("button", { name: "Add repository" }).click();
    await page.getByRole("menu").getByRole("button", { name: "Open local folder" }).click();
  }
  await prompt().waitFor();
}

async function submit(path) {
  await prompt().getByLabel("Folder path").fill(path);
  await prompt().getByRole("button", { name: "Open" }).click();
}

before(async () => {
  server = await startServer();
  home = server.home.env.HOME;
  // the fixture's commits carry their own identity, whatever the server's home holds
  const identity = { GIT_AUTHOR_NAME: "Fixture", GIT_AUTHOR_EMAIL: "fixture@example.com", GIT_COMMITTER_NAME: "Fixture", GIT_COMMITTER_EMAIL: "fixture@example.com" };
  makeRepo(join(home, "work", "app"), { ...server.home.env, ...identity }, [{ "README.md": "hello\n", "src/deep/x.txt": "x\n" }]);
  mkdirSync(join(home, "plain"));
  browser = await launchBrowser();
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1000, height: 600 });
  await server.open(page);
  await createProfile(page);
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

test("a relative path, a typo and a file are refused under the field, which keeps the text", async () => {
  await startPrompt();
  const reason = prompt().getByRole("alert");
  const cases = [
    ["work/app", /^"work\/app" is a relative path\. Enter the full path of the folder, starting with \/ or ~\.$/],
    ["~/work/ap", new RegExp(`^There is no folder at ${home}/work/ap\\.$`)],
    ["~/work/app/README.md", new RegExp(`^${home}/work/app/README\\.md is a file, not a folder\\.$`)],
    ["~someone/app", /stands only for your own home folder/],
  ];
  for (const [typed, expected] of cases) {
    await submit(typed);
    await reason.filter({ hasText: expected }).waitFor();
    assert.equal(await prompt().getByLabel("Folder path").inputValue(), typed, "the typed path stays to be mended");
  }
  await submit("~/work/ap");
  await reason.filter({ hasText: "There is no folder" }).waitFor();
  await page.screenshot({ path: join(artifacts, "open-folder-refused-1000x600.png") });
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.screenshot({ path: join(artifacts, "open-folder-refused-1440x900.png") });
  await page.setViewportSize({ width: 1000, height: 600 });
  assert.equal(existsSync(join(home, "work", "ap")), false, "nothing is made for a typo");
  assert.equal(await repoTabs().count(), 0);
  await prompt().getByRole("button", { name: "Cancel" }).click();
  await prompt().waitFor({ state: "detached" });
});

test("a folder inside a repository, written with ~, opens that repository", async () => {
  await startPrompt();
  await submit("~/work/app/src/deep");
  await prompt().waitFor({ state: "detached" });
  await repoTabs().filter({ hasText: "app" }).waitFor();
  await page.locator("[data-row]").filter({ hasText: "commit 1" }).first().waitFor();
  // the same repository from its root is the same tab
  await startPrompt();
  await submit(join(home, "work", "app") + "/");
  await prompt().waitFor({ state: "detached" });
  assert.deepEqual((await repoTabs().allInnerTexts()).map((t) => t.trim()), ["app"]);
});

test("an existing folder outside every repository is offered for initialisation at its full path", async () => {
  await startPrompt();
  await submit("~/plain");
  await prompt().waitFor({ state: "detached" });
  const offer = page.getByRole("dialog", { name: "Initialize repository" });
  await offer.getByText(join(home, "plain"), { exact: true }).waitFor();
  await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished)));
  await page.screenshot({ path: join(artifacts, "open-folder-initialize-1000x600.png") });
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.screenshot({ path: join(artifacts, "open-folder-initialize-1440x900.png") });
  await page.setViewportSize({ width: 1000, height: 600 });
  await offer.getByRole("button", { name: "Initialize repository" }).click();
  await offer.waitFor({ state: "detached" });
  await repoTabs().filter({ hasText: "plain" }).waitFor();
  assert.ok(existsSync(join(home, "plain", ".git", "HEAD")), "the folder itself became the repository");
});
