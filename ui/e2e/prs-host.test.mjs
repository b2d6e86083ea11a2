// The pull-request tool's tabs in the real binary: a repository with a GitHub and a Bitbucket
// remote shows a tab for each, and removing the GitHub remote from the command line while its
// tab is chosen leaves the Bitbucket panel alone, without a tab bar. Nothing here has an
// account, so nothing is sent anywhere.
import { test } from "node:test";
import assert from "node:assert/strict";
import { join } from "node:path";
import { git, shootSizes } from "./harness.mjs";
import { useSession, page, g, shots } from "./session.mjs";

const TIMEOUT = 30000;

const shoot = (name) => shootSizes(page, (w, h) => join(shots, `${name}-${w}x${h}.png`), { settle: 150 });

const tabs = () => page.getByRole("tablist", { name: "Hosting services" }).getByRole("tab");

useSession({
  prefix: "prs-host",
  name: "app",
  spec: {
    commits: [{ files: { "README.md": "app\n" }, message: "first" }],
    remotes: [
      { name: "origin", url: "https://github.com/acme/app.git" },
      { name: "team", url: "git@bitbucket.org:team/app.git" },
    ],
    // A fetched branch of the GitHub remote, as a real clone has: removing the remote removes it.
    refs: { "refs/remotes/origin/main": "HEAD" },
  },
  viewport: { width: 1440, height: 900 },
  timeout: TIMEOUT,
  opened: () => page.locator("[data-row]").first().waitFor({ timeout: TIMEOUT }),
});

test("a GitHub and a Bitbucket remote give a tab each, and each tab mounts its panel", async () => {
  await page.getByRole("navigation", { name: "Tools" }).getByRole("button", { name: "Pull Requests", exact: true }).click();
  await tabs().first().waitFor({ timeout: TIMEOUT });
  assert.deepEqual(await tabs().allInnerTexts(), ["GitHub", "Bitbucket"]);
  await page.getByTestId("github-setup-hint").waitFor({ timeout: TIMEOUT });
  await tabs().filter({ hasText: "Bitbucket" }).click();
  // no Bitbucket account on this profile: the panel of the right service says so
  await page.getByTestId("bitbucket-setup-hint").waitFor({ timeout: TIMEOUT });
  assert.equal(await tabs().filter({ hasText: "Bitbucket" }).getAttribute("aria-selected"), "true");
  await tabs().filter({ hasText: "GitHub" }).click();
  await page.getByTestId("github-setup-hint").waitFor({ timeout: TIMEOUT });
  await shoot("prs-host-tabs");
});

test("removing the GitHub remote while its tab is chosen switches to Bitbucket", async () => {
  g("remote", "remove", "origin");
  await page.getByTestId("bitbucket-setup-hint").waitFor({ timeout: TIMEOUT });
  assert.equal(await page.getByRole("tablist", { name: "Hosting services" }).count(), 0);
  assert.equal(await page.getByTestId("github-setup-hint").count(), 0);
  await shoot("prs-host-bitbucket");
});
