// The branch compare dialog against the real binary, opened with Ctrl+Shift+D: its counts equal
// git rev-list --left-right --count, and its lists name git's commits.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { valueComes } from "./harness.mjs";
import { useSession, page, g, shots } from "./session.mjs";

const TIMEOUT = 30000;

useSession({
  prefix: "compare",
  spec: {
    commits: [
      { files: { "a.txt": "1\n" }, message: "base" },
      { branch: "feature", files: { "f.txt": "f\n" }, message: "feature one" },
      { branch: "feature", files: { "f.txt": "f\ng\n" }, message: "feature two" },
      { branch: "feature", files: { "f.txt": "f\ng\nh\n" }, message: "feature three" },
      { branch: "main", files: { "a.txt": "1\n2\n" }, message: "main moves on" },
    ],
  },
  viewport: { width: 1000, height: 600 },
  ready: "graph-scroll",
  timeout: TIMEOUT,
});

test("Ctrl+Shift+D compares two branches as git counts them", async () => {
  await page.locator("[data-row]").first().click();
  await page.keyboard.press("Control+Shift+D");
  const dialog = page.getByRole("dialog", { name: "Compare branches" });
  await dialog.waitFor({ timeout: TIMEOUT });
  await valueComes(dialog.getByLabel("Base branch"), "main");
  await valueComes(dialog.getByLabel("Compare with"), "feature");
  await dialog.getByLabel("Compare with").selectOption("main");
  assert.ok(await dialog.getByRole("button", { name: "Compare", exact: true }).isDisabled(), "one branch twice cannot be compared");
  await dialog.getByLabel("Compare with").selectOption("feature");
  await dialog.getByRole("button", { name: "Compare", exact: true }).click();
  await dialog.getByTestId("compare-summary").waitFor({ timeout: TIMEOUT });
  const [behind, ahead] = g("rev-list", "--left-right", "--count", "main...feature").split(/\s+/).map(Number);
  assert.equal(Number(await dialog.getByTestId("compare-ahead").innerText()), ahead);
  assert.equal(Number(await dialog.getByTestId("compare-behind").innerText()), behind);
  // the files that git says the branches differ in, in words that agree with the number
  const files = g("diff", "--name-only", "main", "feature").split("\n").length;
  assert.match(await dialog.getByTestId("compare-summary").innerText(), new RegExp(`\\b${files} ${files === 1 ? "file" : "files"}\\b`));
  const shown = await dialog.getByTestId("compare-commit").allInnerTexts();
  const expected = g("log", "--format=%s", "main..feature").split("\n");
  assert.equal(shown.length, expected.length);
  for (const m of expected) assert.ok(shown.some((s) => s.includes(m)), `${m} in ${shown}`);
  await page.screenshot({ path: join(shots, "compare-1000x600.png") });
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.screenshot({ path: join(shots, "compare-1440x900.png") });
  await page.setViewportSize({ width: 1000, height: 600 });
  // swapping clears the answer until the next run
  await dialog.getByRole("button", { name: /Swap branches/ }).click();
  assert.equal(await dialog.getByTestId("compare-summary").count(), 0);
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached", timeout: TIMEOUT });
});
