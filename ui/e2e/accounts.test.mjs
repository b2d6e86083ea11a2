// Accounts in the real binary under the real keyring: connecting GitHub by token and GitLab by
// SSH from a profile's integrations, sharing an account with another profile and stopping, and
// the integrations settings with Jira. Checked in the keyring, the store and the fakes' logs.
// Run inside scripts/with-keyring.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { startServer, launchBrowser, tempHome, createProfile, shootSizes, storeFile, waitUntil } from "./harness.mjs";
import { startProviderFakes, startSshServer, keyring, sql } from "./accountServers.mjs";

const GITHUB_TOKEN = "ghp_E2eDistinctToken7";
const JIRA = { email: "j@example.org", token: "jira-E2eDistinct9" };
// An API token signs in with the Atlassian account's e-mail as the user.
const BITBUCKET = { username: "bucket@example.org", password: "ATATT-bb-E2eDistinct3" };
const AZURE_PAT = "az-E2eDistinct5";

let server, browser, page, fakes, sshd, home, dbFile;
const artifacts = join(import.meta.dirname, ".artifacts");

const shoot = (name) => shootSizes(page, (w) => join(artifacts, `accounts-${name}-${w}.png`));

const dialog = () => page.getByRole("dialog", { name: "Profiles" }).last();
async function openAccounts(name) {
  await page.getByRole("button", { name: "Profiles" }).click();
  await dialog().getByRole("button", { name: `Accounts of ${name}` }).click();
  await dialog().getByLabel("Integrations", { exact: true }).waitFor();
}
const card = (provider) => dialog().locator(`[data-provider="${provider}"]`);
const profileId = (name) => sql(dbFile, `SELECT id FROM profiles WHERE name = '${name}'`);
const integrationId = (type, owner) =>
  sql(dbFile, `SELECT id FROM integrations WHERE integration_type = '${type}' AND owner_profile_id = '${profileId(owner)}'`);

before(async () => {
  mkdirSync(artifacts, { recursive: true });
  home = tempHome();
  fakes = await startProviderFakes({ github: GITHUB_TOKEN, gitlab: "unused", jira: JIRA, bitbucket: BITBUCKET, azure: AZURE_PAT });
  sshd = await startSshServer(home.root);
  Object.assign(home.env, fakes.env, { PATH: `${sshd.binDir}:${process.env.PATH}` });
  dbFile = storeFile(home.env);
  server = await startServer(home);
  browser = await launchBrowser();
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1400, height: 900 });
  await server.open(page);
  await createProfile(page, { name: "Work", email: "work@example.com" });
  await page.getByRole("button", { name: "Profiles" }).click();
  const d = dialog();
  await d.getByLabel("Profile name").fill("Home");
  await d.getByLabel("Git user name").fill("Home User");
  await d.getByLabel("Git e-mail").fill("home@example.com");
  await d.getByRole("button", { name: "Create profile" }).click();
  // a second profile joins the list and the dialog stays open on it; Work stays current
  await dialog().getByTestId("profile-row").filter({ hasText: "Home" }).waitFor({ timeout: 30000 });
  await dialog().getByRole("button", { name: /^Work/ }).click();
});

after(async () => {
  await browser?.close();
  await server?.stop();
  await sshd?.stop();
  await fakes?.stop();
  home?.cleanup();
});

test("connect GitHub by token: validate, a changed token asks again, save lights HTTPS", async () => {
  await openAccounts("Work");
  await shoot("hub-empty");
  await card("github").getByRole("button", { name: "GitHub account" }).click();
  await dialog().getByRole("button", { name: /Personal Access Token/ }).click();
  const tokenField = dialog().getByLabel("Personal Access Token");
  await tokenField.fill("ghp_wrong");
  await dialog().getByRole("button", { name: "Validate" }).click();
  await dialog().getByRole("alert").waitFor();
  // GitHub's message in a sentence, the whole refusal as the tooltip, and never its JSON
  const refusal = dialog().getByRole("alert");
  assert.match(await refusal.innerText(), /^GitHub refused the token — Bad credentials\. Check the token/);
  assert.doesNotMatch(await refusal.innerText(), /[{}]|documentation_url/);
  const said = refusal.locator("[data-git-text]");
  assert.match(await said.getAttribute("title"), /^Invalid or expired token: GitHub API error: 401 Unauthorized: Bad credentials$/);
  await shoot("github-refused");
  await tokenField.fill(GITHUB_TOKEN);
  await dialog().getByRole("button", { name: "Validate" }).click();
  await dialog().getByText("@octo").waitFor();
  // Editing the token after a good check asks for a new one.
  await tokenField.fill(GITHUB_TOKEN + "x");
  await dialog().getByRole("button", { name: "Validate" }).waitFor();
  assert.equal(await dialog().getByRole("button", { name: "Save and Connect" }).count(), 0);
  await tokenField.fill(GITHUB_TOKEN);
  await dialog().getByRole("button", { name: "Validate" }).click();
  await shoot("github-validated");
  await dialog().getByRole("button", { name: "Save and Connect" }).click();
  await card("github").getByText("@octo").waitFor();
  assert.equal(await card("github").locator('[data-badge="https"]').getAttribute("class").then((c) => /badgeOn/.test(c)), true);
  await shoot("hub-github");

  const work = profileId("Work");
  const id = integrationId("github", "Work");
  assert.equal(keyring("sarovel-int-github", id), GITHUB_TOKEN);
  assert.equal(keyring("sarovel", work), GITHUB_TOKEN);
  assert.equal(sql(dbFile, `SELECT github_username FROM profiles WHERE id = '${work}'`), "octo");
  const bearer = fakes.requests.filter((r) => r.path === "/user").map((r) => r.credential);
  assert.ok(bearer.includes(`Bearer ${GITHUB_TOKEN}`));
  assert.ok(!readFileSync(dbFile).includes(GITHUB_TOKEN), "the token is not in the store");
  assert.ok(!server.stderr().includes(GITHUB_TOKEN), "the token is not in the server's output");
});

test("connect GitLab by SSH: generate a key, copy, test against sshd, save the key path", async () => {
  await card("gitlab").getByRole("button", { name: "GitLab account" }).click();
  await dialog().getByRole("button", { name: /^SSH/ }).click();
  await dialog().getByLabel("GitLab user name").fill(" tanuki ");
  await dialog().getByRole("button", { name: "Continue" }).click();
  await dialog().getByRole("button", { name: /Use specific SSH key/ }).click();
  await dialog().getByRole("button", { name: "Generate a new key" }).click();
  await shoot("ssh-generate");
  assert.equal(await dialog().getByLabel("File name").inputValue(), "sarovel_id_ed25519");
  await dialog().getByRole("button", { name: "Generate key" }).click();
  const shown = dialog().getByLabel("Public key");
  await shown.waitFor();
  const keyFile = join(home.env.HOME, ".ssh", "sarovel_id_ed25519");
  assert.equal((await shown.innerText()).trim(), readFileSync(keyFile + ".pub", "utf8").trim());
  await dialog().getByRole("button", { name: /Copy to clipboard|Copied/ }).click();
  await shoot("ssh-public-key");

  sshd.authorize(keyFile + ".pub");
  await dialog().getByRole("button", { name: "Test connection" }).click();
  await dialog().getByRole("status").filter({ hasText: "SSH connection successful" }).waitFor({ timeout: 30000 });
  assert.match(sshd.argsLog(), new RegExp(`-i ${keyFile} git@gitlab\\.com`));
  await dialog().getByRole("button", { name: "Save configuration" }).click();
  await card("gitlab").getByText("@tanuki").waitFor();
  assert.match(await card("gitlab").locator('[data-badge="ssh"]').getAttribute("class"), /badgeOn/);
  assert.equal(sql(dbFile, `SELECT auth_method || '|' || ssh_key_path || '|' || username FROM integrations WHERE integration_type = 'gitlab'`), `ssh_key|${keyFile}|tanuki`);
});

test("share GitHub with another profile and stop sharing", async () => {
  const homeId = profileId("Home");
  await card("github").getByRole("button", { name: "Share" }).click();
  const share = page.getByRole("dialog", { name: "Share integration" });
  await share.locator('[data-profile="Home"]').getByRole("button", { name: "Share" }).waitFor();
  await shoot("share");
  await share.locator('[data-profile="Home"]').getByRole("button", { name: "Share" }).click();
  await share.waitFor({ state: "detached" });
  assert.equal(keyring("sarovel", homeId), GITHUB_TOKEN);
  assert.equal(sql(dbFile, `SELECT COUNT(*) FROM profile_integrations WHERE profile_id = '${homeId}'`), "1");

  await card("github").getByRole("button", { name: "Share" }).click();
  await share.locator('[data-profile="Home"]').getByRole("button", { name: "Stop sharing" }).click();
  await share.waitFor({ state: "detached" });
  assert.equal(keyring("sarovel", homeId), null);
  assert.equal(sql(dbFile, `SELECT COUNT(*) FROM profile_integrations WHERE profile_id = '${homeId}'`), "0");
});

test("integrations settings: connect, test and disconnect Jira, disconnect GitHub, switch profile", async () => {
  await dialog().getByRole("button", { name: "Integrations settings" }).click();
  const settings = dialog().getByLabel("Integrations settings");
  await settings.getByLabel("GitHub").getByText("Connected as octo").waitFor();
  const connect = settings.getByRole("button", { name: "Connect Jira" });
  await settings.getByLabel("Site").fill("acme.atlassian.net");
  await settings.getByLabel("E-mail").fill(JIRA.email);
  assert.equal(await connect.isDisabled(), true, "all three fields are needed");
  await settings.getByLabel("API token").fill(JIRA.token);
  await shoot("settings-jira-form");
  await connect.click();
  await settings.getByText("Connected as Jira Person").waitFor();
  await settings.getByRole("button", { name: "Test connection" }).click();
  await settings.getByText("Connected as Jira Person").waitFor();
  await shoot("settings-connected");
  const work = profileId("Work");
  const jiraId = integrationId("jira", "Work");
  assert.deepEqual(JSON.parse(keyring("sarovel-int-jira", work)), { domain: "acme.atlassian.net", ...JIRA });
  assert.ok(fakes.requests.some((r) => r.path === "/rest/api/3/myself" && r.credential.startsWith("Basic ")));

  await settings.getByLabel("Jira").getByRole("button", { name: "Disconnect" }).click();
  await settings.getByLabel("Jira").getByText("Not connected").waitFor();
  assert.equal(keyring("sarovel-int-jira", work), null);
  assert.equal(keyring("sarovel-int-jira", jiraId), null);

  const githubId = integrationId("github", "Work");
  await settings.getByLabel("GitHub").getByRole("button", { name: "Disconnect" }).click();
  await settings.getByLabel("GitHub").getByText("Not connected").waitFor();
  assert.equal(keyring("sarovel", work), null);
  assert.equal(keyring("sarovel-int-github", githubId), null);
  assert.equal(sql(dbFile, `SELECT COUNT(*) FROM integrations WHERE integration_type = 'github'`), "0");

  // Another profile: every card is read again for it.
  await dialog().getByRole("button", { name: "Close" }).click();
  await page.getByRole("button", { name: "Profiles" }).click();
  await dialog().getByRole("button", { name: /^Home/ }).click();
  await openAccounts("Home");
  await dialog().getByRole("button", { name: "Integrations settings" }).click();
  await dialog().getByText("Profile: Home").waitFor();
  // the cards read the new profile's rows after its name shows
  // (Work's card said the same, and the card shows its reading in between: wait for it to settle)
  const gitlabState = dialog().getByLabel("GitLab").getByText("Not connected");
  await waitUntil(async () => (await gitlabState.count()) === 1, "Home's GitLab card read", { timeout: 30000, page });
  assert.equal(await gitlabState.count(), 1);
});

test("profile list: set as default, and deleting a profile takes its secrets with it", async () => {
  // Home (current, its integrations settings open) connects Jira first.
  const settings = dialog().getByLabel("Integrations settings");
  await settings.getByLabel("Site").fill("acme.atlassian.net");
  await settings.getByLabel("E-mail").fill(JIRA.email);
  await settings.getByLabel("API token").fill(JIRA.token);
  await settings.getByRole("button", { name: "Connect Jira" }).click();
  await settings.getByText("Connected as Jira Person").waitFor();
  const homeJira = integrationId("jira", "Home");
  await dialog().getByRole("button", { name: "Close" }).click();
  await page.getByRole("button", { name: "Profiles" }).click();
  await dialog().getByRole("button", { name: "Set Home as default" }).click();
  await dialog().getByRole("button", { name: "Set Work as default" }).waitFor();
  assert.equal(sql(dbFile, "SELECT name FROM profiles WHERE is_default = 1"), "Home");
  assert.equal(await dialog().getByRole("button", { name: "Set Home as default" }).count(), 0);

  // Editing a profile changes its row, the rest stays.
  await dialog().getByRole("button", { name: "Edit Work" }).click();
  const form = dialog().getByRole("form", { name: "Edit profile" });
  assert.equal(await form.getByLabel("Git email (user.email)").inputValue(), "work@example.com");
  await form.getByLabel("Git email (user.email)").fill("work2@example.com");
  await form.getByLabel("Default clone folder").fill("/srv/clones");
  await shoot("profile-form");
  await form.getByRole("button", { name: "Save profile" }).click();
  await dialog().getByRole("button", { name: "Edit Work" }).waitFor();
  assert.equal(sql(dbFile, `SELECT git_email || '|' || workspace_path || '|' || name FROM profiles WHERE id = '${profileId("Work")}'`), "work2@example.com|/srv/clones|Work");
  await shoot("profile-list");

  const homeId = profileId("Home");
  assert.notEqual(keyring("sarovel-int-jira", homeId), null);
  await dialog().getByRole("button", { name: "Delete Home" }).click();
  const confirm = page.getByRole("dialog", { name: "Delete profile" });
  assert.match(await confirm.innerText(), /Delete profile "Home"\?/);
  await shoot("delete-confirm");
  await confirm.getByRole("button", { name: "Delete" }).click();
  await dialog().getByRole("button", { name: "Delete Home" }).waitFor({ state: "detached" });
  assert.equal(sql(dbFile, "SELECT COUNT(*) FROM profiles WHERE name = 'Home'"), "0");
  assert.equal(keyring("sarovel-int-jira", homeId), null);
  assert.equal(keyring("sarovel-int-jira", homeJira), null);
});

test("connect Bitbucket and Azure DevOps by token; an edited field asks for a new check", async () => {
  await dialog().getByRole("button", { name: "Accounts of Work" }).click();
  await card("bitbucket").getByRole("button", { name: "Bitbucket account" }).click();
  await dialog().getByRole("button", { name: /Personal Access Token/ }).click();
  await dialog().getByLabel("Username or e-mail").fill(BITBUCKET.username);
  await dialog().getByLabel("API token").fill(BITBUCKET.password);
  await shoot("bitbucket-token");
  await dialog().getByRole("button", { name: "Validate" }).click();
  await dialog().getByText("@Bit Bucket").waitFor();
  await dialog().getByLabel("Username or e-mail").fill("someone-else");
  await dialog().getByRole("button", { name: "Validate" }).waitFor();
  await dialog().getByLabel("Username or e-mail").fill(BITBUCKET.username);
  await dialog().getByRole("button", { name: "Validate" }).click();
  await dialog().getByRole("button", { name: "Save and Connect" }).click();
  await card("bitbucket").getByText("@bucket").waitFor();
  const work = profileId("Work");
  assert.deepEqual(JSON.parse(keyring("sarovel-int-bitbucket", work)), { app_password: BITBUCKET.password, username: BITBUCKET.username });

  await card("azure").getByRole("button", { name: "Azure DevOps account" }).click();
  await dialog().getByRole("button", { name: /Personal Access Token/ }).click();
  await dialog().getByLabel("Personal Access Token").fill(AZURE_PAT);
  await dialog().getByLabel("Organisation").fill("contoso");
  await shoot("azure-token");
  await dialog().getByRole("button", { name: "Validate" }).click();
  await dialog().getByText("@contoso").waitFor();
  await dialog().getByRole("button", { name: "Save and Connect" }).click();
  await card("azure").getByText("@contoso").waitFor();
  assert.equal(keyring("sarovel-azure", work), AZURE_PAT);
  assert.equal(keyring("sarovel-int-azure", integrationId("azure", "Work")), AZURE_PAT);
  assert.equal(sql(dbFile, `SELECT azure_organization FROM profiles WHERE id = '${work}'`), "contoso");
  assert.ok(fakes.requests.some((r) => r.path.startsWith("/contoso/_apis/projects?api-version=7.1")));
  await shoot("hub-connected");
  const store = Buffer.concat([readFileSync(dbFile), existsSync(`${dbFile}-wal`) ? readFileSync(`${dbFile}-wal`) : Buffer.alloc(0)]);
  for (const secret of [GITHUB_TOKEN, JIRA.token, BITBUCKET.password, AZURE_PAT]) {
    assert.ok(!store.includes(secret), "no secret in the store");
    assert.ok(!server.stderr().includes(secret), "no secret in the server's output");
  }
});
