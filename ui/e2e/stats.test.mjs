// The statistics and "File Ownership" panels against the real binary, checked with git: commit
// and author counts, per-author commit counts, the files and a bus risk.
import { test } from "node:test";
import assert from "node:assert/strict";
import { useSession, page, g, screenshots } from "./session.mjs";

const TIMEOUT = 30000;
const ada = { name: "Ada", email: "ada@example.com" };

useSession({
  prefix: "stats",
  spec: {
    commits: [
      { author: ada, files: { "src/core.c": "1\n", "README.md": "hi\n" }, message: "start" },
      { author: { name: "Ada", email: "ADA@example.com" }, files: { "src/core.c": "1\n2\n" }, message: "core two" },
      { author: ada, files: { "src/core.c": "1\n2\n3\n" }, message: "core three" },
      { author: { name: "Bob", email: "bob@example.com" }, files: { "README.md": "hello\n", "docs/guide.md": "g\n" }, message: "docs" },
    ],
  },
  viewport: { width: 1000, height: 600 },
  ready: "graph-scroll",
  timeout: TIMEOUT,
});

test("the statistics panel counts what git counts", async () => {
  await page.getByRole("button", { name: "Repository statistics" }).click();
  const panel = page.getByTestId("repo-stats");
  await panel.waitFor({ timeout: TIMEOUT });
  const cards = await panel.locator("[class*=card]").allInnerTexts();
  assert.ok(cards.some((c) => c.startsWith(g("rev-list", "--count", "HEAD"))), cards.join(" | "));
  // one contributor per e-mail apart from case, with git's count of commits
  const shortlog = g("log", "--format=%ae").split("\n").reduce((m, e) => m.set(e.toLowerCase(), (m.get(e.toLowerCase()) ?? 0) + 1), new Map());
  const rows = await panel.getByRole("table", { name: "Contributors" }).locator("tbody tr").allInnerTexts();
  assert.equal(rows.length, shortlog.size);
  for (const [email, count] of shortlog) assert.ok(rows.some((r) => r.includes(email) && r.includes(`\t${count}\t`)), `${email} ${count} in ${rows}`);
  await screenshots("stats");
});

test("the ownership panel lists git's files and the bus risk; the toggles swap the panels", async () => {
  await page.getByRole("button", { name: "File ownership" }).click();
  const panel = page.getByTestId("file-ownership");
  await panel.waitFor({ timeout: TIMEOUT });
  assert.equal(await page.getByTestId("repo-stats").count(), 0, "one panel at a time");
  const paths = await page.getByTestId("ownership-row").evaluateAll((rows) => rows.map((r) => r.dataset.path));
  const files = [...new Set(g("log", "--no-merges", "--name-only", "--format=").split("\n").filter(Boolean))].sort();
  assert.deepEqual(paths, files);
  const core = page.locator('[data-testid="ownership-row"][data-path="src/core.c"]');
  assert.match(await core.innerText(), /risk/);
  assert.match(await core.innerText(), /Ada 100%/);
  await page.getByLabel("Bus risks only").check();
  assert.deepEqual(await page.getByTestId("ownership-row").evaluateAll((rows) => rows.map((r) => r.dataset.path)), ["src/core.c"]);
  await screenshots("ownership");
  await page.getByRole("button", { name: "Close panel" }).click();
  await page.getByTestId("graph-scroll").waitFor({ timeout: TIMEOUT });
});
