// The network runs against the real binary and a bare remote on disk: pushing a tag and deleting
// it on the remote show their banner while the command is out (each answer is held back until
// the banner has been seen, so the check never races the run), and a fetch that brings a
// teammate's commit ends saying which remote branch moved. Each effect is checked with git.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { buildRepo, git, tempDir, waitUntil, addCommit } from "./harness.mjs";
import { useSession, page, env, g, railButton } from "./session.mjs";

const TIMEOUT = 30000;
let bare;
let work;

const until = (check, what, timeout = TIMEOUT) => waitUntil(check, what, { timeout, page });
const banner = () => page.getByTestId("operation-overlay");

useSession({
  fixture: () => {
    work = tempDir("sarovel-progress-");
    bare = join(work, "remote.git");
    return buildRepo(join(work, "progress"), {
      commits: [{ id: "base", files: { "a.txt": "a\n" }, message: "base" }],
      tags: { "v1.0": "base" },
      remotes: [{ name: "origin", bare: true, path: bare, push: { main: "base" }, upstreams: ["main"] }],
    }, env).dir;
  },
  viewport: { width: 1440, height: 900 },
  timeout: TIMEOUT,
  opened: () => page.locator("[data-row]").filter({ hasText: "base" }).first().waitFor({ timeout: TIMEOUT }),
});

// Holds the page's next request to `command` until `seen` has run, then lets it through.
async function heldWhile(command, seen, act) {
  let release;
  const gate = new Promise((r) => (release = r));
  let reached;
  const arrived = new Promise((r) => (reached = r));
  let passed = Promise.resolve();
  let held = false;
  const pattern = `**/ipc/${command}`;
  const handler = (route) => {
    if (held) return route.fallback();
    held = true;
    reached();
    passed = gate.then(() => route.continue());
    return passed;
  };
  await page.route(pattern, handler);
  try {
    await act();
    await arrived;
    await seen();
  } finally {
    release();
    await passed;
    await page.unroute(pattern, handler);
  }
}

const TAG_RUNS = [
  {
    name: "pushing a tag",
    command: "push_tag",
    text: "Pushing tag v1.0 to origin...",
    act: (panel) => panel.locator("[data-tag='v1.0']").getByRole("button", { name: "Push" }).click(),
    done: () => git(bare, ["ls-remote", "--tags", "."], env).includes("refs/tags/v1.0"),
  },
  {
    name: "deleting a tag on the remote",
    command: "delete_remote_tag",
    text: "Deleting tag v1.0 from origin",
    act: async (panel) => {
      await panel.locator("[data-tag='v1.0']").getByRole("button", { name: "Delete on remote" }).click();
      await page.getByRole("dialog", { name: "Delete tag on remote" }).getByRole("button", { name: "Delete" }).click();
    },
    done: () => !git(bare, ["ls-remote", "--tags", "."], env).includes("refs/tags/v1.0"),
  },
];

for (const run of TAG_RUNS) {
  test(`${run.name} shows its banner while it runs, and git sees it done`, async () => {
    await railButton(page, "Tags", true).click();
    const panel = page.getByTestId("tags-panel");
    await panel.locator("[data-tag='v1.0']").waitFor({ timeout: TIMEOUT });
    await heldWhile(
      run.command,
      () => until(async () => (await banner().count()) > 0 && (await banner().innerText()).includes(run.text), `the banner "${run.text}"`),
      () => run.act(panel),
    );
    await until(run.done, `${run.name} done`);
    await until(async () => (await banner().count()) === 0, "the banner gone with the answer");
    await railButton(page, "Tags", true).click();
  });
}

test("a fetch that brings a teammate's commit says which remote branch moved", async () => {
  const mate = join(work, "teammate");
  git(work, ["clone", "-q", bare, mate], env);
  addCommit(mate, { files: { "mate.txt": "from a teammate\n" }, message: "teammate's work" }, env);
  git(mate, ["push", "-q", "origin", "HEAD:main"], env);
  const theirs = git(mate, ["rev-parse", "HEAD"], env).trim();

  await page.getByRole("toolbar", { name: "History" }).getByRole("button", { name: "Fetch", exact: true }).click();
  const told = page.getByText("1 remote branch updated: origin/main.").first();
  await told.waitFor({ timeout: TIMEOUT });
  assert.equal(g("rev-parse", "origin/main"), theirs);

  // a second fetch brings nothing and says so
  await page.getByRole("toolbar", { name: "History" }).getByRole("button", { name: "Fetch", exact: true }).click();
  await page.getByText("Everything was up to date.").first().waitFor({ timeout: TIMEOUT });
});
