// Browser-test harness: the real `sarovel --serve` in a home of its own, Debian's chromium
// driven by playwright-core, and git repositories made with the `git` command.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, rmSync, mkdirSync, writeFileSync, readFileSync, accessSync, chmodSync, constants } from "node:fs";
import { tmpdir } from "node:os";
import { join, dirname, delimiter } from "node:path";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";
import { transformWithEsbuild } from "vite";

const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = join(here, "..", "..");
export const binary = process.env.SAROVEL_BINARY ?? join(repoRoot, "build", "sarovel");

// Each test file runs in a node process of its own: what it made goes when that process ends.
const madeDirs = [];
process.on("exit", () => {
  for (const dir of madeDirs) {
    try {
      rmSync(dir, { recursive: true, force: true, maxRetries: 2 });
    } catch {
      // a child still writing into it: left for the system's own clean-up
    }
  }
});

export function tempDir(prefix = "sarovel-e2e-") {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  madeDirs.push(dir);
  return dir;
}

// The program's SQLite store in the home whose environment is `env`.
export const storeFile = (env) => join(env.XDG_DATA_HOME, "com.sarovel.dev", "sarovel.db");

// A temporary HOME with XDG folders for the server and for git, as on a fresh machine: no
// ~/.gitconfig and no identity anywhere git looks, so the server commits only as the profile
// says. The global file git is pointed at only names the initial branch.
export function tempHome() {
  const root = tempDir();
  const env = {
    HOME: join(root, "home"),
    XDG_DATA_HOME: join(root, "data"),
    XDG_CONFIG_HOME: join(root, "config"),
    XDG_CACHE_HOME: join(root, "cache"),
    GIT_CONFIG_GLOBAL: join(root, "gitconfig"),
    GIT_CONFIG_NOSYSTEM: "1",
  };
  for (const k of ["HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"]) mkdirSync(env[k], { recursive: true });
  writeFileSync(env.GIT_CONFIG_GLOBAL, "[init]\n\tdefaultBranch = main\n");
  return { root, env, cleanup: () => rmSync(root, { recursive: true, force: true }) };
}

// What the server takes from the test's own environment besides PATH: the session bus of the
// keyring that scripts/with-keyring runs, GnuPG's home, and the loopback overrides of the
// providers' addresses. A test may also set these in `home.env`.
function passedThrough(env) {
  const out = {};
  for (const [k, v] of Object.entries(env)) {
    if (k === "DBUS_SESSION_BUS_ADDRESS" || k === "GNUPGHOME" || /^SAROVEL_[A-Z_]+_BASE_URL$/.test(k)) out[k] = v;
  }
  return out;
}

// Starts the real binary on an ephemeral loopback port; resolves once it prints its address.
export async function startServer(home = tempHome()) {
  const child = spawn(binary, ["--serve", "--port", "0"], {
    env: { PATH: process.env.PATH, ...passedThrough(process.env), ...home.env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (d) => (stderr += d));
  // The launch address, then the launch file that leads to it.
  const [url, launchFile] = await new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    let address = null;
    lines.on("line", (line) => {
      const m = line.match(/(http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+)/);
      if (m) address = m[1];
      const f = line.match(/(file:\/\/\S+)/);
      if (f && address) resolve([address, f[1]]);
    });
    child.on("exit", (code) => reject(new Error(`sarovel exited with ${code}: ${stderr}`)));
  });
  const parsed = new URL(url);
  const stopped = new Promise((resolve) => child.on("exit", resolve));
  const origin = parsed.origin;
  const token = parsed.searchParams.get("token");
  // What the launch left in the first tab: the asset cookie and the session secret.
  let launched = null;
  let session = null;
  return {
    // The launch address: it opens the program once.
    url,
    // The launch file (file://...), readable by this account only, that leads to `url`.
    launchFile,
    origin,
    port: Number(parsed.port),
    token,
    cookieName: `sarovel_page_${parsed.port}`,
    home,
    stderr: () => stderr,
    // The tab's session, once the launch has been exchanged: { secret, cookie }.
    async session() {
      if (!session) {
        if (!launched) throw new Error("the program has not been opened yet");
        const page = await launched;
        const held = () => sessionStorage.getItem("sarovel.session") || document.querySelector('meta[name="sarovel-session"]')?.content;
        const secret = await (await page.waitForFunction(held, null, { timeout: 30000 })).jsonValue();
        const cookie = (await page.context().cookies(origin)).find((c) => c.name === `sarovel_page_${parsed.port}`);
        session = { secret, cookie };
      }
      return session;
    },
    // Opens the program at `path` in `page`. The first call loads the launch address, as a user
    // does; later calls (another browser, or a tab of this one) enter the open session the way its
    // tab holds it: the cookie, and the secret in the tab's session storage.
    async open(page, path = "/") {
      if (!launched) {
        launched = Promise.resolve(page);
        const launch = new URL(url);
        launch.pathname = path;
        const answer = await page.goto(launch.href);
        // Taken while the first tab is surely open; a test that closes it may open others later.
        await this.session().catch(() => {});
        return answer;
      }
      const { secret, cookie } = await this.session();
      await page.context().addCookies([{ name: cookie.name, value: cookie.value, url: origin, httpOnly: true, sameSite: "Strict" }]);
      await page.addInitScript(
        ([own, value]) => {
          if (location.origin === own && !sessionStorage.getItem("sarovel.session")) sessionStorage.setItem("sarovel.session", value);
        },
        [origin, secret],
      );
      return page.goto(origin + path);
    },
    async stop() {
      if (child.exitCode === null) child.kill("SIGTERM");
      await stopped;
      home.cleanup();
    },
  };
}

function findOnPath(name) {
  for (const dir of (process.env.PATH ?? "").split(delimiter)) {
    const candidate = join(dir, name);
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {
      // not here
    }
  }
  throw new Error(`${name} is not on PATH (scripts/setup --tests installs it)`);
}

// Debian's chromium with a new, empty profile; nothing reaches outside hosts.
export async function launchBrowser(options = {}) {
  const profile = tempDir("sarovel-chromium-");
  const isRoot = typeof process.getuid === "function" && process.getuid() === 0;
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: findOnPath("chromium"),
    headless: true,
    chromiumSandbox: !isRoot,
    args: [
      "--headless",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
    viewport: { width: 480, height: 320 },
    ...options,
  });
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// The page's client module, compiled as a script that defines `window.SarovelIpc`, so tests can
// run the real module in a page of the real server.
let clientScript = null;
export async function clientModuleScript() {
  if (!clientScript) {
    const source = readFileSync(join(here, "..", "src", "core", "ipc.ts"), "utf8");
    const out = await transformWithEsbuild(source, "ipc.ts", { format: "iife", globalName: "SarovelIpc", target: "es2021" });
    clientScript = out.code;
  }
  return clientScript;
}

// Polls `check` until it gives a truthy value and answers that value. On time-out the error names
// `what` (text, or a function giving it), what the page's alerts say when a page is given, and
// `detail()` when given, so a failure shows why the page never got there.
export async function waitUntil(check, what = "condition", { timeout = 30000, page, detail, interval = 100 } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) {
      const name = typeof what === "function" ? await what() : what;
      const alerts = page ? await page.locator("[role=alert]").allInnerTexts().catch(() => []) : [];
      const extra = detail ? ` (${await detail()})` : "";
      throw new Error(`${name} not met in time${alerts.length ? ` (page says: ${alerts.join(" | ")})` : ""}${extra}`);
    }
    await new Promise((r) => setTimeout(r, interval));
  }
}

// Waits for a form field to hold `expected` and fails naming the value it held last. A dialog shows
// before the defaults it reads (the branches, the current one) are in, so a default read the moment
// the dialog opens can still be empty.
export async function valueComes(field, expected, what = `the value ${expected}`, { timeout = 30000, page } = {}) {
  let last;
  await waitUntil(async () => (last = await field.inputValue()) === expected, what, {
    timeout,
    page,
    detail: () => `it holds ${JSON.stringify(last)}`,
  });
}

// Screenshots of the page at the two window sizes every view is looked at in; `pathFor(width,
// height)` names each file, and `settle` gives the layout a moment after each resize. The viewport
// is put back as it was, so the steps after it see the page they saw before.
export async function shootSizes(page, pathFor, { settle = 0 } = {}) {
  const before = page.viewportSize();
  for (const [width, height] of [
    [1000, 600],
    [1440, 900],
  ]) {
    await page.setViewportSize({ width, height });
    if (settle) await page.waitForTimeout(settle);
    await page.screenshot({ path: pathFor(width, height) });
  }
  if (before) await page.setViewportSize(before);
}

// A new page of `browser` at `viewport` on the server's interface, with a profile made (`profile`
// are createProfile's options) and, when `repo` is given, that folder open; with `ready`, the
// element of that test id is waited for before the page is handed back. `beforeOpen(page)` runs
// on the new page before the program is loaded into it (to watch its requests, say).
export async function openRepoPage(browser, server, repo, { viewport, profile = {}, ready, timeout = 30000, beforeOpen } = {}) {
  const page = await browser.context.newPage();
  if (beforeOpen) await beforeOpen(page);
  await page.setViewportSize(viewport);
  await server.open(page);
  await createProfile(page, { timeout, ...profile });
  if (repo) await openLocalFolder(page, repo, { timeout });
  if (ready) await page.getByTestId(ready).waitFor({ timeout });
  return page;
}

// Runs a back-end command from the page as the interface does, loading the client module into the
// page first when the page has not.
export async function invokeIn(page, name, args = {}) {
  if (!(await page.evaluate(() => Boolean(window.SarovelIpc)))) await page.evaluate(await clientModuleScript());
  return page.evaluate(([n, a]) => window.SarovelIpc.invoke(n, a), [name, args]);
}

// Makes `workspace` the default folder of the page's (only) profile, as the profiles dialog does.
export async function setProfileWorkspace(page, workspace) {
  const [profile] = await invokeIn(page, "get_profiles");
  await invokeIn(page, "update_profile", { id: profile.id, input: { name: profile.name, git_name: profile.git_name, git_email: profile.git_email, workspace_path: workspace } });
}

// Sets some of the git settings the way the settings page does: the stored ones, with `changes`.
export async function changeGitConfig(page, changes) {
  const config = await invokeIn(page, "get_git_config");
  await invokeIn(page, "set_git_config", { config: { ...config, ...changes } });
}

// An xdg-open first on the PATH of `home` that writes the addresses it is given, one a line, to
// the file it answers: the last call's alone, written whole so that a reader never sees half of
// it, or with `append` every call's after the ones before.
export function recordOpener(home, { append = false } = {}) {
  const bin = join(home.root, "bin");
  const log = join(home.root, "opened.log");
  mkdirSync(bin, { recursive: true });
  const each = `for a in "$@"; do printf '%s\\n' "$a"; done`;
  writeFileSync(join(bin, "xdg-open"), append ? `#!/bin/sh\n${each} >> '${log}'\n` : `#!/bin/sh\n${each} > '${log}.tmp'\nmv '${log}.tmp' '${log}'\n`);
  chmodSync(join(bin, "xdg-open"), 0o755);
  home.env.PATH = `${bin}:${process.env.PATH}`;
  return log;
}

// ---- git ---------------------------------------------------------------------------------

// The author of the fixtures' own commits, given only to the test's git runs (the server never
// sees it); the profile that createProfile makes by default has the same name and e-mail.
export const fixtureIdentity = {
  GIT_AUTHOR_NAME: "Sarovel Test",
  GIT_AUTHOR_EMAIL: "test@example.com",
  GIT_COMMITTER_NAME: "Sarovel Test",
  GIT_COMMITTER_EMAIL: "test@example.com",
};

export function git(cwd, args, env) {
  return execFileSync("git", args, { cwd, env: { PATH: process.env.PATH, ...fixtureIdentity, ...env, LC_ALL: "C" }, encoding: "utf8" });
}

// A file's text as it is now, or null while it is not there (as while git has it removed for
// rewriting).
export function readIfThere(path) {
  try {
    return readFileSync(path, "utf8");
  } catch {
    return null;
  }
}

// The stash's entries, or null for the moment while the last one is being dropped: git can then
// find the stash's log without its reference and refuse to list. Polls use this and wait for the
// end state.
export function stashList(cwd, env, ...args) {
  try {
    return git(cwd, ["stash", "list", ...args], env).trim();
  } catch {
    return null;
  }
}

// A repository with one commit per entry of `commits` (each a map of path to content).
export function makeRepo(dir, env, commits = [{ "README.md": "hello\n" }]) {
  return buildRepo(dir, { commits: commits.map((files) => ({ files })) }, env).dir;
}

import { buildRepo } from "./fixture.mjs";
export { buildRepo, addCommit, writeFiles, numbered } from "./fixture.mjs";

// ---- page steps ----------------------------------------------------------------------------

// Creates a profile from the welcome screen's button (which may take `timeout` to appear).
export async function createProfile(page, { name = "Work", user = "Sarovel Test", email = "test@example.com", timeout } = {}) {
  await page.getByRole("button", { name: "Create profile" }).click(timeout ? { timeout } : {});
  const dialog = page.getByRole("dialog", { name: "Profiles" });
  await dialog.getByLabel("Profile name").fill(name);
  await dialog.getByLabel("Git user name").fill(user);
  await dialog.getByLabel("Git e-mail").fill(email);
  await dialog.getByRole("button", { name: "Create profile" }).click();
}

// The loopback server has no native folder dialog: the page asks for the path in a prompt (of
// `title`). Answers the prompt, for a caller to wait for it to close.
export async function submitFolderPrompt(page, path, title = "Open local folder") {
  const prompt = page.getByRole("dialog", { name: title });
  await prompt.getByLabel("Folder path").fill(path);
  await prompt.getByRole("button", { name: "Open" }).click();
  return prompt;
}

// Opens the program in `page` as a user first meets it: the welcome screen, a profile made there,
// then the folder `repo` opened.
export async function openFromWelcome(page, server, repo, { timeout = 30000 } = {}) {
  await server.open(page);
  await page.getByRole("heading", { name: "Welcome to Sarovel" }).waitFor({ timeout });
  await createProfile(page);
  await openLocalFolder(page, repo);
}

// Opens a folder through the welcome screen's "Open local folder" button.
export async function openLocalFolder(page, path, { timeout } = {}) {
  await page.getByRole("button", { name: "Open local folder" }).click(timeout ? { timeout } : {});
  await submitFolderPrompt(page, path);
}
