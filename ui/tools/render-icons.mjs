// Renders the scalable application icon to the PNG sizes the hicolor theme installs, with the
// chromium the browser tests use: node ui/tools/render-icons.mjs (from the repository root).
import { chromium } from "playwright-core";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const root = join(import.meta.dirname, "..", "..");
const icons = join(root, "data", "icons", "hicolor");
const svg = readFileSync(join(icons, "scalable", "apps", "com.sarovel.dev.svg"), "utf8");

const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--headless", "--no-sandbox"] });
try {
  const page = await browser.newPage();
  for (const size of [48, 128, 256]) {
    await page.setViewportSize({ width: size, height: size });
    await page.setContent(
      `<html><body style="margin:0;background:transparent"><img src="data:image/svg+xml;base64,${Buffer.from(svg).toString("base64")}" width="${size}" height="${size}"></body></html>`,
    );
    const png = await page.screenshot({ omitBackground: true, clip: { x: 0, y: 0, width: size, height: size } });
    const dir = join(icons, `${size}x${size}`, "apps");
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, "com.sarovel.dev.png"), png);
  }
} finally {
  await browser.close();
}
