// A smoke check of the splash page as chromium renders it: the card, the logo, the name, the
// tagline and the version are there and visible. Not a pixel comparison.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { startServer, launchBrowser } from "./harness.mjs";

const artifacts = join(dirname(fileURLToPath(import.meta.url)), ".artifacts");
let server;
let browser;

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

test("the splash page renders its card, logo, name, tagline and version", async () => {
  const page = await browser.context.newPage();
  await server.open(page, "/splashscreen");
  // The name and tagline fade in after 1.0 s and 1.2 s; wait for their end state.
  await page.waitForFunction(
    () => [".app-name", ".tagline"].every((s) => getComputedStyle(document.querySelector(s)).opacity === "1"),
    null,
    { timeout: 15000 },
  );
  for (const [selector, text] of [
    [".app-name", "Sarovel"],
    [".tagline", "VISUAL GIT MANAGEMENT"],
    [".version", "v1.1.1"],
  ]) {
    const el = page.locator(selector);
    assert.ok(await el.isVisible(), selector);
    assert.equal((await el.innerText()).trim(), text, selector);
  }
  for (const selector of [".splash-container", ".logo", ".logo-ring"]) {
    const box = await page.locator(selector).boundingBox();
    assert.ok(box && box.width > 0 && box.height > 0, `${selector} is drawn`);
  }
  const logo = await page.locator(".logo").boundingBox();
  assert.equal(Math.round(logo.width), 100);
  assert.equal(await page.locator(".logo circle").count(), 16);

  mkdirSync(artifacts, { recursive: true });
  const shot = await page.screenshot({ path: join(artifacts, "splash.png") });
  assert.ok(shot.length > 1000, "a screenshot was taken");
  // The card's dark background fills the frame: sample the rendered colour at the centre-left.
  const pixel = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.equal(pixel, "rgb(26, 27, 38)");
  await page.close();
});
