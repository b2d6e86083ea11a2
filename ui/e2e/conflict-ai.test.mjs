// The conflict editor's assistant buttons against the real binary and the fake provider on
// 127.0.0.1: hidden until the assistant is set up, one block resolved by its suggestion, the rest
// by "resolve all", a failed request leaving its block open, and the applied file checked on disk
// and in git's index.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { git, waitUntil, invokeIn } from "./harness.mjs";
import { startFakeAi } from "./fakeAi.mjs";
import { useSession, page, repo, env, shots, railButton } from "./session.mjs";

const TIMEOUT = 30000;

let fake;

// lines enough between the two changes for git to keep them apart
const MID = "m1\nm2\nm3\nm4\n";
const g = (...args) => git(repo, args, env);

const until = (check, what, timeout = TIMEOUT) => waitUntil(check, what, { timeout });

async function shot(name) {
  for (const [w, h] of [
    [1000, 600],
    [1440, 900],
  ]) {
    await page.setViewportSize({ width: w, height: h });
    await page.screenshot({ path: join(shots, `conflict-ai-${name}-${w}.png`) });
  }
  await page.setViewportSize({ width: 1440, height: 900 });
}

const panel = () => page.getByTestId("staging-panel");
const editor = () => page.getByTestId("conflict-editor");
const resultOf = async () => (await editor().locator('[data-pane="result"]').allInnerTexts()).join("\n");
const lastPrompt = async () => JSON.parse((await fake.requests()).at(-1).body).messages[0].content;

async function openConflict() {
  await panel().locator('[data-side="conflicted"][data-path="app.txt"]').click();
  await editor().waitFor({ timeout: TIMEOUT });
}

useSession({
  home: async () => {
    fake = await startFakeAi();
  },
  prefix: "conflict-ai",
  name: "assisted",
  spec: {
    commits: [
      { files: { "app.txt": `top\nbase one\n${MID}base two\nend\n` }, message: "base" },
      { branch: "feature", files: { "app.txt": `top\nfeature one\n${MID}feature two\nend\n` }, message: "feature work" },
      { branch: "main", files: { "app.txt": `top\nmain one\n${MID}main two\nend\n` }, message: "main work" },
    ],
  },
  prepare: () => assert.throws(() => g("merge", "feature"), "the merge stops on its conflicts"),
  viewport: { width: 1440, height: 900 },
  timeout: TIMEOUT,
  opened: async () => {
    await railButton(page, "Commit").click();
    await panel().locator('[data-side="conflicted"]').first().waitFor({ timeout: TIMEOUT });
  },
  close: () => fake?.stop(),
});

const saveAi = async (input) => {
  await invokeIn(page, "save_ai_settings", { input });
};

test("with a provider that lacks its key the editor offers no AI buttons", async () => {
  await saveAi({ provider: "gemini", endpoint_url: fake.base, model: "m", max_diff_length: 8000, language: "en" });
  await openConflict();
  await editor().getByRole("button", { name: "Accept both" }).first().waitFor({ timeout: TIMEOUT });
  assert.equal(await editor().getByRole("button", { name: "AI", exact: true }).count(), 0);
  assert.equal(await editor().getByRole("button", { name: /^AI resolve/ }).count(), 0);
  await editor().getByRole("button", { name: "Cancel" }).first().click();
  await editor().waitFor({ state: "detached", timeout: TIMEOUT });
});

test("a block takes the assistant's suggestion, a failure leaves the next open, resolve all fills it", async () => {
  await saveAi({ provider: "openai_compatible", endpoint_url: fake.base, model: "fake-model", max_diff_length: 8000, language: "en" });
  await openConflict();
  const ai = editor().getByRole("button", { name: "AI", exact: true });
  await until(async () => (await ai.count()) === 2, "an AI button on each block");
  await editor().getByRole("button", { name: "AI resolve 2 conflicts" }).waitFor({ timeout: TIMEOUT });
  await shot("offered");

  await fake.reply("suggested one\n");
  await ai.first().click();
  await until(async () => (await resultOf()).includes("suggested one"), "the suggestion in the result");
  const prompt = await lastPrompt();
  assert.match(prompt, /app\.txt/);
  assert.match(prompt, /main one/);
  assert.match(prompt, /feature one/);
  assert.doesNotMatch(prompt, /main two/, "only the block asked about is sent");
  await editor().getByRole("button", { name: "AI resolve 1 conflict" }).waitFor({ timeout: TIMEOUT });

  await fake.script("/v1/chat/completions", 500, "provider down");
  await editor().getByRole("button", { name: "AI resolve 1 conflict" }).click();
  await editor().getByRole("alert").waitFor({ timeout: TIMEOUT });
  assert.equal(await editor().getByRole("button", { name: "AI resolve 1 conflict" }).count(), 1, "the block stays open");
  assert.ok(await editor().getByRole("button", { name: "Apply" }).first().isDisabled());

  await fake.reset();
  await fake.reply("suggested two");
  await editor().getByRole("button", { name: "AI resolve 1 conflict" }).click();
  await until(async () => (await resultOf()).includes("suggested two"), "the second suggestion");
  await shot("resolved");
  await editor().getByRole("button", { name: "Apply" }).first().click();
  await editor().waitFor({ state: "detached", timeout: TIMEOUT });
  assert.equal(readFileSync(join(repo, "app.txt"), "utf8"), `top\nsuggested one\n${MID}suggested two\nend\n`);
  assert.equal(g("ls-files", "-u").trim(), "");
  assert.equal(g("show", ":app.txt"), `top\nsuggested one\n${MID}suggested two\nend\n`);
});
