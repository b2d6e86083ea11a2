// The Custom Actions tool against the real binary: an action made in the page runs git's own
// arguments in the repository, through its confirmation and its variable prompt, checked with git.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { git, tempDir, makeRepo, shootSizes } from "./harness.mjs";
import { useSession, page, repo, env, shots, openHiddenTool } from "./session.mjs";

const TIMEOUT = 30000;

const view = () => page.getByTestId("custom-actions");
const card = (name) => view().locator(`[data-action="${name}"]`);

const shoot = (name) => shootSizes(page, (w) => join(shots, `${name}-${w}.png`));

async function newAction({ name, command, confirm = false, global = false }) {
  await view().getByRole("button", { name: "New action" }).click();
  const form = page.getByTestId("action-form");
  await form.getByLabel("Name").fill(name);
  await form.getByLabel(/git's arguments/).fill(command);
  if (!global) await form.getByLabel(/Only actions/).check();
  if (confirm) await form.getByLabel("Ask before running").check();
  await form.getByRole("button", { name: "Create" }).click();
  await card(name).waitFor({ timeout: TIMEOUT });
}

useSession({
  fixture: () => makeRepo(join(tempDir("sarovel-actions-"), "actions"), env, [{ "a.txt": "1\n" }, { "a.txt": "2\n" }, { "a.txt": "3\n" }]),
  viewport: { width: 1440, height: 900 },
  timeout: TIMEOUT,
  opened: () => openHiddenTool(page, "Custom Actions", view(), { timeout: TIMEOUT }),
});

test("an action's output is git's", async () => {
  await newAction({ name: "Recent", command: "log --oneline -n 2", global: true });
  await card("Recent").getByRole("button", { name: "Run" }).click();
  const out = page.getByTestId("action-output");
  await out.waitFor({ timeout: TIMEOUT });
  assert.equal((await out.locator("pre").first().innerText()).trim(), git(repo, ["log", "--oneline", "-n", "2"], env).trim());
  await shoot("actions-output");
});

test("confirmation first, then the variable prompt; the value is one argument", async () => {
  await page.getByTestId("action-output").getByTitle("Close output").click();
  await newAction({ name: "Note it", command: "config --local sarovel.${NAME} '${NOTE}'", confirm: true });
  await card("Note it").getByRole("button", { name: "Run" }).click();
  const confirm = page.getByRole("dialog", { name: "Run action" });
  await confirm.waitFor();
  assert.match(await confirm.innerText(), /Run "Note it"\?/);
  await shoot("actions-confirm");
  await confirm.getByRole("button", { name: "Run" }).click();
  const prompt = page.getByRole("dialog", { name: "Run Note it" });
  await prompt.waitFor();
  await prompt.getByLabel("${NAME}").fill("release");
  await prompt.getByLabel("${NOTE}").fill("first one; $(touch pwned)");
  await shoot("actions-prompt");
  await prompt.getByRole("button", { name: "Run" }).click();
  await page.getByTestId("action-output").getByText("Done").waitFor({ timeout: TIMEOUT });
  assert.equal(git(repo, ["config", "--local", "sarovel.release"], env).trim(), "first one; $(touch pwned)");
  assert.equal(existsSync(join(repo, "pwned")), false);

  // a value git would read as an option is refused and nothing runs
  await card("Note it").getByRole("button", { name: "Run" }).click();
  await confirm.getByRole("button", { name: "Run" }).click();
  await prompt.getByLabel("${NAME}").fill("other");
  await prompt.getByLabel("${NOTE}").fill("--unset");
  await prompt.getByLabel("${NOTE}").press("Enter");
  await view().getByText("Unsafe NOTE value (starts with '-')").waitFor({ timeout: TIMEOUT });
  assert.throws(() => git(repo, ["config", "--local", "sarovel.other"], env));
});

test("the filters keep global and repository actions apart; delete removes one", async () => {
  await view().getByRole("button", { name: "Global" }).click();
  await card("Note it").waitFor({ state: "detached" });
  await card("Recent").waitFor();
  await view().getByRole("button", { name: "This repository" }).click();
  await card("Recent").waitFor({ state: "detached" });
  await card("Note it").getByRole("button", { name: "Delete" }).click();
  await card("Note it").waitFor({ state: "detached", timeout: TIMEOUT });
  await view().getByRole("button", { name: "All" }).click();
  await card("Recent").waitFor();
  assert.equal(await card("Note it").count(), 0);
});
