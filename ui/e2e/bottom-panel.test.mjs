// The bottom panel against the real binary: the console follows a fetch's log entry from running
// to success in place and explains it in learning mode; the terminal runs a real shell in the
// current repository's folder and follows a repository switch; the resizer keeps its bounds.
import { test } from "node:test";
import assert from "node:assert/strict";
import { randomBytes } from "node:crypto";
import { existsSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { git, buildRepo, addCommit, tempDir, makeRepo, waitUntil, invokeIn } from "./harness.mjs";
import { useSession, page, env, shots } from "./session.mjs";

const TIMEOUT = 60000;

let repoA;
let repoB;
let remoteWork;
const cspViolations = [];

const until = (check, what, timeout = TIMEOUT) => waitUntil(check, what, { timeout });

const ipc = (name, args) => invokeIn(page, name, args);

const termText = () =>
  page.evaluate(() => {
    const t = window.__sarovelTerminal;
    if (!t) return "";
    const b = t.buffer.active;
    const lines = [];
    for (let i = 0; i < b.length; i++) lines.push(b.getLine(i)?.translateToString(true) ?? "");
    return lines.join("\n");
  });

async function openRepo(path) {
  await page.getByRole("button", { name: "Add repository", exact: true }).click();
  await page.getByRole("menu").getByRole("button", { name: "Open local folder" }).click();
  const prompt = page.getByRole("dialog", { name: "Open local folder" });
  await prompt.getByLabel("Folder path").fill(path);
  await prompt.getByRole("button", { name: "Open" }).click();
  await page.locator(`[data-repo-view]`).waitFor({ timeout: TIMEOUT });
}

useSession({
  prepare: () => {
    const base = tempDir("sarovel-bottom-");
    const bare = join(base, "upstream.git");
    const upstream = buildRepo(join(base, "upstream"), { commits: [{ files: { "README.md": "hello\n" } }], remotes: [{ name: "origin", bare: true, path: bare }] }, env);
    remoteWork = upstream.dir;
    repoA = buildRepo(join(base, "alpha"), { clone: bare }, env).dir;
    repoB = makeRepo(join(base, "beta"), env);
    // new commits of some MB wait on the remote, so the fetch is seen running
    for (let i = 0; i < 2; i++) addCommit(remoteWork, { files: { [`data-${i}.bin`]: randomBytes(4 * 1024 * 1024) }, message: `upstream ${i}` }, env);
    upstream.git("push", "-q", "origin", "HEAD");
  },
  viewport: { width: 1440, height: 900 },
  timeout: TIMEOUT,
  beforeOpen: async (page) => {
    page.on("console", (m) => /Content[- ]Security[- ]Policy/i.test(m.text()) && cspViolations.push(m.text()));
    await page.addInitScript(() =>
      document.addEventListener("securitypolicyviolation", (e) => console.error(`Content-Security-Policy violation: ${e.violatedDirective} ${e.blockedURI}`)),
    );
  },
  opened: async () => {
    await page.getByRole("heading", { name: "No repository open" }).waitFor({ timeout: TIMEOUT });
    const config = await ipc("get_git_config");
    await ipc("set_git_config", { config: { ...config, learning_mode_enabled: true } });
    await page.reload();
    await page.getByRole("heading", { name: "No repository open" }).waitFor({ timeout: TIMEOUT });
    await openRepo(repoA);
  },
});

const panel = () => page.getByRole("region", { name: "Bottom panel" });

test("a fetch's console entry turns from running to success in place, explained", async () => {
  await panel().getByRole("tab", { name: "Console" }).click();
  await page.getByTestId("console-entries").waitFor();
  await page.evaluate(() => {
    const seen = [];
    window.__entryStates = seen;
    const look = () => {
      for (const el of document.querySelectorAll("[data-entry]")) {
        const s = `${el.getAttribute("data-entry")}:${el.getAttribute("data-status")}:${el.textContent.includes("fetch") ? "fetch" : "-"}`;
        if (!seen.includes(s)) seen.push(s);
      }
    };
    new MutationObserver(look).observe(document.body, { subtree: true, childList: true, attributes: true });
  });
  await page.keyboard.press("Control+Shift+F");
  await until(() => git(repoA, ["rev-parse", "origin/HEAD"], env).trim() === git(remoteWork, ["rev-parse", "HEAD"], env).trim(), "fetched");
  const entry = page.locator('[data-entry][data-status="success"]').filter({ hasText: "fetch" }).last();
  await entry.waitFor({ timeout: TIMEOUT });
  const id = await entry.getAttribute("data-entry");
  const states = await page.evaluate(() => window.__entryStates);
  assert.deepEqual(
    states.filter((s) => s.startsWith(`${id}:`)),
    [`${id}:running:fetch`, `${id}:success:fetch`],
    `one entry went from running to success: ${states.join(", ")}`,
  );
  assert.equal(await page.locator(`[data-entry="${id}"]`).count(), 1);
  assert.equal((await entry.getByTestId("explanation").innerText()).trim(), "Download new commits from remote without changing your files");
  for (const [w, h] of [[1000, 600], [1440, 900]]) {
    await page.setViewportSize({ width: w, height: h });
    await page.screenshot({ path: join(shots, `bottom-console-${w}x${h}.png`) });
  }
  await page.setViewportSize({ width: 1440, height: 900 });
  await panel().getByRole("button", { name: "Clear" }).click();
  await page.getByText("No git commands have run yet.").waitFor();
  assert.deepEqual(await ipc("get_command_log"), []);
});

test("the terminal runs a shell in the repository's folder and follows a switch", async () => {
  await panel().getByRole("tab", { name: "Terminal" }).click();
  const term = page.getByTestId("terminal");
  await term.waitFor();
  await until(async () => /\S/.test(await termText()), "a prompt");
  await term.click();
  await page.keyboard.type("echo hi-$((1+1))");
  await page.keyboard.press("Enter");
  await until(async () => (await termText()).split("\n").some((l) => l.trim() === "hi-2"), "hi-2 in the buffer");
  await page.keyboard.type("pwd");
  await page.keyboard.press("Enter");
  await until(async () => (await termText()).split("\n").some((l) => l.trim() === repoA), "pwd names the first repository");
  for (const [w, h] of [[1000, 600], [1440, 900]]) {
    await page.setViewportSize({ width: w, height: h });
    await page.screenshot({ path: join(shots, `bottom-terminal-${w}x${h}.png`) });
  }
  await page.setViewportSize({ width: 1440, height: 900 });

  await openRepo(repoB);
  await until(async () => !(await termText()).includes("hi-2"), "the terminal starts again");
  await until(async () => /\S/.test(await termText()), "a new prompt");
  await term.click();
  await page.keyboard.type("pwd");
  await page.keyboard.press("Enter");
  await until(async () => (await termText()).split("\n").some((l) => l.trim() === repoB), "pwd names the second repository");
});

test("a flood of output keeps the page responsive", async () => {
  const term = page.getByTestId("terminal");
  await term.click();
  await page.keyboard.type("seq 1 200000");
  await page.keyboard.press("Enter");
  // the page answers while the output streams, and then shows its end
  await panel().getByRole("tab", { name: "Console" }).click();
  await page.getByTestId("console-entries").waitFor({ timeout: 10000 });
  await panel().getByRole("tab", { name: "Terminal" }).click();
  await until(async () => (await termText()).split("\n").some((l) => l.trim() === "200000"), "the last line arrives");
  assert.equal(await page.evaluate(() => 1 + 1), 2);
});

test("the resizer stops at 80 and 600 pixels", async () => {
  const resizer = page.getByTestId("bottom-resizer");
  const body = page.getByTestId("bottom-body");
  for (const [toY, expected] of [[0, 600], [899, 80]]) {
    const box = await resizer.boundingBox();
    await page.mouse.move(box.x + 50, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + 50, toY, { steps: 5 });
    await page.mouse.up();
    assert.equal(Math.round((await body.boundingBox()).height), expected);
  }
});

test("nothing trips the content-security policy", () => {
  assert.deepEqual(cspViolations, []);
});

// Showing the terminal is to type in it: the keys go to the shell with no click first, and the
// shell writes the file they ask for in the repository's folder.
test("the terminal takes the keyboard when its tab is shown", async () => {
  await panel().getByRole("tab", { name: "Console" }).click();
  await page.getByTestId("console-entries").waitFor({ timeout: TIMEOUT });
  await panel().getByRole("tab", { name: "Terminal" }).click();
  await until(async () => page.evaluate(() => !!document.activeElement?.closest('[data-testid="terminal"]')), "the terminal has the focus");
  await page.keyboard.type("echo typed > typed-here.txt");
  await page.keyboard.press("Enter");
  await until(() => existsSync(join(repoB, "typed-here.txt")), "the shell wrote the file");
  assert.equal(readFileSync(join(repoB, "typed-here.txt"), "utf8"), "typed\n");
});
