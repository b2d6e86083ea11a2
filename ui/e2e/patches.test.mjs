// Patches against the real binary: a commit saved as a patch from its menu and applied from the
// toolbar to another repository, where git finds the same commit; a range saved into a folder.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { git, buildRepo, tempDir, waitUntil } from "./harness.mjs";
import { useSession, page, env, shots } from "./session.mjs";

const TIMEOUT = 30000;
let work;
let source;
let target;

const g = (dir, ...args) => git(dir, args, env).trim();

useSession({
  fixture: () => {
    work = tempDir("sarovel-patches-");
    source = join(work, "source");
    target = join(work, "target");
    buildRepo(source, {
      commits: [
        { files: { "a.txt": "1\n2\n" }, message: "base" },
        { files: { "a.txt": "1\ntwo\n" }, message: "change two" },
        { files: { "b.txt": "b\n" }, message: "add b" },
      ],
    }, env);
    buildRepo(target, { clone: source }, env);
    g(target, "reset", "-q", "--hard", "HEAD~2");
    return source;
  },
  viewport: { width: 1000, height: 600 },
  ready: "graph-scroll",
  timeout: TIMEOUT,
});

const row = (message) => page.locator("[data-row]").filter({ hasText: message }).first();

async function answerPrompt(title, path) {
  const prompt = page.getByRole("dialog", { name: title });
  await prompt.waitFor({ timeout: TIMEOUT });
  await prompt.locator("input").fill(path);
  await prompt.getByRole("button", { name: /Open|OK|Choose/ }).click();
}

test("a commit saved as a patch and applied elsewhere is the same commit to git", async () => {
  const patch = join(work, "two.patch");
  await row("change two").click({ button: "right" });
  await page.getByTestId("commit-menu").getByRole("menuitem", { name: "Create patch…" }).click();
  await answerPrompt("Save patch", patch);
  for (let i = 0; i < 100 && !existsSync(patch); i++) await new Promise((r) => setTimeout(r, 100));
  assert.ok(existsSync(patch), "the patch file is written");

  // the other repository, from the tab bar's menu
  await page.getByRole("button", { name: "Add repository" }).click();
  await page.getByRole("button", { name: "Open local folder" }).click();
  await answerPrompt("Open local folder", target);
  await row("base").waitFor({ timeout: TIMEOUT });
  await page.getByRole("button", { name: "Apply patch" }).click();
  await answerPrompt("Apply patch", patch);
  // The source's own tab also has a "change two" row: git's answer in the target is what says the
  // patch has been applied.
  await waitUntil(() => g(target, "log", "-1", "--format=%s") === "change two", "the patch's commit in the target", { page, timeout: TIMEOUT });
  assert.equal(g(target, "log", "-1", "--format=%s%n%an%n%at"), g(source, "log", "-1", "--format=%s%n%an%n%at", "HEAD~1"));
  assert.equal(g(target, "rev-parse", "HEAD^{tree}"), g(source, "rev-parse", "HEAD~1^{tree}"));
  await page.screenshot({ path: join(shots, "patch-applied-1000x600.png") });
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.screenshot({ path: join(shots, "patch-applied-1440x900.png") });
  await page.setViewportSize({ width: 1000, height: 600 });
});

test("the commits after one are saved into a folder, one file each", async () => {
  const dir = join(work, "range");
  await row("base").click({ button: "right" });
  await page.getByTestId("commit-menu").getByRole("menuitem", { name: "Create patches from here…" }).click();
  await answerPrompt("Folder for the patches", dir);
  for (let i = 0; i < 100 && !(existsSync(dir) && readdirSync(dir).length); i++) await new Promise((r) => setTimeout(r, 100));
  assert.deepEqual(readdirSync(dir), ["0001-change-two.patch"]);
});
