// A file past the diff bound: the history and the staging diff views say it is too large to show,
// with its line counts, instead of receiving every line, and offer the external diff tool, which
// starts the configured tool (diff.tool, one of the allowed tools) on that file's versions.
import { test } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { buildRepo, tempDir, tempHome, waitUntil, shootSizes } from "./harness.mjs";
import { useSession, page, shots } from "./session.mjs";

const TIMEOUT = 60000;
// one line past the diff bound of the back end
const LINES = 50001;

let work;
let marker;
const replySizes = [];

const until = (check, what, timeout = TIMEOUT) => waitUntil(check, what, { timeout });

// Only the runs whose line is complete: a run still writing its file names is not counted yet.
const toolRuns = () => (existsSync(marker) ? readFileSync(marker, "utf8").split("\n").slice(0, -1).filter(Boolean) : []);

useSession({
  home: () => {
    work = tempDir("sarovel-too-large-");
    marker = join(work, "tool-runs.txt");
    // a stand-in for meld on the server's PATH records the files it was given instead of opening a
    // window
    const bin = join(work, "bin");
    mkdirSync(bin, { recursive: true });
    // (the whole line in one write, so a poll never sees half of it)
    writeFileSync(join(bin, "meld"), `#!/bin/sh\nline=\nfor f in "$@"; do line="$line$(basename "$f") "; done\nprintf '%s\\n' "$line" >> '${marker}'\n`);
    chmodSync(join(bin, "meld"), 0o755);
    const home = tempHome();
    home.env.PATH = `${bin}:${process.env.PATH}`;
    return home;
  },
  fixture: (env) =>
    buildRepo(join(work, "repo"), {
      config: { "user.name": "Sarovel Test", "user.email": "test@example.com", "diff.tool": "meld" },
      commits: [
        { files: { "small.txt": "small\n" }, message: "small file" },
        { files: { "big.txt": Array.from({ length: LINES }, (_, i) => `line ${i}\n`).join("") }, message: "big file" },
      ],
      changes: { "big.txt": Array.from({ length: LINES }, (_, i) => `changed ${i}\n`).join("") },
    }, env).dir,
  viewport: { width: 1000, height: 600 },
  ready: "graph-scroll",
  timeout: TIMEOUT,
  beforeOpen: (page) =>
    page.on("response", async (response) => {
      const m = /\/ipc\/(get_file_diff|get_working_file_diff)$/.exec(new URL(response.url()).pathname);
      if (m) replySizes.push([m[1], (await response.body()).length]);
    }),
});

const screenshots = (name) => shootSizes(page, (w, h) => join(shots, `${name}-${w}x${h}.png`));

async function expectNotice(viewer, counts) {
  const notice = viewer.getByTestId("diff-too-large");
  await notice.waitFor({ timeout: TIMEOUT });
  assert.match(await notice.innerText(), /This file is too large to show here/);
  assert.match(await notice.innerText(), counts);
  assert.equal(await viewer.getByText("No changes to show").count(), 0);
  return notice.getByRole("button", { name: "Open in the external diff tool" });
}

test("a commit's file past the bound is answered too large, and the external tool opens it", async () => {
  await page.locator("[data-oid]").filter({ hasText: "big file" }).first().click();
  const details = page.getByTestId("commit-details");
  await details.getByRole("listitem").filter({ hasText: "big.txt" }).first().click({ timeout: TIMEOUT });
  const viewer = page.getByTestId("diff-viewer");
  const open = await expectNotice(viewer, /^50,001 lines$/m);
  await screenshots("diff-too-large-history");

  await open.click();
  await until(() => toolRuns().length === 1, "the external tool's run");
  assert.match(toolRuns()[0], /^big\.\S+\.txt big\.\S+\.txt $/);
  const [, size] = replySizes.find(([name]) => name === "get_file_diff");
  assert.ok(size < 1000, `the reply is a short answer, not the file's lines (${size} bytes)`);
  await viewer.getByRole("button", { name: "Close" }).click();
});

test("the work tree's change past the bound is answered too large, and the external tool opens it", async () => {
  await page.getByRole("navigation", { name: "Tools" }).getByRole("button", { name: "Commit" }).click();
  await page.getByTestId("list-unstaged").locator('[data-path="big.txt"]').click({ timeout: TIMEOUT });
  const viewer = page.getByTestId("staging-diff");
  const open = await expectNotice(viewer, /50,001 lines before, 50,001 lines after/);
  await screenshots("diff-too-large-staging");

  await open.click();
  await until(() => toolRuns().length === 2, "the external tool's second run");
  // the index's version beside the work tree's file itself
  assert.match(toolRuns()[1], /^big\.INDEX\.txt big\.txt $/);
  const [, size] = replySizes.find(([name]) => name === "get_working_file_diff");
  assert.ok(size < 1000, `the reply is a short answer, not the file's lines (${size} bytes)`);
});
