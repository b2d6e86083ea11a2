// The clone dialog's service tabs in the real binary under the real keyring, against our GitHub
// fake and the loopback Azure DevOps: no account shows only the URL tab; the connected services'
// repositories are listed, searched and filtered, and picking one fills the URL and the folder.
// The one clone goes to a repository the fake lists with a file:// address, so nothing leaves
// the machine. Run inside scripts/with-keyring.
import { test } from "node:test";
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { tempHome, tempDir, git, buildRepo, waitUntil, shootSizes, invokeIn, submitFolderPrompt } from "./harness.mjs";
import { startAzureServer } from "./azureServer.mjs";
import { startGithubFake } from "./githubFake.mjs";
import { useSession, page, repo, shots, useWorkspace } from "./session.mjs";

const TIMEOUT = 30000;
const GITHUB_TOKEN = "ghp_CloneTabsToken7731";
const PAT = "az-CloneTabsDistinct4";

let github, azure, workspace, home;

const ipc = (name, args) => invokeIn(page, name, args);

const dialog = () => page.getByRole("dialog", { name: "Clone Repository" });
const tabs = () => dialog().getByRole("tablist", { name: "Source" }).getByRole("tab").allInnerTexts();
const rows = (service) => dialog().getByRole("listbox", { name: `${service} repositories` }).getByRole("option");
const names = async (service) => (await rows(service).allInnerTexts()).map((t) => t.split("\n")[0].trim());

async function openDialog() {
  await page.keyboard.press("Control+n");
  await dialog().waitFor({ timeout: TIMEOUT });
}

const shoot = (name) => shootSizes(page, (w, h) => join(shots, `clone-${name}-${w}x${h}.png`));

useSession({
  home: async () => {
    github = await startGithubFake(GITHUB_TOKEN);
    azure = await startAzureServer(PAT);
    home = tempHome();
    Object.assign(home.env, azure.env, { SAROVEL_GITHUB_BASE_URL: github.base });
    workspace = tempDir("sarovel-clone-ws-");
    return home;
  },
  viewport: { width: 1440, height: 900 },
  timeout: TIMEOUT,
  opened: () => useWorkspace(page, workspace, { timeout: TIMEOUT }),
  close: async () => {
    await azure?.stop();
    github?.child.kill("SIGTERM");
  },
});

test("a profile without accounts has only the URL tab, and asks no service", async () => {
  await openDialog();
  assert.deepEqual(await tabs(), ["URL"]);
  assert.equal(await dialog().getByLabel("Repository URL").inputValue(), "");
  await page.keyboard.press("Escape");
  await dialog().waitFor({ state: "detached" });
  assert.deepEqual(await github.seen(), []);
  assert.deepEqual(await azure.requests(), []);
});

test("GitHub lists the personal repositories, then an organisation's; picking one fills the URL and folder", async () => {
  const [profile] = await ipc("get_profiles");
  await ipc("save_github_token", { profileId: profile.id, token: GITHUB_TOKEN, githubUsername: "octo" });
  await ipc("save_azure_token", { profileId: profile.id, token: PAT, azureUsername: "me", azureOrganization: "acme" });
  await page.reload();
  await page.getByRole("heading", { name: "No repository open" }).waitFor({ timeout: TIMEOUT });

  await openDialog();
  assert.deepEqual(await tabs(), ["GitHub", "Azure DevOps", "URL"]);
  assert.equal(await dialog().getByRole("tab", { name: "GitHub" }).getAttribute("aria-selected"), "true", "the first tab is GitHub");
  await rows("GitHub").first().waitFor({ timeout: TIMEOUT });
  assert.deepEqual(await names("GitHub"), ["notes-app", "app"]);
  const clone = dialog().getByRole("button", { name: "Clone", exact: true });
  assert.ok(await clone.isDisabled(), "nothing picked yet");

  const search = dialog().getByLabel("Search GitHub repositories");
  await search.fill("NOTES");
  assert.deepEqual(await names("GitHub"), ["notes-app"]);
  await dialog().getByRole("button", { name: "Clear search" }).click();
  assert.equal(await search.inputValue(), "");
  assert.equal(await rows("GitHub").count(), 2);

  // A pick goes with its owner: another owner clears it and the search.
  await dialog().getByRole("option", { name: /^notes-app/ }).click();
  assert.equal(await dialog().getByLabel("Repository URL").inputValue(), "https://github.example/octo/notes-app.git");
  await search.fill("app");
  await dialog().getByLabel("Owner").selectOption("acme");
  await dialog().getByRole("option", { name: /^app/ }).waitFor({ timeout: TIMEOUT });
  assert.deepEqual(await names("GitHub"), ["app"]);
  assert.equal(await search.inputValue(), "");
  assert.equal(await dialog().getByLabel("Repository URL").inputValue(), "");
  assert.ok(await clone.isDisabled(), "nothing picked of this owner");
  const seen = (await github.seen()).map((s) => s.path);
  assert.ok(seen.includes("/user/repos") && seen.includes("/user/memberships/orgs") && seen.includes("/orgs/acme/repos"), seen.join(" "));

  await rows("GitHub").first().click();
  assert.equal(await rows("GitHub").first().getAttribute("aria-selected"), "true");
  assert.equal(await dialog().getByLabel("Repository URL").inputValue(), "https://github.example/acme/app.git");
  // the field names the folder that holds the clone; the hint, where the clone goes
  assert.equal(await dialog().getByLabel("Target folder").inputValue(), workspace);
  assert.equal(await dialog().getByTestId("clone-target").innerText(), `Clones into ${join(workspace, "app")}`);
  assert.ok(await clone.isEnabled());
  await shoot("github-tab");

  // A folder chosen with Browse holds the picked repository's folder.
  const elsewhere = tempDir("sarovel-clone-elsewhere-");
  await dialog().getByRole("button", { name: "Browse" }).click();
  const prompt = await submitFolderPrompt(page, elsewhere, "Choose the folder to clone into");
  await prompt.waitFor({ state: "detached" });
  assert.equal(await dialog().getByLabel("Target folder").inputValue(), elsewhere);
  await rows("GitHub").first().click();
  assert.equal(await dialog().getByLabel("Target folder").inputValue(), elsewhere);
  assert.equal(await dialog().getByTestId("clone-target").innerText(), `Clones into ${join(elsewhere, "app")}`);

  // The URL tab has the picked address too, and the default folder rule keeps the picked folder.
  await dialog().getByRole("tab", { name: "URL" }).click();
  assert.equal(await dialog().getByLabel("Repository URL").inputValue(), "https://github.example/acme/app.git");
  await page.keyboard.press("Escape");
  await dialog().waitFor({ state: "detached" });
});

test("Azure DevOps lists every project's repositories and one project's; picking one fills the URL and folder", async () => {
  await openDialog();
  await dialog().getByRole("tab", { name: "Azure DevOps" }).click();
  await rows("Azure DevOps").first().waitFor({ timeout: TIMEOUT });
  assert.deepEqual(await names("Azure DevOps"), ["Contoso.Web", "Contoso.Api"]);
  const targets = async () => (await azure.requests()).map((r) => r.target);
  assert.ok((await targets()).includes("/acme/_apis/projects?api-version=7.1"), (await targets()).join(" "));
  assert.ok((await targets()).includes("/acme/_apis/git/repositories?api-version=7.1"), (await targets()).join(" "));
  const auth = (await azure.requests()).map((r) => r.headers.authorization);
  assert.ok(auth.every((a) => a === "Basic " + Buffer.from(":" + PAT).toString("base64")));

  await dialog().getByLabel("Project").selectOption("My Project");
  await until(async () => (await targets()).includes("/acme/My%20Project/_apis/git/repositories?api-version=7.1"), "one project listed");
  await rows("Azure DevOps").first().waitFor({ timeout: TIMEOUT });
  await dialog().getByLabel("Search Azure DevOps repositories").fill("api");
  assert.deepEqual(await names("Azure DevOps"), ["Contoso.Api"]);
  await rows("Azure DevOps").first().click();
  assert.equal(await dialog().getByLabel("Repository URL").inputValue(), "https://acme@dev.azure.com/acme/My%20Project/_git/Contoso.Api");
  assert.equal(await dialog().getByLabel("Target folder").inputValue(), workspace);
  assert.equal(await dialog().getByTestId("clone-target").innerText(), `Clones into ${join(workspace, "Contoso.Api")}`);
  assert.ok(await dialog().getByRole("button", { name: "Clone", exact: true }).isEnabled());
  await shoot("azure-tab");
  assert.equal((await page.content()).includes(PAT), false, "the PAT is nowhere on the page");
  await page.keyboard.press("Escape");
  await dialog().waitFor({ state: "detached" });
});

test("a picked repository clones as one typed on the URL tab, and opens as a tab", async () => {
  const base = tempDir("sarovel-clone-azure-src-");
  const bare = join(base, "Local.Tools.git");
  buildRepo(join(base, "work"), { commits: [{ files: { "tool.sh": "echo tool\n" }, message: "The first tool" }], remotes: [{ name: "origin", bare: true, path: bare }] }, home.env);
  await azure.addRepository({ id: "repo-tools", name: "Local.Tools", remoteUrl: `file://${bare}` });

  await openDialog();
  await dialog().getByRole("tab", { name: "Azure DevOps" }).click();
  await dialog().getByLabel("Search Azure DevOps repositories").fill("tools");
  await dialog().getByRole("option", { name: /Local\.Tools/ }).click();
  const target = join(workspace, "Local.Tools");
  assert.equal(await dialog().getByTestId("clone-target").innerText(), `Clones into ${target}`);
  await dialog().getByRole("button", { name: "Clone", exact: true }).click();
  await dialog().waitFor({ state: "detached", timeout: TIMEOUT });
  assert.ok(existsSync(join(target, ".git")));
  assert.equal(git(target, ["log", "--format=%s"], home.env).trim(), "The first tool");
  await page.getByRole("tablist", { name: "Repositories" }).getByRole("tab", { name: /Local\.Tools/ }).first().waitFor({ timeout: TIMEOUT });
  const repos = await ipc("get_all_repositories");
  assert.ok(repos.some((r) => r.path === target), "the store holds the clone");
});

test("GitHub's repositories are read page after page, and a list cut at 1,000 says so", async () => {
  await fetch(`${github.base}/__admin/user-repos?count=1048`);
  await openDialog();
  await dialog().getByRole("tab", { name: "GitHub" }).click();
  await until(async () => (await rows("GitHub").count()) === 1000, "the first 1,000 of 1,050 repositories");
  assert.equal(await dialog().getByTestId("list-cut-note").innerText(), "Showing the first 1,000 repositories; GitHub may have more.");
  const reads = (await github.seen()).filter((s) => s.path === "/user/repos").slice(-10);
  const first = "/user/repos?sort=updated&direction=desc&per_page=100";
  assert.deepEqual(
    reads.map((s) => s.target),
    [first, ...Array.from({ length: 9 }, (_, i) => `${first}&page=${i + 2}`)],
  );
  assert.ok(reads.every((s) => s.headers.authorization === `Bearer ${GITHUB_TOKEN}`));
  // GitHub's order kept: the last one read is the 998th added after the two seeded ones.
  const search = dialog().getByLabel("Search GitHub repositories");
  await search.fill("more-998");
  assert.deepEqual(await names("GitHub"), ["more-998"]);
  await search.fill("more-999");
  await dialog().getByText('No repositories found matching "more-999"').waitFor({ timeout: TIMEOUT });
  await page.keyboard.press("Escape");
  await dialog().waitFor({ state: "detached" });
});

const until = (check, what) => waitUntil(check, what, { timeout: TIMEOUT, interval: 20 });
