// The three-pane conflict editor on a real merge stopped by git: each conflicted file is opened
// from the staging panel, resolved block by block, applied, and checked byte for byte on disk
// and in git's index; the merge is then committed from the commit area.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, existsSync } from "node:fs";
import { join } from "node:path";
import { git, tempDir, makeRepo, submitFolderPrompt, waitUntil } from "./harness.mjs";
import { useSession, page, repo, env, shots, railButton } from "./session.mjs";

const TIMEOUT = 30000;

const g = (...args) => git(repo, args, env);

const until = (check, what, timeout = TIMEOUT) => waitUntil(check, what, { timeout, page });

const BIG_LINES = 20000;
const big = (tag) => Array.from({ length: BIG_LINES }, (_, i) => (i % 1000 === 500 ? `${tag} ${i}` : `line ${i}`)).join("\n") + "\n";

// main and feature change the same lines of four files from "base".
const spec = {
  config: { "core.autocrlf": "false" },
  commits: [
    {
      files: {
        "code.txt": "l1\nbase\nl3\n",
        "notes.md": "A\nx\nB\nC\nD\nE\nF\ny\nG\n",
        "win.txt": "one\r\ntwo\r\nthree\r\n",
        "big.txt": big("base"),
      },
      message: "base",
    },
    {
      branch: "feature",
      files: {
        "code.txt": "l1\nfeature\nl3\n",
        "notes.md": "A\nFeature title\nB\nC\nD\nE\nF\nfeature y\nG\n",
        "win.txt": "one\r\nTWO-feature\r\nthree\r\n",
        "big.txt": big("feature"),
      },
      message: "feature work",
    },
    {
      branch: "main",
      files: {
        "code.txt": "l1\nmain\nl3\n",
        // a Markdown underline longer than git's separator belongs to the side
        "notes.md": "A\nMain title\n==========\nB\nC\nD\nE\nF\nmain y\nG\n",
        "win.txt": "one\r\nTWO-main\r\nthree\r\n",
        "big.txt": big("main"),
      },
      message: "main work",
    },
  ],
};

// The merge of feature into main, stopped by git on its conflicts.
function stopOnConflicts() {
  assert.throws(() => g("merge", "feature"), "the merge stops on its conflicts");
  // one file in diff3 style, with the base section git writes there
  g("checkout", "--conflict=diff3", "--", "code.txt");
  assert.match(readFileSync(join(repo, "code.txt"), "utf8"), /\n\|\|\|\|\|\|\| base\nbase\n=======\n/);
  assert.match(readFileSync(join(repo, "notes.md"), "utf8"), /Main title\n==========\n=======\nFeature title/);
}

const panel = () => page.getByTestId("staging-panel");
const editor = () => page.getByTestId("conflict-editor");
const locator = () => page.getByTestId("conflict-locator");

async function openConflict(path) {
  await panel().locator(`[data-side="conflicted"][data-path="${path}"]`).click();
  await editor().waitFor({ timeout: TIMEOUT });
  await until(async () => (await editor().getAttribute("aria-label"))?.endsWith(path.split("/").pop()), `editor on ${path}`);
}

async function apply() {
  await editor().getByRole("button", { name: "Apply" }).first().click();
  await editor().waitFor({ state: "detached", timeout: TIMEOUT });
}

const unmerged = () => g("ls-files", "-u").trim();

useSession({
  prefix: "conflicts",
  name: "conflicts",
  spec,
  prepare: stopOnConflicts,
  viewport: { width: 1440, height: 900 },
  timeout: TIMEOUT,
  opened: async () => {
    await railButton(page, "Commit").click();
    await panel().locator('[data-side="conflicted"]').first().waitFor({ timeout: TIMEOUT });
  },
});

test("navigation keys step through the conflicts and rest while a block is edited", async () => {
  await openConflict("notes.md");
  const steps = [
    [null, "1 / 2"],
    ["F8", "2 / 2"],
    ["F8", "2 / 2"],
    ["F7", "1 / 2"],
    ["Alt+ArrowDown", "2 / 2"],
    ["Alt+ArrowUp", "1 / 2"],
  ];
  for (const [key, expected] of steps) {
    if (key) await page.keyboard.press(key);
    await until(async () => (await locator().innerText()).replace(/\s+/g, " ").trim() === expected, `${key} gives ${expected}`);
  }
  await editor().getByRole("button", { name: "Edit" }).first().click();
  const box = editor().getByLabel("Edit the result");
  await box.waitFor();
  for (const key of ["Alt+ArrowDown", "F8"]) {
    await page.keyboard.press(key);
    assert.equal((await locator().innerText()).replace(/\s+/g, " ").trim(), "1 / 2", `${key} while editing`);
  }
  await editor().getByRole("button", { name: "Cancel editing" }).click();
  await box.waitFor({ state: "detached" });
  for (const [w, h] of [[1000, 600], [1440, 900]]) {
    await page.setViewportSize({ width: w, height: h });
    await page.screenshot({ path: join(shots, `conflict-editor-${w}x${h}.png`) });
  }
  await editor().getByRole("button", { name: "Cancel" }).last().click();
  await editor().waitFor({ state: "detached" });
});

test("switching repositories closes the editor, so it never writes into the other one", async () => {
  const other = makeRepo(join(tempDir("sarovel-other-"), "other"), env);
  await openConflict("notes.md");
  await page.getByRole("button", { name: "Add repository", exact: true }).click();
  await page.getByRole("menu").getByRole("button", { name: "Open local folder" }).click();
  await submitFolderPrompt(page, other);
  await editor().waitFor({ state: "detached", timeout: TIMEOUT });
  await page.getByRole("tablist", { name: "Repositories" }).getByRole("tab", { name: /conflicts/ }).first().click();
  await panel().locator('[data-side="conflicted"]').first().waitFor({ timeout: TIMEOUT });
  assert.equal(await editor().count(), 0, "the editor stays closed in its own repository too");
  assert.match(readFileSync(join(repo, "notes.md"), "utf8"), /^<<<<<<< HEAD$/m, "nothing was written");
});

test("each file is resolved, written with its own bytes and leaves git's index", async () => {
  const cases = [
    // file, the gutter button of each block in order, the bytes on disk afterwards
    ["notes.md", ["Accept yours", "Accept theirs"], "A\nMain title\n==========\nB\nC\nD\nE\nF\nfeature y\nG\n"],
    ["code.txt", ["Ignore this change"], "l1\nl3\n"],
    // an edited block takes the file's CRLF line ends
    ["win.txt", ["Edit"], "one\r\nedited\r\nlines\r\nthree\r\n"],
  ];
  for (const [file, buttons, expected] of cases) {
    await openConflict(file);
    const applyButton = editor().getByRole("button", { name: "Apply" }).first();
    for (const name of buttons) {
      assert.ok(await applyButton.isDisabled(), `${file}: apply waits for every block`);
      await editor().getByRole("button", { name, exact: true }).first().click();
      if (name === "Edit") {
        const box = editor().getByLabel("Edit the result");
        assert.equal(await box.inputValue(), "TWO-main", "editing starts from the current side");
        // the line after the edited block moves down below the edit box, where it can be read
        const editBox = await box.locator("..").boundingBox();
        const afterTop = () =>
          editor().locator('[data-pane="result"]').evaluateAll((cells) => {
            const cell = cells.find((c) => c.lastElementChild?.textContent === "three" || [...c.children].some((k) => k.textContent === "three"));
            return cell ? cell.getBoundingClientRect().top : null;
          });
        await until(async () => {
          const top = await afterTop();
          return top !== null && top >= editBox.y + editBox.height - 1;
        }, "the next line below the edit box");
        await box.fill("edited\nlines");
        await editor().getByRole("button", { name: "Save" }).click();
      }
    }
    await until(async () => /0 pending|resolved/.test(await page.getByTestId("conflict-stats").innerText()), `${file} resolved`);
    await apply();
    assert.equal(readFileSync(join(repo, file), "latin1"), expected, file);
    await until(() => !unmerged().split("\n").some((l) => l.endsWith(`\t${file}`)), `${file} staged`);
  }
});

test("a 20,000-line file scrolls with every column in step and draws only the rows in view", async () => {
  await page.setViewportSize({ width: 1440, height: 900 });
  await openConflict("big.txt");
  const scroll = page.getByTestId("conflict-scroll");
  for (const fraction of [0.5, 1]) {
    await scroll.evaluate((el, f) => (el.scrollTop = (el.scrollHeight - el.clientHeight) * f), fraction);
    await until(
      () =>
        scroll.evaluate((el) => {
          const rows = [...el.querySelectorAll("[data-row]")];
          const top = el.scrollTop;
          const visible = rows.find((r) => r.getBoundingClientRect().top >= el.getBoundingClientRect().top);
          return rows.length > 0 && rows.length < 300 && visible && Math.abs(Number(visible.dataset.row) * 20 - top) <= 20;
        }),
      `rows in view at ${fraction}`,
    );
    const inStep = await scroll.evaluate((el) =>
      [...el.querySelectorAll("[data-row]")].every((row) => {
        const tops = [...row.children].map((c) => Math.round(c.getBoundingClientRect().top));
        return row.children.length === 5 && tops.every((t) => t === tops[0]);
      }),
    );
    assert.ok(inStep, "the five columns of each row share one top");
  }
  await editor().getByRole("button", { name: "Accept all changes from the current branch" }).click();
  await apply();
  assert.equal(readFileSync(join(repo, "big.txt"), "utf8"), big("main"));
});

test("the merge is committed from the commit area with two parents", async () => {
  await until(() => unmerged() === "", "no unmerged entries");
  const before = g("rev-parse", "HEAD").trim();
  const commit = page.getByRole("button", { name: "Commit Merge" });
  await commit.waitFor({ timeout: TIMEOUT });
  await until(() => commit.isEnabled(), "commit enabled");
  await commit.click();
  await until(() => !existsSync(join(repo, ".git", "MERGE_HEAD")), "the merge is committed");
  assert.deepEqual(g("log", "-1", "--format=%P").trim().split(" "), [before, g("rev-parse", "feature").trim()]);
  assert.equal(g("status", "--porcelain"), "");
});
