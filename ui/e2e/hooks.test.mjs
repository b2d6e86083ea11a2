// The Git Hooks tool against the real binary: a template installed from the page is a hook git
// runs (a shell commit then fails), switching it off lets the commit through, deleting removes it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync, statSync, writeFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { git, tempDir, makeRepo, fixtureIdentity, shootSizes } from "./harness.mjs";
import { useSession, page, repo, env, shots, openHiddenTool } from "./session.mjs";

const TIMEOUT = 30000;

const hooksDir = () => join(repo, ".git", "hooks");
const view = () => page.getByTestId("hooks-view");
const row = (name) => view().locator(`[data-hook="${name}"]`);

// A commit from the shell, as the user makes one beside the program; its exit status and output.
function shellCommit(message) {
  writeFileSync(join(repo, "notes.txt"), `${message}\n`);
  git(repo, ["add", "notes.txt"], env);
  try {
    execFileSync("git", ["commit", "-q", "-m", message], {
      cwd: repo,
      env: { PATH: process.env.PATH, ...fixtureIdentity, ...env, LC_ALL: "C" },
      encoding: "utf8",
      stdio: "pipe",
    });
    return { ok: true, output: "" };
  } catch (e) {
    return { ok: false, output: `${e.stdout}${e.stderr}` };
  }
}

const shoot = (name) => shootSizes(page, (w) => join(shots, `${name}-${w}.png`));

useSession({
  fixture: () => makeRepo(join(tempDir("sarovel-hooks-"), "hooks"), env),
  viewport: { width: 1440, height: 900 },
  timeout: TIMEOUT,
  opened: () => openHiddenTool(page, "Git Hooks", view(), { timeout: TIMEOUT }),
});

test("a template installed from the page is a hook git runs", async () => {
  await view().getByText("No hooks in").waitFor({ timeout: TIMEOUT });
  await view().getByRole("button", { name: "Templates" }).click();
  const list = page.getByTestId("hook-templates");
  await list.locator('[data-template="Conventional commits"]').getByRole("button", { name: "Use" }).click();
  const editor = page.getByTestId("hook-editor");
  await editor.getByLabel("Hook script").waitFor();
  assert.match(await editor.getByLabel("Hook script").inputValue(), /Conventional Commits format/);
  await shoot("hooks-editor");
  await editor.getByRole("button", { name: "Save" }).click();
  await row("commit-msg").waitFor({ timeout: TIMEOUT });
  assert.ok(statSync(join(hooksDir(), "commit-msg")).mode & 0o100, "the hook is executable");
  await shoot("hooks-list");

  const refused = shellCommit("just some words");
  assert.equal(refused.ok, false);
  assert.match(refused.output, /does not follow Conventional Commits/);
  assert.equal(shellCommit("feat: a proper message").ok, true);

  // the template is offered no more while the hook exists
  await view().getByRole("button", { name: "Templates" }).click();
  assert.equal(await list.locator('[data-template="Ticket number prefix"]').getByRole("button", { name: "Use" }).isDisabled(), true);
  await list.getByTitle("Back to the hooks").click();
});

test("switching a hook off lets the commit through; on again stops it", async () => {
  await row("commit-msg").getByTitle("Disable hook").click();
  await row("commit-msg").getByTitle("Enable hook").waitFor({ timeout: TIMEOUT });
  assert.ok(existsSync(join(hooksDir(), "commit-msg.disabled")));
  assert.equal(shellCommit("anything goes").ok, true);
  await row("commit-msg").getByTitle("Enable hook").click();
  await row("commit-msg").getByTitle("Disable hook").waitFor({ timeout: TIMEOUT });
  assert.equal(shellCommit("anything goes again").ok, false);
});

test("a new hook from the picker, edited and saved", async () => {
  await view().getByRole("button", { name: "New hook" }).click();
  await view().getByLabel("Hook to create").selectOption("pre-commit");
  await view().getByRole("button", { name: "Create" }).click();
  const editor = page.getByTestId("hook-editor");
  const area = editor.getByLabel("Hook script");
  await area.fill("   ");
  assert.equal(await editor.getByRole("button", { name: "Save" }).isDisabled(), true, "a blank script cannot be saved");
  await area.fill("#!/bin/sh\necho 'pre-commit says no' >&2\nexit 1\n");
  await editor.getByRole("button", { name: "Save" }).click();
  await row("pre-commit").waitFor({ timeout: TIMEOUT });
  assert.equal(await row("pre-commit").locator("div").filter({ hasText: "echo 'pre-commit says no'" }).count() > 0, true);
  const refused = shellCommit("feat: blocked by pre-commit");
  assert.match(refused.output, /pre-commit says no/);
});

test("deleting asks first and removes the script", async () => {
  await row("pre-commit").getByTitle("Delete hook").click();
  const dialog = page.getByRole("dialog", { name: "Delete hook" });
  await dialog.waitFor();
  await shoot("hooks-delete");
  await dialog.getByRole("button", { name: "Cancel" }).click();
  assert.ok(existsSync(join(hooksDir(), "pre-commit")));
  await row("pre-commit").getByTitle("Delete hook").click();
  await dialog.getByRole("button", { name: "Delete" }).click();
  await row("pre-commit").waitFor({ state: "detached", timeout: TIMEOUT });
  assert.equal(existsSync(join(hooksDir(), "pre-commit")), false);
  assert.equal(shellCommit("feat: no pre-commit left").ok, true);
});
