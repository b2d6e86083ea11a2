// Writes that a killed server left half-done, against the real binary: a first server is killed
// (kill -9) in the middle of a checkout or a cherry-pick, then the page on a second server of
// the same home offers the way out — finish the checkout or go back, redo the pick or skip it —
// and git says what came of it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, utimesSync } from "node:fs";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { binary, startServer, launchBrowser, git, buildRepo, tempDir, tempHome, waitUntil, shootSizes, openFromWelcome } from "./harness.mjs";

const TIMEOUT = 30000;
const shots = join(import.meta.dirname, ".artifacts");

// A server of `home` that stops at the kill point `point`, sent `command` on the repository, and
// killed there as the process would be.
async function killDuring(home, repo, point, command, args) {
  const child = spawn(binary, ["--serve", "--port", "0"], {
    env: { PATH: process.env.PATH, DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS ?? "", ...home.env, SAROVEL_KILL_POINT: point },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  const exited = new Promise((resolve) => child.on("exit", resolve));
  const url = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).on("line", (line) => {
      const m = line.match(/(http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+)/);
      if (m) resolve(m[1]);
    });
    child.on("exit", (code) => reject(new Error(`sarovel exited with ${code}: ${stderr}`)));
  });
  const origin = new URL(url).origin;
  const launch = await fetch(url);
  const html = await launch.text();
  const secret = html.match(/<meta name="sarovel-session" content="([0-9a-f]+)"/)[1];
  const cookie = (launch.headers.get("set-cookie") ?? "").split(";")[0];
  const call = (name, body) =>
    fetch(`${origin}/ipc/${name}`, {
      method: "POST",
      headers: { "Content-Type": "application/json", Origin: origin, "X-Sarovel-Session": secret, Cookie: cookie },
      body: JSON.stringify(body),
    });
  const row = await (await call("open_repo", { path: repo })).json();
  call(command, { repoId: row.id, ...args }).catch(() => {});
  await waitUntil(() => stderr.includes(`kill point ${point}`), `kill point ${point}`, { timeout: TIMEOUT });
  child.kill("SIGKILL");
  await exited;
}

const shoot = (page, name) => shootSizes(page, (w, h) => join(shots, `${name}-${w}x${h}.png`));

// Forty numbered files, each with its own line.
const forty = (content) => Object.fromEntries(Array.from({ length: 40 }, (_, i) => [`f${String(i).padStart(2, "0")}.txt`, content(i)]));

async function openInPage(home, repo) {
  const server = await startServer(home);
  const browser = await launchBrowser();
  const page = await browser.context.newPage();
  await page.setViewportSize({ width: 1000, height: 600 });
  await openFromWelcome(page, server, repo, { timeout: TIMEOUT });
  await page.getByRole("navigation", { name: "Tools" }).getByRole("button", { name: "Commit" }).click();
  return {
    page,
    async close() {
      await browser.close();
      await server.stop();
    },
  };
}

test("a checkout killed part-way is named in the page and finished, or undone, from there", async () => {
  mkdirSync(shots, { recursive: true });
  for (const action of ["finish", "back"]) {
    const home = tempHome();
    const repo = join(tempDir("sarovel-interrupted-"), "repo");
    const g = (...args) => git(repo, args, home.env);
    const { ids } = buildRepo(repo, {
      commits: [
        { id: "main", files: { ...forty((i) => `main ${i}\n`), "mine.txt": "mine\n" }, message: "main" },
        { id: "wide", branch: "wide", files: forty((i) => `wide ${i}\n`), message: "wide" },
      ],
      head: "main",
      changes: { "mine.txt": "my edit\n" },
    }, home.env);
    const { wide, main } = ids;

    await killDuring(home, repo, "checkout", "checkout_branch", { branchName: "wide" });
    assert.equal(g("symbolic-ref", "HEAD").trim(), "refs/heads/main");
    assert.ok(g("status", "--porcelain").split("\n").filter(Boolean).length > 1, "files of wide were written");

    const { page, close } = await openInPage(home, repo);
    try {
      const banner = page.getByRole("region", { name: "Interrupted checkout" });
      await banner.waitFor({ timeout: TIMEOUT });
      const text = await banner.innerText();
      assert.match(text, /Checkout of wide interrupted/);
      assert.match(text, /from main to wide stopped while it wrote the files \(40 files differ\)/);
      if (action === "finish") await shoot(page, "interrupted-checkout");

      await banner.getByRole("button", { name: action === "finish" ? "Finish checkout" : "Go back to main" }).click();
      await banner.waitFor({ state: "detached", timeout: TIMEOUT });
      await waitUntil(() => g("status", "--porcelain") === " M mine.txt\n", "only the user's own edit left", {
        timeout: TIMEOUT,
        detail: () => g("status", "--porcelain"),
      });
      assert.equal(g("symbolic-ref", "HEAD").trim(), action === "finish" ? "refs/heads/wide" : "refs/heads/main");
      assert.equal(g("rev-parse", "HEAD").trim(), action === "finish" ? wide : main);
      assert.equal(g("fsck", "--no-progress").trim(), "");
      assert.ok(!existsSync(join(repo, ".git", "sarovel-checkout")));
    } finally {
      await close();
      home.cleanup();
    }
  }
});

test("a cherry-pick killed before its change reached the index offers redo and skip, not an empty commit", async () => {
  mkdirSync(shots, { recursive: true });
  for (const choice of ["Redo Cherry-pick", "Skip Cherry-pick"]) {
    const home = tempHome();
    const repo = join(tempDir("sarovel-interrupted-"), "repo");
    const g = (...args) => git(repo, args, home.env);
    const { ids } = buildRepo(repo, {
      // The killed server has no profile yet: the pick takes the repository's own identity.
      config: { "user.name": "Sarovel Test", "user.email": "test@example.com" },
      commits: [
        { files: forty((i) => `base ${i}\n`), message: "base" },
        { id: "picked", branch: "other", files: forty((i) => `other ${i}\n`), message: "edit every file" },
        { id: "before", branch: "main", files: { "main.txt": "main\n" }, message: "main moves on" },
      ],
    }, home.env);
    const { picked, before } = ids;

    await killDuring(home, repo, "cherry-pick", "cherry_pick", { commitOid: picked });
    const lock = join(repo, ".git", "index.lock");
    assert.ok(existsSync(lock) && existsSync(join(repo, ".git", "CHERRY_PICK_HEAD")));
    // As time passes after the kill: the lock the dead process left is ten minutes old.
    const then = new Date(Date.now() - 10 * 60 * 1000);
    utimesSync(lock, then, then);

    const { page, close } = await openInPage(home, repo);
    try {
      const panel = page.getByTestId("staging-panel");
      const choiceArea = panel.getByTestId("pick-redo-choice");
      await choiceArea.waitFor({ timeout: TIMEOUT });
      assert.match(await choiceArea.innerText(), /change is not in the index/);
      assert.equal(await panel.getByRole("button", { name: "Continue Cherry-pick" }).count(), 0);
      if (choice === "Redo Cherry-pick") await shoot(page, "interrupted-pick");

      // The lock the killed pick left is in the way first; the page offers to remove it.
      await choiceArea.getByRole("button", { name: choice }).click();
      const alert = page.getByRole("alert").filter({ hasText: "index.lock" });
      await alert.waitFor({ timeout: TIMEOUT });
      await alert.getByRole("button", { name: "Remove lock file…" }).click();
      await page.getByRole("dialog", { name: "Remove the index lock?" }).getByRole("button", { name: "No git is running: remove it" }).click();
      await waitUntil(() => !existsSync(lock), "lock removed", { timeout: TIMEOUT });
      await choiceArea.getByRole("button", { name: choice }).click();

      await waitUntil(() => !existsSync(join(repo, ".git", "CHERRY_PICK_HEAD")), "pick ended", { timeout: TIMEOUT, page });
      await waitUntil(() => g("status", "--porcelain") === "", "clean tree", { timeout: TIMEOUT, detail: () => g("status", "--porcelain") });
      if (choice === "Redo Cherry-pick") {
        assert.equal(g("rev-parse", "HEAD~1").trim(), before);
        assert.equal(g("log", "-1", "--format=%s").trim(), "edit every file");
        assert.equal(g("diff", "--name-only", "HEAD~1", "HEAD").trim().split("\n").length, 40);
      } else {
        assert.equal(g("rev-parse", "HEAD").trim(), before);
      }
      assert.equal(g("fsck", "--no-progress").trim(), "");
    } finally {
      await close();
      home.cleanup();
    }
  }
});
