// Cloning from the page: a local bare repository by file:// URL, plainly and shallow, into the
// profile's default folder or a typed one; the cloning panel's states are recorded as the page
// draws them, and every result is checked with git and the store.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync, existsSync, readdirSync } from "node:fs";
import { randomBytes } from "node:crypto";
import { join } from "node:path";
import { git, buildRepo, tempDir, waitUntil, invokeIn, submitFolderPrompt } from "./harness.mjs";
import { useSession, page, env, shots, useWorkspace } from "./session.mjs";

const TIMEOUT = 60000;

let source;
let workspace;

const until = (check, what, timeout = TIMEOUT) => waitUntil(check, what, { timeout });

const ipc = (name, args) => invokeIn(page, name, args);

// A bare repository of some MB of incompressible blobs over three commits, so the clone reports
// its stages and percent on the way.
function buildSource() {
  const base = tempDir("sarovel-clone-src-");
  source = join(base, "project.git");
  const rounds = [0, 1, 2].map((i) => ({ files: { [`blob-${i}.bin`]: randomBytes(3 * 1024 * 1024), "README.md": `round ${i}\n` }, message: `round ${i}` }));
  buildRepo(join(base, "work"), { commits: rounds, remotes: [{ name: "origin", bare: true, path: source }] }, env);
}

const dialog = () => page.getByRole("dialog", { name: "Clone Repository" });
const log = (dir) => git(dir, ["log", "--format=%H %s"], env);

async function openByShortcut() {
  await page.keyboard.press("Control+n");
  await dialog().waitFor({ timeout: TIMEOUT });
}

// Records every state of the cloning panel the page draws, and whether the dialog went away
// before the clone finished.
async function recordStates() {
  await page.evaluate(() => {
    const states = [];
    window.__cloneStates = states;
    const seen = () => {
      const panel = document.querySelector('[data-testid="clone-progress"]');
      const dialogNow = document.querySelector('[role="dialog"][aria-label="Clone Repository"]');
      const s = panel ? `${panel.getAttribute("data-stage")} ${panel.querySelector('[data-testid="clone-percent"]')?.textContent}` : dialogNow ? "form" : "closed";
      if (states[states.length - 1] !== s) states.push(s);
    };
    new MutationObserver(seen).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  });
}

useSession({
  prepare: async () => {
    buildSource();
    workspace = tempDir("sarovel-workspace-");
  },
  viewport: { width: 1440, height: 900 },
  timeout: TIMEOUT,
  opened: () => useWorkspace(page, workspace, { timeout: TIMEOUT }),
});

test("the welcome button opens the dialog and Escape closes it", async () => {
  await page.getByRole("button", { name: "Clone repository" }).click();
  await dialog().waitFor({ timeout: TIMEOUT });
  assert.equal(await dialog().getByLabel("Target folder").inputValue(), workspace);
  assert.ok(await dialog().getByRole("button", { name: "Clone", exact: true }).isDisabled(), "nothing to clone yet");
  await page.keyboard.press("Escape");
  await dialog().waitFor({ state: "detached" });
});

test("a clone by URL into the default folder shows its progress and opens as a tab", async () => {
  await openByShortcut();
  await dialog().getByLabel("Repository URL").fill(`file://${source}`);
  await recordStates();
  await dialog().getByRole("button", { name: "Clone", exact: true }).click();
  const panel = page.getByTestId("clone-progress");
  await panel.waitFor({ timeout: TIMEOUT }).catch(() => {});
  // the receiving stage, when it is still on screen, is the picture worth keeping
  await page.locator('[data-testid="clone-progress"][data-stage="downloading"]').waitFor({ timeout: 3000 }).catch(() => {});
  // neither Escape nor a click outside closes the dialog while it clones
  await page.keyboard.press("Escape");
  await page.mouse.click(5, 5);
  await page.screenshot({ path: join(shots, "clone-progress-1440x900.png") });
  await dialog().waitFor({ state: "detached", timeout: TIMEOUT });

  const states = await page.evaluate(() => window.__cloneStates);
  const closedAt = states.indexOf("closed");
  assert.ok(closedAt > 0, `the dialog closed: ${states.join(" → ")}`);
  assert.match(states[closedAt - 1], /^completed 100%$/, `it closed only after the clone: ${states.join(" → ")}`);
  assert.ok(
    states.some((s) => /^downloading (\d+)%$/.test(s) && Number(/(\d+)%/.exec(s)[1]) > 0),
    `a stage and a percent were shown: ${states.join(" → ")}`,
  );

  const target = join(workspace, "project");
  assert.ok(existsSync(join(target, ".git")), "cloned into <workspace>/project");
  assert.equal(log(target), log(source));
  const repos = await ipc("get_all_repositories");
  const row = repos.find((r) => r.path === target);
  assert.ok(row, "the store holds the clone");
  // the page's current collection is the profile's default one: the clone is filed there
  const current = await ipc("get_or_create_default_collection", { profileId: row.profile_id });
  const filed = await ipc("get_repositories_by_collection", { collectionId: current.id });
  assert.ok(filed.some((r) => r.id === row.id), "the clone joins the current collection");
  await page.getByRole("tablist", { name: "Repositories" }).getByRole("tab", { name: /project/ }).first().waitFor({ timeout: TIMEOUT });
});

test("both tab-bar menus open the dialog, and Escape leaves the open tool", async () => {
  await page.getByRole("navigation", { name: "Tools" }).getByRole("button", { name: "Commit" }).click();
  const tool = page.getByRole("complementary", { name: "Commit" });
  await tool.waitFor({ timeout: TIMEOUT });
  for (const opener of ["Add repository", "Repositories"]) {
    await page.getByRole("button", { name: opener, exact: true }).click();
    await page.getByRole("menu").getByRole("button", { name: "Clone repository..." }).click();
    await dialog().waitFor({ timeout: TIMEOUT });
    await page.keyboard.press("Escape");
    await dialog().waitFor({ state: "detached" });
    assert.ok(await tool.isVisible(), `${opener}: the tool panel stays`);
  }
});

test("a shallow clone of depth 0 is a clone of depth 1", async () => {
  const holder = tempDir("sarovel-shallow-");
  const target = join(holder, "project");
  await openByShortcut();
  await dialog().getByLabel("Repository URL").fill(`file://${source}`);
  // Browse asks for the folder in the typed-path prompt where there is no native dialog
  await dialog().getByRole("button", { name: "Browse" }).click();
  const prompt = await submitFolderPrompt(page, holder, "Choose the folder to clone into");
  await prompt.waitFor({ state: "detached" });
  // the chosen folder holds the clone
  assert.equal(await dialog().getByLabel("Target folder").inputValue(), holder);
  assert.equal(await dialog().getByTestId("clone-target").innerText(), `Clones into ${target}`);
  await dialog().getByRole("button", { name: /Advanced options/ }).click();
  await dialog().getByLabel("Shallow clone").check();
  await dialog().getByLabel("Depth").fill("0");
  await dialog().getByLabel("Depth").blur();
  assert.equal(await dialog().getByLabel("Depth").inputValue(), "1");
  for (const [w, h] of [[1000, 600], [1440, 900]]) {
    await page.setViewportSize({ width: w, height: h });
    await page.screenshot({ path: join(shots, `clone-dialog-${w}x${h}.png`) });
  }
  await dialog().getByRole("button", { name: "Clone", exact: true }).click();
  await dialog().waitFor({ state: "detached", timeout: TIMEOUT });
  assert.equal(git(target, ["rev-list", "--count", "HEAD"], env).trim(), "1");
  assert.equal(git(target, ["rev-parse", "HEAD"], env), git(source, ["rev-parse", "HEAD"], env));
});

test("a bad URL or a target that holds files shows the error and keeps the form", async () => {
  const full = tempDir("sarovel-full-");
  mkdirSync(join(full, "project"));
  writeFileSync(join(full, "project", "keep.txt"), "mine\n");
  const cases = [
    ["a URL with no repository", `file://${join(tempDir(), "nothing.git")}`, join(tempDir("sarovel-bad-"), "x"), /./],
    ["a folder that holds files", `file://${source}`, full, /already contains files/],
  ];
  await openByShortcut();
  for (const [what, url, folder, detail] of cases) {
    await dialog().getByLabel("Repository URL").fill(url);
    await dialog().getByLabel("Target folder").fill(folder);
    await dialog().getByRole("button", { name: "Clone", exact: true }).click();
    const alert = dialog().getByRole("alert");
    await alert.waitFor({ timeout: TIMEOUT });
    const text = await alert.innerText();
    assert.match(text, /Could not clone the repository/, what);
    assert.match(text, detail, what);
    assert.equal(await dialog().getByLabel("Repository URL").inputValue(), url, `${what}: the form stays`);
  }
  assert.deepEqual(readdirSync(join(full, "project")), ["keep.txt"], "nothing of the user's is touched");
  await page.keyboard.press("Escape");
  await dialog().waitFor({ state: "detached" });
});

test("the folder field holds the clone: a typed folder gets the repository's folder, as the profile's does", async () => {
  const holder = tempDir("sarovel-typed-");
  await openByShortcut();
  await dialog().getByLabel("Repository URL").fill(`file://${source}`);
  assert.equal(await dialog().getByTestId("clone-target").innerText(), `Clones into ${join(workspace, "project")}`, "the profile's folder");
  await dialog().getByLabel("Target folder").fill(`${holder}/`);
  assert.equal(await dialog().getByTestId("clone-target").innerText(), `Clones into ${join(holder, "project")}`, "a typed folder");
  for (const [w, h] of [[1000, 600], [1440, 900]]) {
    await page.setViewportSize({ width: w, height: h });
    await page.screenshot({ path: join(shots, `clone-typed-folder-${w}x${h}.png`) });
  }
  await dialog().getByRole("button", { name: "Clone", exact: true }).click();
  await dialog().waitFor({ state: "detached", timeout: TIMEOUT });
  assert.deepEqual(readdirSync(holder), ["project"], "the typed folder holds the clone's folder and nothing else");
  assert.equal(log(join(holder, "project")), log(source));
  const repos = await ipc("get_all_repositories");
  assert.ok(repos.some((r) => r.path === join(holder, "project")), "the store holds the clone where git has it");
});
