// The Snapshots tool against the real binary: snapshots taken in the page and on the settings'
// timer, restored one file and whole, deleted and cleared, each checked with git and on disk.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync, statSync, chmodSync, rmSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { git, tempDir, makeRepo, shootSizes, invokeIn } from "./harness.mjs";
import { useSession, page, repo, env, shots, openHiddenTool } from "./session.mjs";

const TIMEOUT = 30000;

const g = (...args) => git(repo, args, env);
const view = () => page.getByTestId("snapshots");
const detail = () => page.getByTestId("snapshot-detail");
const items = () => view().locator("[data-snapshot]");
const rail = () => page.getByRole("navigation", { name: "Tools" });

const shoot = (name) => shootSizes(page, (w) => join(shots, `${name}-${w}.png`));

const invoke = (name, args) => invokeIn(page, name, args);

async function openTool() {
  await rail().getByRole("button", { name: "Snapshots" }).click();
  await view().waitFor({ timeout: TIMEOUT });
}

useSession({
  fixture: () => makeRepo(join(tempDir("sarovel-snapshots-"), "snaps"), env, [{ "a.txt": "one\n", "b.txt": "bee\n", "run.sh": "#!/bin/sh\n" }]),
  viewport: { width: 1440, height: 900 },
  timeout: TIMEOUT,
  opened: () => openHiddenTool(page, "Snapshots", view(), { timeout: TIMEOUT }),
});

test("a snapshot taken in the page restores one file, then all of it", async () => {
  await view().getByText("No snapshots yet").waitFor({ timeout: TIMEOUT });
  writeFileSync(join(repo, "a.txt"), "one\nchanged\n");
  writeFileSync(join(repo, "run.sh"), "#!/bin/sh\necho hi\n");
  chmodSync(join(repo, "run.sh"), 0o755);
  await view().getByRole("button", { name: "Take snapshot" }).click();
  await items().first().waitFor({ timeout: TIMEOUT });
  assert.match(await items().first().innerText(), /2 files on main/);
  await shoot("snapshots-timeline");

  g("checkout", "--", ".");
  chmodSync(join(repo, "run.sh"), 0o644);
  await items().first().click();
  await detail().waitFor();
  await detail().locator('[data-file="run.sh"]').getByRole("button", { name: "Restore" }).click();
  const dialog = page.getByRole("dialog", { name: "Restore" });
  await dialog.waitFor();
  assert.match(await dialog.innerText(), /run\.sh/);
  await shoot("snapshots-restore");
  await dialog.getByRole("button", { name: "Restore" }).click();
  await dialog.waitFor({ state: "detached" });
  for (let i = 0; i < 50 && readFileSync(join(repo, "run.sh"), "utf8") !== "#!/bin/sh\necho hi\n"; i++) await new Promise((r) => setTimeout(r, 100));
  assert.equal(readFileSync(join(repo, "run.sh"), "utf8"), "#!/bin/sh\necho hi\n");
  assert.ok(statSync(join(repo, "run.sh")).mode & 0o100, "the executable bit comes back");
  assert.equal(readFileSync(join(repo, "a.txt"), "utf8"), "one\n", "only the one file was restored");

  g("checkout", "--", ".");
  await detail().getByRole("button", { name: "Restore all" }).click();
  await dialog.getByRole("button", { name: "Restore" }).click();
  for (let i = 0; i < 50 && !g("diff", "HEAD").includes("+changed"); i++) await new Promise((r) => setTimeout(r, 100));
  const oid = (await invoke("get_snapshots", { repoId: (await invoke("get_all_repositories"))[0].id, limit: null }))[0].stash_oid;
  assert.equal(g("diff", "HEAD"), g("diff", `${oid}^1`, oid));
  await detail().getByTitle("Back to timeline").click();
});

test("deleting one snapshot, then clearing all after a question", async () => {
  writeFileSync(join(repo, "b.txt"), "bee two\n");
  await view().getByRole("button", { name: "Take snapshot" }).click();
  await items().nth(1).waitFor({ timeout: TIMEOUT });
  const first = await items().first().getAttribute("data-snapshot");
  await items().first().getByTitle("Delete snapshot").click();
  await view().locator(`[data-snapshot="${first}"]`).waitFor({ state: "detached", timeout: TIMEOUT });
  assert.equal(await items().count(), 1);

  await view().getByRole("button", { name: "Clear all" }).click();
  const dialog = page.getByRole("dialog", { name: "Delete all snapshots" });
  assert.match(await dialog.innerText(), /Delete 1 snapshot of/);
  await dialog.getByRole("button", { name: "Delete all" }).click();
  await view().getByText("No snapshots yet").waitFor({ timeout: TIMEOUT });
  const repoId = (await invoke("get_all_repositories"))[0].id;
  assert.deepEqual(await invoke("get_snapshots", { repoId, limit: null }), []);
});

test("the branch side bar shows the snapshots as a section that reads them when opened", async () => {
  writeFileSync(join(repo, "a.txt"), "one, in a section\n");
  const asked = [];
  const onRequest = (r) => r.url().includes("/ipc/get_snapshots") && asked.push(r.url());
  page.on("request", onRequest);
  await rail().getByRole("button", { name: "Branches", exact: true }).click();
  const section = page.getByTestId("snapshots-section");
  await section.waitFor({ timeout: TIMEOUT });
  assert.equal(await section.getByRole("button", { name: /Snapshots/ }).getAttribute("aria-expanded"), "false");
  assert.equal(asked.length, 0, "a closed section reads nothing");
  await section.getByRole("button", { name: /Snapshots/ }).click();
  await section.getByText("No snapshots yet").waitFor({ timeout: TIMEOUT });
  assert.equal(await section.getByTestId("snapshots-badge").innerText(), "0");
  await section.getByRole("button", { name: "Take snapshot" }).click();
  await section.locator("[data-snapshot]").first().waitFor({ timeout: TIMEOUT });
  await section.getByTestId("snapshots-badge").filter({ hasText: /^1$/ }).waitFor({ timeout: TIMEOUT });
  page.off("request", onRequest);
  const repoId = (await invoke("get_all_repositories"))[0].id;
  const [snap] = await invoke("get_snapshots", { repoId, limit: null });
  // the snapshot is a stash commit git can read, holding the changed file
  assert.equal(g("cat-file", "-t", snap.stash_oid).trim(), "commit");
  assert.equal(g("show", `${snap.stash_oid}:a.txt`), "one, in a section\n");
  await shootSizes(page, (w) => join(shots, `snapshots-section-${w}.png`));
  await section.locator("[data-snapshot]").first().getByTitle("Delete snapshot").click();
  await section.getByText("No snapshots yet").waitFor({ timeout: TIMEOUT });
  await page.keyboard.press("Escape");
  await section.waitFor({ state: "detached", timeout: TIMEOUT });
});

test("with timed snapshots on, rows appear unasked", async () => {
  const config = await invoke("get_git_config");
  await invoke("set_git_config", { config: { ...config, snapshots_enabled: true, snapshot_interval_seconds: 2 } });
  await page.reload();
  await page.locator("[data-row]").first().waitFor({ timeout: TIMEOUT });
  if ((await view().count()) === 0) await openTool();
  writeFileSync(join(repo, "b.txt"), "bee timed\n");
  await items().first().waitFor({ timeout: TIMEOUT });
  assert.match(await items().first().innerText(), /on main/);
  await invoke("set_git_config", { config: { ...config, snapshots_enabled: false } });
});

test("a snapshot that is not taken says why: nothing but new files, or git's refusal", async () => {
  await invoke("set_git_config", { config: { ...(await invoke("get_git_config")), snapshots_enabled: false } });
  await page.reload();
  await openHiddenTool(page, "Snapshots", view(), { timeout: TIMEOUT });
  const repoId = (await invoke("get_all_repositories"))[0].id;
  const before = (await invoke("get_snapshots", { repoId, limit: null })).length;
  g("checkout", "--", ".");
  writeFileSync(join(repo, "brand-new.txt"), "not tracked\n");
  // git itself keeps nothing of a work tree whose only change is a new file
  assert.equal(g("stash", "create").trim(), "");
  await view().getByRole("button", { name: "Take snapshot" }).click();
  const note = view().getByTestId("snapshot-not-taken");
  await note.waitFor({ timeout: TIMEOUT });
  assert.match(await note.innerText(), /Nothing to keep: no tracked file has changed\. New files are not kept until git tracks them\./);
  assert.equal((await invoke("get_snapshots", { repoId, limit: null })).length, before);
  await shoot("snapshots-nothing-kept");

  // A submodule whose work tree is gone is taken as git takes it: the snapshot answers.
  writeFileSync(join(repo, "a.txt"), "one\nchanged again\n");
  const sub = makeRepo(join(tempDir("sarovel-snapshots-sub-"), "sub"), env, [{ "lib.c": "int lib;\n" }]);
  g("-c", "protocol.file.allow=always", "submodule", "add", "-q", sub, "gone");
  g("commit", "-q", "-m", "add gone");
  const start = g("rev-parse", "HEAD").trim();
  rmSync(join(repo, "gone"), { recursive: true, force: true });
  const taken = await invoke("create_snapshot", { repoId });
  assert.ok(taken && taken.stash_oid, JSON.stringify(taken));
  assert.equal(g("rev-parse", `${taken.stash_oid}^{tree}`), g("rev-parse", `${g("stash", "create").trim()}^{tree}`));

  // One whose .git names no repository stops git, and the snapshot is refused: the page says why.
  mkdirSync(join(repo, "gone"));
  writeFileSync(join(repo, "gone", ".git"), "gitdir: ../.git/modules/missing\n");
  assert.throws(() => g("stash", "create"), /not a git repository/);
  let answer = null;
  try {
    await invoke("create_snapshot", { repoId });
  } catch (e) {
    answer = String(e.message ?? e);
  }
  assert.ok(answer, "the snapshot is refused");
  await view().getByRole("button", { name: "Take snapshot" }).click();
  await note.filter({ hasText: /The snapshot could not be taken: / }).waitFor({ timeout: TIMEOUT });
  assert.ok((await note.innerText()).includes("gone"), await note.innerText());
  await shoot("snapshots-refused");
  rmSync(join(repo, "gone"), { recursive: true, force: true });
  g("reset", "-q", "--hard", `${start}~1`);
  rmSync(join(repo, ".git", "modules"), { recursive: true, force: true });
  g("checkout", "--", ".");
  rmSync(join(repo, "brand-new.txt"));
});
