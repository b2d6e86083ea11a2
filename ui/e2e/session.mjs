// The program one browser-test file drives: the real server in a home of its own, a browser, one
// page on it with a profile made and, when the file has a fixture, that repository open. A file
// calls `useSession` once at its top; the server, browser, page, env and repo below are made
// before its first test and closed after its last. Every test file runs in a node process of its
// own, so these bindings are that file's own.
import { before, after } from "node:test";
import { mkdirSync } from "node:fs";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { startServer, launchBrowser, openRepoPage, git, tempDir, shootSizes, buildRepo, submitFolderPrompt, setProfileWorkspace, storeFile } from "./harness.mjs";
import { makeLongHistory } from "./bigRepo.mjs";

// Where the files' screenshots go.
export const shots = join(dirname(fileURLToPath(import.meta.url)), ".artifacts");

export let server;
export let browser;
export let page;
export let env;
export let repo;
// buildRepo's answer for the repository made from `spec`: { dir, git, ids, commits }.
export let built;

// git in the session's repository, its output trimmed.
export const g = (...args) => git(repo, args, env).trim();

// The program's SQLite store in the session's home.
export const store = () => storeFile(env);

// A folder `name` in a new temporary folder of the file's own (`sarovel-<prefix>-...`), for a
// fixture to make its repository in.
export const freshFolder = (prefix, name = "repo") => join(tempDir(`sarovel-${prefix}-`), name);

// A fixture (as useSession takes it) of a linear history of `commits` commits, made fast.
export const longHistory = (prefix, name, commits) => (env) => {
  const dir = freshFolder(prefix, name);
  makeLongHistory(dir, env, commits);
  return dir;
};

// The page at both screenshot sizes, as `<name>-<width>x<height>.png`.
export const screenshots = (name, options) => shootSizes(page, (w, h) => join(shots, `${name}-${w}x${h}.png`), options);

// options:
//   home: the server's home, or a function run first (it may start the file's fakes) answering
//     it; with neither, or a function answering nothing, a fresh one. Removed at the end even
//     when the server never started.
//   spec: buildRepo's description of the repository to open (or a function answering it, when
//     it needs what the file starts first), made in `freshFolder(prefix, name)`
//   fixture(env): instead of `spec`, makes the repository to open and answers its folder (with
//     neither, nothing is opened)
//   prepare(): runs once the repository is made, before the browser starts
//   launched(browser): runs once the browser is up, before the page opens
//   viewport, profile, ready, timeout, beforeOpen: as openRepoPage takes them
//   opened(page): the file's own first steps on the opened page
//   close(): what the file started besides, stopped after the program
let given;

export function useSession({ home, prefix = "session", name, spec, fixture, prepare, launched, viewport = { width: 1440, height: 900 }, profile, ready, timeout = 30000, beforeOpen, opened, close } = {}) {
  before(async () => {
    given = typeof home === "function" ? await home() : home;
    server = await startServer(given);
    env = server.home.env;
    mkdirSync(shots, { recursive: true });
    if (spec) {
      built = buildRepo(freshFolder(prefix, name), typeof spec === "function" ? spec() : spec, env);
      repo = built.dir;
    } else if (fixture) repo = await fixture(env);
    if (prepare) await prepare();
    browser = await launchBrowser();
    if (launched) await launched(browser);
    page = await openRepoPage(browser, server, repo ?? null, { viewport, profile, ready, timeout, beforeOpen });
    if (opened) await opened(page);
  });
  after(async () => {
    await browser?.close();
    await server?.stop();
    given?.cleanup();
    if (close) await close();
  });
}

// ---- page steps shared by the files ----------------------------------------------------------

// The rail's button of a tool.
export const railButton = (page, name, exact) => page.getByRole("navigation", { name: "Tools" }).getByRole("button", exact ? { name, exact } : { name });

// Shows every tool on the rail, opens the tool `name` and waits for its `view`.
export async function openHiddenTool(page, name, view, { timeout = 30000 } = {}) {
  await showAllTools(page, { timeout });
  await railButton(page, name).click();
  await view.waitFor({ timeout });
}

// Shows every tool on the rail (some are hidden until the user asks for them) and waits for the
// reloaded graph.
export async function showAllTools(page, { timeout = 30000 } = {}) {
  await page.locator("[data-row]").first().waitFor({ timeout });
  await page.evaluate(() => localStorage.setItem("sarovel_hidden_tools", "[]"));
  await page.reload();
  await page.locator("[data-row]").first().waitFor({ timeout });
}

// Opens a tool afresh (closing it first when it is open), so that its panel reads the profile's
// accounts again.
export async function openToolAfresh(page, name, exact) {
  const button = railButton(page, name, exact);
  if ((await button.getAttribute("aria-pressed")) === "true") await button.click();
  await button.click();
}

// Adds the repository at `folder` to the open ones from the tab bar, and waits for its graph to
// show the commit `message`.
export async function addRepository(page, folder, message, { timeout = 30000 } = {}) {
  await page.getByRole("button", { name: "Add repository" }).click();
  await page.getByRole("button", { name: "Open local folder" }).click();
  await submitFolderPrompt(page, folder);
  await page.locator("[data-row]").filter({ hasText: message }).first().waitFor({ timeout });
}

// With no repository open: makes `workspace` the profile's default folder and reloads the page,
// so that what reads it at start reads it.
export async function useWorkspace(page, workspace, { timeout = 30000 } = {}) {
  const empty = page.getByRole("heading", { name: "No repository open" });
  await empty.waitFor({ timeout });
  await setProfileWorkspace(page, workspace);
  await page.reload();
  await empty.waitFor({ timeout });
}
