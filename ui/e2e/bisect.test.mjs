// Bisect against the real binary: sixteen commits, broken from the eleventh, searched from the
// rail tool by marking what git checks out, to the culprit that git names.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { useSession, page, repo, built, g, screenshots } from "./session.mjs";

const TIMEOUT = 30000;

useSession({
  prefix: "bisect",
  spec: { commits: Array.from({ length: 16 }, (_, i) => ({ files: { value: `${i + 1}\n` }, message: `value ${i + 1}` })) },
  viewport: { width: 1000, height: 600 },
  ready: "graph-scroll",
  timeout: TIMEOUT,
});

test("bisect from the rail finds the commit that broke the value", async () => {
  // the tool is hidden until the user shows it on the rail
  await page.getByRole("button", { name: "More tools" }).click();
  await page.getByRole("dialog", { name: "Visible tools" }).getByLabel("Bisect").check();
  await page.keyboard.press("Escape");
  await page.getByRole("navigation", { name: "Tools" }).getByRole("button", { name: "Bisect" }).click();
  const view = page.getByTestId("bisect-view");
  await view.waitFor({ timeout: TIMEOUT });
  await view.getByLabel("Bad Commit (has the bug)").fill("HEAD");
  await view.getByLabel("Good Commit (works)").fill(built.commits[0]);
  await view.getByRole("button", { name: "Start bisect" }).click();
  const current = view.getByTestId("bisect-current");
  await current.waitFor({ timeout: TIMEOUT });
  await screenshots("bisect");
  let marks = 0;
  while ((await view.getByTestId("bisect-result").count()) === 0) {
    assert.ok(marks < 6, "the search ends within its steps");
    // the work tree holds what git checked out for the test
    const head = g("rev-parse", "HEAD");
    assert.match(await current.innerText(), new RegExp(head.slice(0, 7)));
    const value = Number(readFileSync(join(repo, "value"), "utf8"));
    const before = await current.getAttribute("data-oid");
    assert.equal(before, head);
    await view.getByRole("button", { name: value >= 11 ? "Bad" : "Good", exact: true }).click();
    marks++;
    await page.waitForFunction(
      (text) => {
        const v = document.querySelector('[data-testid="bisect-view"]');
        return v && (v.querySelector('[data-testid="bisect-result"]') || v.querySelector('[data-testid="bisect-current"]')?.dataset.oid !== text);
      },
      before,
      { timeout: TIMEOUT },
    );
  }
  const result = await view.getByTestId("bisect-result").innerText();
  assert.match(result, new RegExp(built.commits[10].slice(0, 7)));
  assert.match(result, /value 11/);
  assert.ok(marks <= 4, `${marks} marks`);
  await screenshots("bisect-result");
  await view.getByRole("button", { name: "Done (reset)" }).click();
  await view.getByLabel("Bad Commit (has the bug)").waitFor({ timeout: TIMEOUT });
  assert.equal(g("rev-parse", "HEAD"), built.commits[15], "the reset returns to the branch");
  assert.equal(await view.getByLabel("Bad Commit (has the bug)").inputValue(), "");
});
