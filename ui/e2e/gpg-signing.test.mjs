// A commit signed with a passphrase key from the commit area of the real binary: gpg asks for the
// passphrase, a wrong one keeps the dialog open, the right one commits, and git verifies it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { git, tempDir, tempHome, makeRepo, waitUntil, invokeIn, recordOpener, storeFile } from "./harness.mjs";
import { useSession, page, repo, env, shots } from "./session.mjs";

const TIMEOUT = 60000;
const PASSPHRASE = "opened by the right words";

let gnupg;
let opened;

const g = (...args) => git(repo, args, env);
const panel = () => page.getByTestId("staging-panel");

const invoke = (name, args) => invokeIn(page, name, args);

const until = (check, what, timeout = TIMEOUT) => waitUntil(check, what, { timeout });

useSession({
  home: async () => {
    const home = tempHome();
    // a short home: the agent's socket path must fit in a socket address
    gnupg = mkdtempSync("/tmp/sgpe");
    home.env.GNUPGHOME = gnupg;
    opened = recordOpener(home);
    return home;
  },
  fixture: () => makeRepo(join(tempDir("sarovel-gpg-"), "signed"), env),
  viewport: { width: 1440, height: 900 },
  timeout: TIMEOUT,
  opened: async () => {
    await page.locator("[data-row]").first().waitFor({ timeout: TIMEOUT });

    const key = await invoke("generate_gpg_key", { name: "Sarovel Test", email: "test@example.com", passphrase: PASSPHRASE });
    const [profile] = await invoke("get_profiles");
    // the signing row the integration page would write
    const db = storeFile(env);
    execFileSync("sqlite3", [
      db,
      `INSERT INTO integrations (id, integration_type, owner_profile_id, gpg_sign_commits, gpg_key_id, created_at) VALUES ('gpg-int', 'github', '${profile.id}', 1, '${key.key_id}', 0)`,
    ]);
  },
  close: async () => {
    try {
      execFileSync("gpgconf", ["--kill", "gpg-agent"], { env: { PATH: process.env.PATH, GNUPGHOME: gnupg } });
    } catch {
      // no agent was started
    }
    rmSync(gnupg, { recursive: true, force: true });
  },
});

test("the passphrase dialog: a wrong one keeps it open, the right one commits a verified commit", async () => {
  writeFileSync(join(repo, "signed.txt"), "signed\n");
  g("add", "signed.txt");
  await page.getByRole("navigation", { name: "Tools" }).getByRole("button", { name: "Commit" }).click();
  await panel().waitFor({ timeout: TIMEOUT });
  await panel().getByPlaceholder("Summary").fill("feat: a signed commit");
  const before = g("rev-parse", "HEAD").trim();
  await panel().getByRole("button", { name: "Commit", exact: true }).click();

  const dialog = page.getByRole("dialog", { name: "GPG passphrase" });
  await dialog.waitFor({ timeout: TIMEOUT });
  await dialog.getByPlaceholder("Enter passphrase...").fill("not these words");
  await dialog.getByRole("button", { name: "Unlock" }).click();
  await dialog.getByRole("alert").waitFor({ timeout: TIMEOUT });
  await page.screenshot({ path: join(shots, "gpg-passphrase-1440.png") });
  await page.setViewportSize({ width: 1000, height: 600 });
  await page.screenshot({ path: join(shots, "gpg-passphrase-1000.png") });
  assert.equal(g("rev-parse", "HEAD").trim(), before, "nothing committed with a wrong passphrase");

  await dialog.getByPlaceholder("Enter passphrase...").fill(PASSPHRASE);
  await dialog.getByRole("button", { name: "Unlock" }).click();
  await dialog.waitFor({ state: "detached", timeout: TIMEOUT });
  await until(() => g("rev-parse", "HEAD").trim() !== before, "commit made");
  assert.equal(g("log", "-1", "--format=%s"), "feat: a signed commit\n");
  g("verify-commit", "HEAD");
  const info = await invoke("verify_commit_signature", { repoId: (await invoke("get_all_repositories"))[0].id, commitOid: g("rev-parse", "HEAD").trim() });
  assert.equal(info.status, "verified");

  // selecting the commit checks its signature again, and the details say what git says
  const asked = [];
  const onRequest = (r) => r.url().includes("/ipc/verify_commit_signature") && asked.push(JSON.parse(r.postData()));
  page.on("request", onRequest);
  await page.locator("[data-row]").filter({ hasText: "feat: a signed commit" }).first().click();
  const shown = page.getByTestId("commit-signature");
  await shown.and(page.locator("[data-status=verified]")).waitFor({ timeout: TIMEOUT });
  page.off("request", onRequest);
  assert.deepEqual(asked.map((a) => a.commitOid), [g("rev-parse", "HEAD").trim()]);
  assert.match(await shown.innerText(), /verified/);
});

test("the integration hub's GPG set-up: from a key of another e-mail to signing on, and a verified commit", async () => {
  const other = await invoke("generate_gpg_key", { name: "Someone Else", email: "else@example.com", passphrase: null });
  const db = storeFile(env);
  const row = () => execFileSync("sqlite3", [db, "SELECT gpg_sign_commits, gpg_key_id FROM integrations WHERE id = 'gpg-int'"], { encoding: "utf8" }).trim();
  execFileSync("sqlite3", [db, `UPDATE integrations SET gpg_sign_commits = 0, gpg_key_id = '${other.key_id}' WHERE id = 'gpg-int'`]);
  await page.setViewportSize({ width: 1440, height: 900 });

  await page.getByRole("button", { name: "Profiles" }).click();
  const dialog = page.getByRole("dialog", { name: "Profiles" }).last();
  await dialog.getByRole("button", { name: /^Accounts of / }).first().click();
  await dialog.locator('[data-provider="github"]').getByRole("button", { name: "GPG set-up" }).click();
  const setup = dialog.getByTestId("gpg-setup");
  const keyRow = (id) => setup.getByRole("button").filter({ hasText: id });
  await keyRow(other.key_id).waitFor({ timeout: TIMEOUT });
  assert.doesNotMatch(await keyRow(other.key_id).innerText(), /profile e-mail/, "the other key does not match the profile");
  assert.equal(await setup.getByText(/Signing is on/).count(), 0);

  await setup.getByRole("button", { name: "Generate a new key" }).click();
  await setup.getByRole("button", { name: "Generate key" }).click();
  await setup.getByRole("heading", { name: "GPG public key" }).waitFor({ timeout: TIMEOUT });
  const made = (await setup.locator("code").first().innerText()).trim();
  assert.notEqual(made, other.key_id);
  assert.match(await setup.locator("pre").innerText(), /BEGIN PGP PUBLIC KEY BLOCK/);
  const steps = setup.getByTestId("gpg-instructions");
  assert.match(await steps.innerText(), /^Instructions for GitHub/);
  await steps.scrollIntoViewIfNeeded();
  await page.screenshot({ path: join(shots, "gpg-public-key-1440.png") });
  await page.setViewportSize({ width: 1000, height: 600 });
  await steps.scrollIntoViewIfNeeded();
  await page.screenshot({ path: join(shots, "gpg-public-key-1000.png") });
  await page.setViewportSize({ width: 1440, height: 900 });
  await steps.getByRole("button", { name: "Open GitHub GPG keys" }).click();
  await until(() => existsSync(opened), "the key page opened outside the program");
  assert.equal(readFileSync(opened, "utf8").trim(), "https://github.com/settings/keys");
  await setup.getByRole("button", { name: "Test GPG signing" }).click();
  await setup.getByText("GPG signing works with this key.").waitFor({ timeout: TIMEOUT });
  await setup.getByRole("button", { name: "Enable GPG signing" }).click();
  // read back from the store: the set-up now says what holds
  await setup.getByText(`Signing is on with key ${made}.`).waitFor({ timeout: TIMEOUT });
  assert.equal(row(), `1|${made}`);
  assert.match(await keyRow(made).innerText(), /profile e-mail/);
  await page.screenshot({ path: join(shots, "gpg-setup-on-1440.png") });
  await page.setViewportSize({ width: 1000, height: 600 });
  await page.screenshot({ path: join(shots, "gpg-setup-on-1000.png") });
  await page.setViewportSize({ width: 1440, height: 900 });
  await dialog.getByRole("button", { name: "Close" }).click();

  writeFileSync(join(repo, "hub.txt"), "signed after the set-up\n");
  g("add", "hub.txt");
  await panel().getByPlaceholder("Summary").fill("feat: signed with the new key");
  const before = g("rev-parse", "HEAD").trim();
  await panel().getByRole("button", { name: "Commit", exact: true }).click();
  await until(() => g("rev-parse", "HEAD").trim() !== before, "commit made");
  g("verify-commit", "HEAD"); // throws unless git verifies the signature
  assert.match(g("log", "-1", "--format=%G?%n%GK"), new RegExp(`^G\\n.*${made.slice(-8)}`, "i"));
});
