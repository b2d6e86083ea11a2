// The branch side bar against the real binary and the GitHub fake: the current branch's CI state
// as GitHub reports it, and a remote's credentials chosen from the remote's menu (checked in the
// program's database) with the badge that says which account it uses.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { waitUntil, shootSizes, invokeIn, storeFile } from "./harness.mjs";
import { startGithubFake } from "./githubFake.mjs";
import { useSession, page, env, shots } from "./session.mjs";

const TIMEOUT = 30000;
const TOKEN = "ghp_SidebarToken7788";
let fake;

const until = (check, what) => waitUntil(check, what, { timeout: TIMEOUT, page });
const side = () => page.getByRole("complementary", { name: "Branches" });
const stored = () => {
  const db = storeFile(env);
  return execFileSync("sqlite3", [db, "SELECT remote_name || '|' || integration_id FROM remote_integrations"], { encoding: "utf8" }).trim();
};

useSession({
  home: async () => {
    fake = await startGithubFake(TOKEN);
    process.env.SAROVEL_GITHUB_BASE_URL = fake.base;
  },
  prefix: "side-remotes",
  name: "app",
  spec: {
    commits: [{ files: { "README.md": "app\n" }, message: "first" }],
    branches: { "feature/login": "HEAD" },
    head: "feature/login",
    remotes: [
      { name: "origin", url: "https://github.com/acme/app.git" },
      { name: "backup", url: "https://example.org/acme/app.git" },
    ],
  },
  viewport: { width: 1000, height: 600 },
  timeout: TIMEOUT,
  opened: async () => {
    await page.locator("[data-row]").first().waitFor({ timeout: TIMEOUT });
    const [profile] = await invokeIn(page, "get_profiles");
    await invokeIn(page, "save_github_token", { profileId: profile.id, token: TOKEN, githubUsername: "octo" });
  },
  close: () => fake?.child.kill("SIGTERM"),
});

test("the current branch shows the CI state GitHub reports for it", async () => {
  await page.getByRole("navigation", { name: "Tools" }).getByRole("button", { name: "Branches", exact: true }).click();
  // the branch sits in its folder, closed at first
  await side().getByText("feature", { exact: true }).first().click();
  const row = side().locator("[data-testid=ci-badge]").first();
  await row.waitFor({ timeout: TIMEOUT });
  // the fake's checks of feature/login: one failed run
  assert.equal(await row.getAttribute("data-tone"), "failure");
  const asked = (await fake.seen()).map((s) => s.target ?? s.path ?? "");
  assert.ok(asked.some((t) => t.includes("/repos/acme/app/commits/feature") && t.includes("check-runs")), asked.join("\n"));
  await shootSizes(page, (w, h) => join(shots, `sidebar-ci-${w}x${h}.png`));
});

test("a remote's credentials are chosen from its menu; Automatic clears them", async () => {
  const [integration] = await invokeIn(page, "get_profile_integrations", { profileId: (await invokeIn(page, "get_profiles"))[0].id });
  assert.equal(integration.integration_type, "github");
  const origin = side().locator("[data-testid=remote-group][data-remote=origin]").first();
  await origin.waitFor({ timeout: TIMEOUT });
  await origin.click({ button: "right" });
  await page.getByRole("menu", { name: "Remote" }).getByRole("menuitem", { name: "Credentials…" }).click();
  const picker = page.getByRole("dialog", { name: "Authentication for origin" });
  await picker.waitFor();
  assert.match(await picker.innerText(), /GitHub/);
  assert.match(await picker.getByRole("menuitemradio", { checked: true }).innerText(), /Detect service by URL and use available credentials/);
  await shootSizes(page, (w, h) => join(shots, `sidebar-credentials-${w}x${h}.png`));
  await picker.getByRole("menuitemradio", { name: /GitHub \(octo\)/ }).click();
  await until(() => stored() === `origin|${integration.id}`, "the integration stored for origin");
  const badge = origin.getByTestId("remote-integration");
  await badge.waitFor({ timeout: TIMEOUT });
  assert.equal(await badge.getAttribute("data-tooltip"), "Using GitHub (octo)");

  await origin.click({ button: "right" });
  await page.getByRole("menu", { name: "Remote" }).getByRole("menuitem", { name: "Credentials… ✓" }).click();
  await page.getByRole("dialog", { name: "Authentication for origin" }).getByRole("menuitemradio", { name: /Automatic/ }).click();
  await until(() => stored() === "", "the choice cleared");
  await badge.waitFor({ state: "detached", timeout: TIMEOUT });
});
