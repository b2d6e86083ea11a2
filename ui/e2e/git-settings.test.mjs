// The settings panel's Git page against the real binary: each change lands in
// $XDG_CONFIG_HOME/sarovel/git_config.json and comes back after a reload; the status card names
// the system git; the footer's update check asks a fake update server on the loopback address.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { readFileSync, existsSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { tempHome, clientModuleScript, waitUntil } from "./harness.mjs";
import { useSession, page, server, shots } from "./session.mjs";

const TIMEOUT = 30000;

let updates;
let offer = null;
const updateRequests = [];

const until = (check, what, timeout = TIMEOUT) => waitUntil(check, what, { timeout });

const configFile = () => join(server.home.env.XDG_CONFIG_HOME, "sarovel", "git_config.json");
const stored = () => (existsSync(configFile()) ? JSON.parse(readFileSync(configFile(), "utf8")) : {});
const gitPage = () => page.getByTestId("git-settings");

async function openGitPage() {
  await page.getByRole("navigation", { name: "Tools" }).getByRole("button", { name: "Settings" }).click();
  await gitPage().waitFor({ timeout: TIMEOUT });
  await until(async () => (await page.getByTestId("git-status").innerText()).includes("Git is available"), "the status card");
}

useSession({
  home: async () => {
    updates = createServer((req, res) => {
      updateRequests.push(req.url);
      if (!offer) {
        res.writeHead(204);
        res.end();
        return;
      }
      res.writeHead(200, { "content-type": "application/json" });
      res.end(JSON.stringify(offer));
    });
    await new Promise((r) => updates.listen(0, "127.0.0.1", r));
    const home = tempHome();
    home.env.SAROVEL_UPDATE_BASE_URL = `http://127.0.0.1:${updates.address().port}`;
    return home;
  },
  viewport: { width: 1440, height: 900 },
  timeout: TIMEOUT,
  opened: async () => {
    await page.getByRole("heading", { name: "No repository open" }).waitFor({ timeout: TIMEOUT });
    // a merge tool chosen before, which the test then takes back to git's own choice
    await page.evaluate(await clientModuleScript());
    await page.evaluate(async () => {
      const c = await window.SarovelIpc.invoke("get_git_config");
      await window.SarovelIpc.invoke("set_git_config", { config: { ...c, external_merge_tool: "meld" } });
    });
    await openGitPage();
  },
  close: () => updates?.close(),
});

test("the status card names the system git's version", async () => {
  const version = execFileSync("git", ["--version"], { encoding: "utf8" }).trim().replace(/^git version /, "");
  assert.match(await page.getByTestId("git-status").innerText(), new RegExp(version.replace(/\./g, "\\.")));
  for (const [w, h] of [[1000, 600], [1440, 900]]) {
    await page.setViewportSize({ width: w, height: h });
    await page.screenshot({ path: join(shots, `git-settings-${w}x${h}.png`) });
  }
  await page.setViewportSize({ width: 1440, height: 900 });
});

test("each change is stored in git_config.json and shown again after a reload", async () => {
  const changes = [
    ["refresh interval", () => gitPage().getByLabel("Refresh interval", { exact: true }).selectOption("60"), (c) => c.refresh_interval_seconds === 60],
    ["automatic fetch", () => gitPage().getByRole("switch", { name: "Automatic fetch" }).check(), (c) => c.auto_fetch_enabled === true],
    ["learning mode", () => gitPage().getByRole("switch", { name: "Learning mode" }).check(), (c) => c.learning_mode_enabled === true],
    ["merge tool back to git's default", () => gitPage().getByLabel("Merge tool").selectOption(""), (c) => c.external_merge_tool === null],
  ];
  assert.equal(stored().external_merge_tool, "meld");
  for (const [what, change, holds] of changes) {
    await change();
    await until(() => holds(stored()), `${what} stored`);
  }
  await page.getByRole("status").filter({ hasText: "Settings saved" }).waitFor();

  const input = gitPage().getByLabel("Custom git path");
  const use = gitPage().getByRole("button", { name: "Use", exact: true });
  await input.fill("   ");
  assert.ok(await use.isDisabled(), "blanks only cannot be used");
  const gitPath = execFileSync("sh", ["-c", "command -v git"], { encoding: "utf8" }).trim();
  await input.fill(`  ${gitPath}  `);
  await use.click();
  await until(() => stored().git_path === gitPath, "the trimmed path stored");

  await page.reload();
  await openGitPage();
  assert.equal(await gitPage().getByLabel("Refresh interval", { exact: true }).inputValue(), "60");
  assert.ok(await gitPage().getByRole("switch", { name: "Automatic fetch" }).isChecked());
  assert.ok(await gitPage().getByRole("switch", { name: "Learning mode" }).isChecked());
  assert.equal(await gitPage().getByLabel("Merge tool").inputValue(), "");
  assert.equal(await input.inputValue(), gitPath);
  assert.match(await page.getByTestId("git-status").innerText(), new RegExp(gitPath.replace(/[/.]/g, "\\$&")));
});

// MinGit is a Windows build: on Linux the page offers no download it cannot make.
test("Linux offers no MinGit download", async () => {
  await gitPage().getByText("Git is available").waitFor({ timeout: TIMEOUT });
  assert.equal(await gitPage().getByRole("button", { name: /Download MinGit/ }).count(), 0);
  assert.equal(await gitPage().getByText("MinGit portable").count(), 0);
});

test("the footer's update check asks the update server", async () => {
  const button = page.getByRole("button", { name: /Check for updates|Up to date|v\d/ });
  const before = updateRequests.length;
  await button.click();
  await page.getByRole("button", { name: /Up to date/ }).waitFor({ timeout: TIMEOUT });
  assert.ok(updateRequests.length > before);
  assert.match(updateRequests[updateRequests.length - 1], /^\/api\/update\/linux-x86_64\/x86_64\/[\d.]+$/);
  offer = { version: "9.9.9", notes: "n", url: "http://127.0.0.1:1/pkg", signature: "s", pub_date: "2026-01-01T00:00:00Z" };
  await page.getByRole("button", { name: /Up to date/ }).click();
  await page.getByRole("button", { name: "↓ v9.9.9 — Download" }).waitFor({ timeout: TIMEOUT });
});
