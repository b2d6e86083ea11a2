// Folders dropped on the window and the notifications panel, against the real binary: dropped
// repositories open as tabs, a dropped plain folder is offered for initialisation (checked with
// git), and the header's bell lists what the page reported.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { git, tempDir, makeRepo, waitUntil, shootSizes, invokeIn } from "./harness.mjs";
import { useSession, page, env, shots } from "./session.mjs";

const TIMEOUT = 30000;
let work;

const until = (check, what) => waitUntil(check, what, { timeout: TIMEOUT, page });

async function drop(paths) {
  const list = paths.map((p) => pathToFileURL(p).href).join("\r\n");
  await page.evaluate((uriList) => {
    const dt = new DataTransfer();
    dt.setData("text/uri-list", uriList);
    for (const type of ["dragenter", "dragover", "drop"]) window.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, list);
}

useSession({
  fixture: () => {
    work = tempDir("sarovel-drop-");
    return makeRepo(join(work, "first"), env);
  },
  viewport: { width: 1000, height: 600 },
  ready: "graph-scroll",
  timeout: TIMEOUT,
});

test("dropped folders: repositories open as tabs, a plain folder is offered for initialisation", async () => {
  const two = makeRepo(join(work, "two space"), env);
  const plain = join(work, "plain");
  mkdirSync(plain);
  const three = makeRepo(join(work, "three"), env);
  // the zone shows while something is dragged over the window
  await page.evaluate(() => {
    const dt = new DataTransfer();
    dt.setData("text/uri-list", "file:///tmp");
    window.dispatchEvent(new DragEvent("dragenter", { dataTransfer: dt, bubbles: true }));
  });
  await page.getByTestId("drop-zone").waitFor({ timeout: TIMEOUT });
  await shootSizes(page, (w, h) => join(shots, `drop-zone-${w}x${h}.png`));
  await drop([two, plain, three]);
  const results = page.getByRole("dialog", { name: "Dropped folders" });
  await results.waitFor({ timeout: TIMEOUT });
  await until(async () => {
    const paths = (await invokeIn(page, "get_repositories")).map((r) => r.path).sort();
    return paths.includes(two) && paths.includes(three);
  }, "both repositories stored");
  const tabs = page.getByRole("tab");
  await tabs.filter({ hasText: "two space" }).waitFor({ timeout: TIMEOUT });
  await tabs.filter({ hasText: "three" }).waitFor({ timeout: TIMEOUT });
  const row = results.locator(`[data-path="${plain}"]`);
  assert.match(await row.innerText(), /Not a Git repository/);
  assert.equal(await results.locator("[data-path]").count(), 1, "only the plain folder is listed");
  await shootSizes(page, (w, h) => join(shots, `drop-results-${w}x${h}.png`));
  await row.getByRole("button", { name: "Initialize" }).click();
  await until(() => {
    try {
      return git(plain, ["rev-parse", "--git-dir"], env).trim() === ".git";
    } catch {
      return false;
    }
  }, "the folder initialised");
  await tabs.filter({ hasText: "plain" }).waitFor({ timeout: TIMEOUT });
  // nothing left to act on: the list goes
  await results.waitFor({ state: "detached", timeout: TIMEOUT });
});

test("dropped paths keep their own reasons: a missing folder is not offered initialisation, a bare repository opens", async () => {
  const missing = join(work, "not-there");
  const plain = join(work, "plain-two");
  mkdirSync(plain);
  const seed = makeRepo(join(work, "seed"), env);
  const bare = join(work, "server.git");
  git(work, ["clone", "-q", "--bare", seed, bare], env);
  await drop([missing, plain, bare]);
  const results = page.getByRole("dialog", { name: "Dropped folders" });
  await results.waitFor({ timeout: TIMEOUT });
  await page.getByRole("tab").filter({ hasText: "server.git" }).waitFor({ timeout: TIMEOUT });
  const gone = results.locator(`[data-path="${missing}"]`);
  await gone.waitFor({ timeout: TIMEOUT });
  assert.match(await gone.innerText(), /There is no folder at/);
  assert.equal(await gone.getByRole("button", { name: "Initialize" }).count(), 0);
  const row = results.locator(`[data-path="${plain}"]`);
  assert.match(await row.innerText(), /Not a Git repository/);
  assert.equal(await row.getByRole("button", { name: "Initialize" }).count(), 1);
  assert.equal(await results.locator("[data-path]").count(), 2, "the bare repository is not listed");
  await shootSizes(page, (w, h) => join(shots, `drop-reasons-${w}x${h}.png`));
  // the bare repository holds no work tree of ours
  assert.equal(git(bare, ["rev-parse", "--is-bare-repository"], env).trim(), "true");
  await results.getByRole("button", { name: "Close" }).click();
});

test("the bell counts unread notifications and its panel lists, marks and clears them", async () => {
  const repoId = (await invokeIn(page, "get_repositories")).find((r) => r.path.endsWith("/three")).id;
  await page.getByRole("tab").filter({ hasText: "three" }).click();
  git(join(work, "three"), ["remote", "add", "gone", join(work, "missing.git")], env);
  for (let i = 0; i < 2; i++) {
    await page.getByRole("banner").getByRole("button", { name: "Fetch", exact: true }).click();
    await page.getByRole("menu", { name: "Fetch from" }).getByRole("menuitem").filter({ hasText: "gone" }).click();
    await page.getByTestId("unread-count").filter({ hasText: String(i + 1) }).waitFor({ timeout: TIMEOUT });
  }
  const bell = page.getByRole("button", { name: /^Notifications/ });
  assert.ok(repoId);
  await bell.click();
  const panel = page.getByTestId("notifications-panel");
  await panel.waitFor();
  const items = panel.getByTestId("notification");
  assert.match(await items.first().innerText(), /Fetch failed/);
  await shootSizes(page, (w, h) => join(shots, `notifications-${w}x${h}.png`));
  await panel.getByRole("button", { name: "Mark all read" }).click();
  await page.getByTestId("unread-count").waitFor({ state: "detached" });
  assert.equal(await items.first().getAttribute("data-read"), "true");
  const before = await items.count();
  await items.first().getByRole("button", { name: "Remove notification" }).click();
  await until(async () => (await items.count()) === before - 1, "one removed");
  await panel.getByRole("button", { name: "Clear all" }).click();
  await panel.getByText("No notifications").waitFor();
  await page.keyboard.press("Escape");
});
