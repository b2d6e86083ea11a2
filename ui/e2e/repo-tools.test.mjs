// The repository tools of the rail on the real binary: .gitignore, "Add to .gitignore" in the
// staging menu, submodules, subtrees, Git LFS with locks (against a fake locking API on
// 127.0.0.1 that records what git-lfs asks) and git-flow. Each step is checked with git.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { appendFileSync, existsSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { git, tempDir, makeRepo, waitUntil, shootSizes, valueComes } from "./harness.mjs";
import { useSession, page, repo, env, g, shots } from "./session.mjs";

const TIMEOUT = 30000;

let lib;
let fake;
const locks = [];
const asked = [];

const ok = (...args) => {
  try {
    git(repo, args, env);
    return true;
  } catch {
    return false;
  }
};

const until = (check, what, timeout = TIMEOUT) => waitUntil(check, what, { timeout, page });

const shoot = (name) => shootSizes(page, (w, h) => join(shots, `${name}-${w}x${h}.png`));

const rail = () => page.getByRole("navigation", { name: "Tools" });
async function openTool(label) {
  const button = rail().getByRole("button", { name: label, exact: true });
  if (!(await button.isVisible().catch(() => false))) {
    await rail().getByRole("button", { name: "More tools" }).click();
    const popover = page.getByRole("dialog", { name: "Visible tools" });
    await popover.locator("label").filter({ hasText: label }).locator("input").check();
    await page.keyboard.press("Escape");
  }
  const pressed = await button.getAttribute("class");
  if (!pressed?.includes("active")) await button.click();
}

// The locking API of git-lfs: list, create, unlock and verify, recording every request.
function startFakeLocks() {
  let next = 0;
  const srv = createServer((req, res) => {
    let body = "";
    req.on("data", (c) => (body += c));
    req.on("end", () => {
      const url = new URL(req.url, "http://127.0.0.1");
      asked.push({ method: req.method, path: url.pathname, query: url.search, body });
      const send = (status, value) => {
        res.writeHead(status, { "Content-Type": "application/vnd.git-lfs+json" });
        res.end(JSON.stringify(value));
      };
      if (req.method === "GET" && url.pathname === "/locks") {
        const path = url.searchParams.get("path");
        return send(200, { locks: locks.filter((l) => !path || l.path === path) });
      }
      if (req.method === "POST" && url.pathname === "/locks") {
        const lock = { id: String(++next), path: JSON.parse(body).path, locked_at: "2026-12-31T12:00:00Z", owner: { name: "Wren" } };
        locks.push(lock);
        return send(201, { lock });
      }
      if (req.method === "POST" && url.pathname === "/locks/verify") return send(200, { ours: locks, theirs: [] });
      const m = /^\/locks\/(\d+)\/unlock$/.exec(url.pathname);
      if (req.method === "POST" && m) {
        const i = locks.findIndex((l) => l.id === m[1]);
        if (i < 0) return send(404, { message: "no such lock" });
        const [lock] = locks.splice(i, 1);
        return send(200, { lock });
      }
      send(404, { message: "not here" });
    });
  });
  return new Promise((resolve) => srv.listen(0, "127.0.0.1", () => resolve(srv)));
}

useSession({
  fixture: async () => {
    // Submodules and subtrees come from local folders: the file transport is allowed in the
    // test's git configuration only.
    appendFileSync(env.GIT_CONFIG_GLOBAL, '[protocol "file"]\n\tallow = always\n');
    const work = tempDir("sarovel-tools-");
    lib = join(work, "lib");
    makeRepo(lib, env, [{ "lib.txt": "one\n" }, { "lib.txt": "two\n" }]);
    const dir = join(work, "tools");
    makeRepo(dir, env, [{ "README.md": "tools\n" }]);
    fake = await startFakeLocks();
    return dir;
  },
  viewport: { width: 1440, height: 900 },
  timeout: TIMEOUT,
  opened: () => page.locator("[data-row]").first().waitFor({ timeout: TIMEOUT }),
  close: () => fake?.close(),
});

test(".gitignore editor: appending a template and saving an edit", async () => {
  await openTool(".gitignore");
  const view = page.getByTestId("gitignore-view");
  await view.waitFor({ timeout: TIMEOUT });
  await view.getByLabel("Template").selectOption("Docker");
  await view.getByRole("button", { name: "Append template" }).click();
  await until(() => existsSync(join(repo, ".gitignore")), ".gitignore written");
  assert.equal(readFileSync(join(repo, ".gitignore"), "utf8"), "\n# === Docker ===\ndocker-compose.override.yml\n.docker/\n");
  const editor = view.getByLabel(".gitignore content");
  await until(async () => (await editor.inputValue()).includes(".docker/"), "the editor shows the template");
  await editor.fill("build/\n*.tmp\n");
  await view.getByRole("button", { name: "Save" }).click();
  await until(() => readFileSync(join(repo, ".gitignore"), "utf8") === "build/\n*.tmp\n", "saved");
  await view.getByText("Saved.").waitFor({ timeout: TIMEOUT });
  await shoot("gitignore");
  g("add", ".gitignore");
  g("commit", "-q", "-m", "ignore rules");
});

test('"Add to .gitignore" ignores exactly the file it was asked for', async () => {
  writeFileSync(join(repo, "a[1] *.log"), "x\n");
  writeFileSync(join(repo, "a1 x.log"), "y\n");
  await openTool("Commit");
  const row = page.getByTestId("staging-panel").locator('[data-side="unstaged"][data-path="a[1] *.log"]');
  await row.waitFor({ timeout: TIMEOUT });
  await row.click({ button: "right" });
  await page.getByRole("menu").getByRole("menuitem", { name: "Add to .gitignore" }).click();
  await until(() => ok("check-ignore", "-q", "--", "a[1] *.log"), "a[1] *.log ignored");
  assert.equal(ok("check-ignore", "-q", "--", "a1 x.log"), false);
  assert.equal(readFileSync(join(repo, ".gitignore"), "utf8"), "build/\n*.tmp\n/a\\[1\\] \\*.log\n");
  rmSync(join(repo, "a[1] *.log"));
  rmSync(join(repo, "a1 x.log"));
  g("add", ".gitignore");
  g("commit", "-q", "-m", "ignore one file");
});

test("submodules: add one, then update it back to the recorded commit", async () => {
  await openTool("Submodules");
  const view = page.getByTestId("submodules-view");
  await view.waitFor({ timeout: TIMEOUT });
  await view.getByText("This repository has no submodules.").waitFor({ timeout: TIMEOUT });
  await view.getByRole("button", { name: "Add", exact: true }).click();
  await view.getByLabel("Repository URL").fill(lib);
  await view.getByLabel("Path").fill("libs/lib");
  await view.getByRole("button", { name: "Add submodule" }).click();
  const card = view.locator('[data-testid="submodule"][data-path="libs/lib"]');
  await card.waitFor({ timeout: TIMEOUT });
  const recorded = git(lib, ["rev-parse", "HEAD"], env).trim();
  assert.match(g("submodule", "status"), new RegExp(`^${recorded} libs/lib`));
  assert.match(readFileSync(join(repo, ".gitmodules"), "utf8"), /path = libs\/lib/);
  g("commit", "-q", "-m", "add lib");

  git(join(repo, "libs/lib"), ["checkout", "-q", "HEAD~1"], env);
  await view.getByRole("button", { name: "Refresh submodules" }).click();
  await until(async () => (await card.getByTestId("submodule-status").innerText()) === "outdated", "shown as outdated");
  await shoot("submodules");
  await card.getByRole("button", { name: "Update" }).click();
  await until(() => git(join(repo, "libs/lib"), ["rev-parse", "HEAD"], env).trim() === recorded, "updated to the recorded commit");
  await until(async () => (await card.getByTestId("submodule-status").innerText()) === "clean", "shown as clean");
});

test("subtrees: add with squash, then split onto a branch", async () => {
  await openTool("Subtrees");
  const view = page.getByTestId("subtrees-view");
  await view.waitFor({ timeout: TIMEOUT });
  await view.getByRole("button", { name: "Add", exact: true }).click();
  await view.getByLabel("Prefix").fill("vendor/lib");
  await view.getByLabel("Repository URL").fill(lib);
  await view.getByLabel("Ref", { exact: true }).fill("main");
  assert.equal(await view.getByTestId("subtree-squash").isChecked(), true);
  await view.getByRole("button", { name: "Add subtree" }).click();
  const card = view.locator('[data-testid="subtree"][data-prefix="vendor/lib"]');
  await until(() => card.isVisible(), "the subtree listed");
  assert.equal(readFileSync(join(repo, "vendor/lib/lib.txt"), "utf8"), "two\n");
  assert.match(g("log", "-1", "--format=%B", "HEAD^2"), /git-subtree-dir: vendor\/lib/);

  await card.getByRole("button", { name: "Split" }).click();
  await card.getByLabel("Branch name (optional)").fill("lib-split");
  await card.getByRole("button", { name: "Split", exact: true }).last().click();
  await view.getByText('Split "vendor/lib"').waitFor({ timeout: TIMEOUT });
  const out = (await view.getByTestId("subtree-output").innerText()).trim();
  assert.equal(out, g("rev-parse", "lib-split"));
  await shoot("subtrees");
});

test("Git LFS: install, track a pattern, lock and unlock a file", async () => {
  await openTool("LFS");
  const view = page.getByTestId("lfs-view");
  await view.waitFor({ timeout: TIMEOUT });
  await view.getByRole("button", { name: "Install LFS" }).click();
  // git config fails while the key is not there yet
  const filter = () => {
    try {
      return git(repo, ["config", "--global", "filter.lfs.clean"], env);
    } catch {
      return "";
    }
  };
  await until(() => /git-lfs/.test(filter()), "LFS filters set");
  await view.getByLabel("Pattern to track").fill("*.bin");
  await view.getByRole("button", { name: "Track" }).click();
  await view.getByTestId("lfs-pattern").filter({ hasText: "*.bin" }).waitFor({ timeout: TIMEOUT });
  assert.equal(g("check-attr", "filter", "--", "x.bin"), "x.bin: filter: lfs");
  writeFileSync(join(repo, "art.bin"), Buffer.from([0, 1, 2, 3, 255]));
  g("add", ".gitattributes", "art.bin");
  g("commit", "-q", "-m", "art");
  g("config", "lfs.url", `http://127.0.0.1:${fake.address().port}`);

  await view.getByLabel("Path to lock").fill("art.bin");
  await view.getByRole("button", { name: "Lock", exact: true }).click();
  const lock = view.locator('[data-testid="lfs-lock"][data-path="art.bin"]');
  await lock.waitFor({ timeout: TIMEOUT });
  await lock.getByText("Wren").waitFor({ timeout: TIMEOUT });
  const created = asked.find((r) => r.method === "POST" && r.path === "/locks");
  assert.equal(JSON.parse(created.body).path, "art.bin");
  await shoot("lfs");

  await lock.getByRole("button", { name: "Unlock", exact: true }).click();
  await lock.waitFor({ state: "detached", timeout: TIMEOUT });
  const unlocked = asked.find((r) => r.method === "POST" && r.path === "/locks/1/unlock");
  assert.ok(unlocked, JSON.stringify(asked));
  assert.equal(JSON.parse(unlocked.body).force ?? false, false);
  assert.equal(locks.length, 0);
});

test("git-flow: init, a feature cycle, and a release finished with a tag message", async () => {
  await openTool("Git Flow");
  const view = page.getByTestId("gitflow-view");
  await view.waitFor({ timeout: TIMEOUT });
  // with a side branch checked out, the production branch proposed is still `main`
  g("checkout", "-q", "-b", "wip");
  await until(async () => (await page.locator("header").innerText()).includes("wip"), "the header on wip");
  await view.getByRole("button", { name: "Initialize" }).click();
  const init = page.getByRole("dialog", { name: "Initialize git-flow" });
  await valueComes(init.getByLabel("Production branch"), "main");
  await init.getByRole("button", { name: "Initialize" }).click();
  await init.waitFor({ state: "detached", timeout: TIMEOUT });
  assert.equal(g("config", "gitflow.branch.master"), "main");
  assert.equal(g("config", "gitflow.branch.develop"), "develop");
  assert.equal(g("rev-parse", "develop"), g("rev-parse", "main"));
  g("checkout", "-q", "main");
  g("branch", "-q", "-D", "wip");
  assert.equal(g("branch", "--show-current"), "main");

  await view.getByRole("button", { name: "Start feature" }).click();
  const start = page.getByRole("dialog", { name: "Start feature" });
  await start.getByLabel("Feature name").fill("login");
  await start.getByRole("button", { name: "Start" }).click();
  await until(() => g("branch", "--show-current") === "feature/login", "on the feature branch");
  writeFileSync(join(repo, "login.txt"), "login\n");
  g("add", "login.txt");
  g("commit", "-q", "-m", "login form");
  await view.getByRole("button", { name: "Finish this feature" }).click();
  const confirm = page.getByRole("dialog", { name: "Finish feature" });
  await confirm.getByText('"login"').waitFor({ timeout: TIMEOUT });
  await confirm.getByRole("button", { name: "Finish" }).click();
  await until(() => g("branch", "--show-current") === "develop", "back on develop");
  // the finish checks develop out before it merges: wait for the merge too
  await until(() => ok("cat-file", "-e", "develop:login.txt"), "feature merged into develop");
  assert.equal(g("show", "develop:login.txt"), "login");
  assert.equal(ok("rev-parse", "--verify", "-q", "feature/login"), false);

  await view.getByRole("button", { name: "Start release" }).click();
  const rel = page.getByRole("dialog", { name: "Start release" });
  await rel.getByLabel("Version").fill("1.0.0");
  await rel.getByRole("button", { name: "Start" }).click();
  await until(() => g("branch", "--show-current") === "release/1.0.0", "on the release branch");
  await view.getByRole("button", { name: "Finish this release" }).click();
  const fin = page.getByRole("dialog", { name: "Finish release" });
  const message = fin.getByLabel("Tag message");
  assert.equal(await message.inputValue(), "Release 1.0.0");
  await message.fill("First public release");
  await shoot("gitflow-finish");
  await fin.getByRole("button", { name: "Finish release" }).click();
  await fin.waitFor({ state: "detached", timeout: TIMEOUT });
  await until(() => ok("rev-parse", "--verify", "-q", "v1.0.0"), "tagged");
  assert.match(g("tag", "-n", "v1.0.0"), /^v1\.0\.0\s+First public release$/);
  assert.equal(g("cat-file", "-t", "v1.0.0"), "tag");
  assert.equal(g("rev-parse", "v1.0.0^{commit}"), g("rev-parse", "main"));
  assert.equal(g("branch", "--show-current"), "develop");
  assert.equal(ok("rev-parse", "--verify", "-q", "release/1.0.0"), false);
  await shoot("gitflow");
});
