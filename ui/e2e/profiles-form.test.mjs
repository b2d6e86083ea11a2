// The new-profile form of the Profiles dialog against the real binary: the Git identity is
// required, the clone folder is kept, Enter in the last field creates the profile (checked in the
// program's database), and each row shows the profile's initial.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { join } from "node:path";
import { startServer, launchBrowser, tempDir, shootSizes, repoRoot, storeFile } from "./harness.mjs";

const TIMEOUT = 30000;
const shots = join(repoRoot, "ui", "e2e", ".artifacts");
let server;
let browser;
let page;

const dialog = () => page.getByRole("dialog", { name: "Profiles" });
const rows = () => {
  const db = storeFile(server.home.env);
  const out = execFileSync("sqlite3", ["-separator", "|", db, "SELECT name, git_name, git_email, IFNULL(workspace_path, '') FROM profiles ORDER BY name"], { encoding: "utf8" });
  return out.trim() === "" ? [] : out.trim().split("\n").map((l) => l.split("|"));
};

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1000, height: 600 });
  await server.open(page);
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

test("a new profile needs its Git name and e-mail; Enter in the folder field creates it with the folder", async () => {
  await page.getByRole("button", { name: "Create profile" }).click({ timeout: TIMEOUT });
  const d = dialog();
  const create = d.getByRole("button", { name: "Create profile" });
  await d.getByLabel("Profile name").fill("work");
  assert.equal(await create.isDisabled(), true, "a name alone is not a profile");
  await d.getByLabel("Git user name").fill("Ada Lovelace");
  assert.equal(await create.isDisabled(), true, "nor is one without an e-mail");
  await d.getByLabel("Git e-mail").fill("ada@example.com");
  assert.equal(await d.getByLabel("Profile name").getAttribute("placeholder"), "My profile");
  const folder = tempDir("sarovel-clones-");
  await d.getByLabel("Default clone folder").fill(folder);
  await d.getByText("When set, the clone dialog will auto-fill this path as the target folder.").waitFor();
  await shootSizes(page, (w, h) => join(shots, `profiles-new-${w}x${h}.png`));
  assert.deepEqual(rows(), [], "nothing stored before the form is sent");
  await d.getByLabel("Default clone folder").press("Enter");
  await d.waitFor({ state: "detached", timeout: TIMEOUT });
  assert.deepEqual(rows(), [["work", "Ada Lovelace", "ada@example.com", folder]]);
});

test("each profile row shows the upper-cased initial of its name", async () => {
  await page.getByRole("button", { name: "Profiles" }).click();
  const row = dialog().getByTestId("profile-row");
  await row.first().waitFor({ timeout: TIMEOUT });
  assert.equal(await row.count(), 1);
  assert.equal(await row.getByTestId("profile-avatar").innerText(), "W");
  await shootSizes(page, (w, h) => join(shots, `profiles-rows-${w}x${h}.png`));
  await page.keyboard.press("Escape");
});

// A second profile joins the list; the current one, and what it has open, stays until the user
// picks the new row.
test("a second profile is added to the list without switching to it", async () => {
  await page.getByRole("button", { name: "Profiles" }).click();
  const d = dialog();
  await d.getByTestId("profile-row").first().waitFor({ timeout: TIMEOUT });
  await d.getByLabel("Profile name").fill("home");
  await d.getByLabel("Git user name").fill("Ada at home");
  await d.getByLabel("Git e-mail").fill("ada@home.example.com");
  await d.getByRole("button", { name: "Create profile" }).click();
  await d.getByTestId("profile-row").nth(1).waitFor({ timeout: TIMEOUT });
  assert.deepEqual(rows().map((r) => r[0]), ["home", "work"]);
  assert.equal(await d.getByLabel("Profile name").inputValue(), "", "the form is empty again");
  assert.match(await page.locator("header").innerText(), /work/i, "the header still shows the first profile");
  // the Browse button, in a page with no native folder dialog, asks for the path instead
  await d.getByRole("button", { name: "Browse" }).click();
  const prompt = page.getByRole("dialog", { name: "Default clone folder" });
  await prompt.waitFor({ timeout: TIMEOUT });
  const folder = tempDir("sarovel-browse-");
  await prompt.getByLabel("Folder path").fill(folder);
  await prompt.getByRole("button", { name: "Open" }).click();
  await prompt.waitFor({ state: "detached", timeout: TIMEOUT });
  assert.equal(await d.getByLabel("Default clone folder").inputValue(), folder);
  await page.keyboard.press("Escape");
});
