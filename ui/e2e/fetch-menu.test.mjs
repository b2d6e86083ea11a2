// The header's fetch menu and the remote shortcuts: the menu lists the repository's remotes and
// fetching one brings its new commit into the graph; Ctrl+Shift+F fetches every remote; the
// operation overlay is drawn while a push runs.
import { test } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { randomBytes } from "node:crypto";
import { join } from "node:path";
import { git, buildRepo, addCommit, tempDir, waitUntil } from "./harness.mjs";
import { useSession, page, repo, env, g, shots } from "./session.mjs";

const TIMEOUT = 30000;

let upstream;
let mirror;
let writer;

const until = (check, what, timeout = TIMEOUT) => waitUntil(check, what, { timeout });

const row = (message) => page.locator("[data-row]").filter({ hasText: message }).first();

// someone else's commit on a remote
function commitElsewhere(remote, message) {
  git(writer, ["pull", "-q", remote, "main"], env);
  const id = addCommit(writer, { files: { [`${message}.txt`]: `${message}\n` }, message }, env);
  git(writer, ["push", "-q", remote, "HEAD:main"], env);
  return id;
}

useSession({
  fixture: () => {
    const base = tempDir("sarovel-fetch-");
    upstream = join(base, "upstream.git");
    mirror = join(base, "mirror.git");
    const seed = [{ files: { "README.md": "hello\n" } }];
    buildRepo(join(base, "seed"), { commits: seed, remotes: [{ name: "upstream", bare: true, path: upstream }, { name: "mirror", bare: true, path: mirror }] }, env);
    const dir = join(base, "work");
    buildRepo(dir, { clone: upstream, origin: "upstream", remotes: [{ name: "mirror", url: mirror, fetch: true }] }, env);
    writer = buildRepo(join(base, "writer"), { clone: upstream }, env).dir;
    return dir;
  },
  viewport: { width: 1440, height: 900 },
  timeout: TIMEOUT,
  opened: () => row("commit 1").waitFor({ timeout: TIMEOUT }),
});

test("the fetch menu lists the remotes and fetches the one chosen into the graph", async () => {
  const theirs = commitElsewhere(mirror, "mirror work");
  const upstreamBefore = g("rev-parse", "upstream/main");
  await page.getByRole("banner").getByRole("button", { name: "Fetch" }).click();
  const menu = page.getByRole("menu", { name: "Fetch from" });
  await menu.waitFor();
  // The menu opens at once and lists the remotes when the repository has named them.
  const want = [`mirror ${mirror}`, `upstream ${upstream}`, "Manage remotes"];
  const listed = async () => (await menu.getByRole("menuitem").allInnerTexts()).map((t) => t.replace(/\s+/g, " ").trim());
  await waitUntil(async () => (await listed()).length === want.length, "the remotes in the menu", { page });
  assert.deepEqual(await listed(), want);
  await page.screenshot({ path: join(shots, "fetch-menu-1440x900.png") });
  await menu.getByRole("menuitem").filter({ hasText: "mirror" }).click();
  await until(() => g("rev-parse", "mirror/main") === theirs, "mirror fetched");
  assert.equal(g("rev-parse", "upstream/main"), upstreamBefore, "only the chosen remote");
  await row("mirror work").waitFor({ timeout: TIMEOUT });
});

test("Ctrl+Shift+F fetches every remote", async () => {
  const theirs = commitElsewhere(upstream, "upstream work");
  await page.locator("body").click({ position: { x: 700, y: 600 } });
  await page.keyboard.press("Control+Shift+F");
  await until(() => g("rev-parse", "upstream/main") === theirs, "upstream fetched");
  await row("upstream work").waitFor({ timeout: TIMEOUT });
});

test("the operation overlay is drawn while a push runs", async () => {
  g("merge", "-q", "--ff-only", "upstream/main");
  writeFileSync(join(repo, "big.bin"), randomBytes(6 * 1024 * 1024));
  g("add", "big.bin");
  g("commit", "-q", "-m", "local big");
  await page.getByRole("button", { name: /Refresh/ }).click();
  await row("local big").waitFor({ timeout: TIMEOUT });
  await page.evaluate(() => {
    window.__overlaySeen = [];
    new MutationObserver(() => {
      const o = document.querySelector('[data-testid="operation-overlay"]');
      if (o && !window.__overlaySeen.includes(o.textContent)) window.__overlaySeen.push(o.textContent);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await page.keyboard.press("Control+Shift+U");
  const dialog = page.getByRole("dialog", { name: "Push" });
  const confirm = dialog.getByRole("button", { name: /^Push to / });
  await confirm.waitFor({ timeout: TIMEOUT });
  await confirm.click();
  // the dialog settles on the branch's upstream; whichever remote it names gets the commit
  const head = g("rev-parse", "HEAD");
  await until(() => [upstream, mirror].some((r) => git(repo, ["ls-remote", r, "main"], env).startsWith(head)), "pushed");
  const seen = await page.evaluate(() => window.__overlaySeen);
  assert.ok(seen.length > 0, "the overlay showed");
  assert.match(seen[0], /Push/i);
});

test("fetching a remote names it in the banner; a failed fetch posts a notification", async () => {
  g("remote", "add", "gone", join(tempDir("sarovel-gone-"), "missing.git"));
  await page.evaluate(() => {
    window.__bannerSeen = [];
    new MutationObserver(() => {
      const o = document.querySelector('[data-testid="operation-overlay"]');
      if (o && !window.__bannerSeen.includes(o.textContent)) window.__bannerSeen.push(o.textContent);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
  await page.getByRole("banner").getByRole("button", { name: "Fetch" }).click();
  const menu = page.getByRole("menu", { name: "Fetch from" });
  await menu.getByRole("menuitem").filter({ hasText: "gone" }).click();
  const toast = page.locator(".toast-error").filter({ hasText: "Fetch failed" });
  await toast.waitFor({ timeout: TIMEOUT });
  assert.equal(await page.locator(".toast-error").count(), 1, "one notification for one failure");
  // git's own answer on the same remote is a failure too
  assert.throws(() => g("fetch", "-q", "gone"));
  assert.ok((await page.evaluate(() => window.__bannerSeen)).some((t) => t.includes("Fetching from gone...")));
  await page.setViewportSize({ width: 1000, height: 600 });
  await page.screenshot({ path: join(shots, "fetch-failed-1000x600.png") });
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.screenshot({ path: join(shots, "fetch-failed-1440x900.png") });
  await toast.click();
});
