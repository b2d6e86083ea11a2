// The layout at the smallest window and with the keyboard, against the real binary: every rail
// button can be reached at 1000×600 with all tools shown, a history wider than its graph column
// scrolls sideways to its last lane, the focus is drawn on every control Tab reaches, a dialog
// keeps what is typed, and an empty date filter shows no date.
import { test } from "node:test";
import assert from "node:assert/strict";
import { waitUntil } from "./harness.mjs";
import { useSession, page, screenshots } from "./session.mjs";

const TIMEOUT = 30000;
const BRANCHES = 30;

const until = (check, what, timeout = TIMEOUT) => waitUntil(check, what, { timeout, page });
const rail = () => page.getByRole("navigation", { name: "Tools" });

// thirty branches that each add a commit on "base" and are never merged: thirty lanes open at once
const lanes = Array.from({ length: BRANCHES }, (_, n) => ({ branch: `lane-${n + 1}`, from: "base", allowEmpty: true, message: `lane ${n + 1}`, date: `${1700000001 + n} +0000` }));

useSession({
  prefix: "wide",
  name: "wide",
  spec: { commits: [{ id: "base", files: { "base.txt": "base\n" }, message: "Initial revision" }, ...lanes], head: "main" },
  viewport: { width: 1000, height: 600 },
  timeout: TIMEOUT,
  opened: () => page.locator("[data-row]").filter({ hasText: `lane ${BRANCHES}` }).first().waitFor({ timeout: TIMEOUT }),
});

test("at 1000×600 every rail button can be reached, with every tool shown", async () => {
  await rail().getByRole("button", { name: "More tools" }).click();
  const popover = page.getByRole("dialog", { name: "Visible tools" });
  for (const box of await popover.getByRole("checkbox").all()) if (!(await box.isDisabled()) && !(await box.isChecked())) await box.check();
  await page.keyboard.press("Escape");
  await popover.waitFor({ state: "detached" });
  await screenshots("rail-all-tools");

  const bottomBar = await page.locator("footer, [data-testid=status-bar]").first().boundingBox().catch(() => null);
  const labels = await rail().getByRole("button").evaluateAll((els) => els.map((e) => e.getAttribute("aria-label")));
  assert.ok(labels.length > 20, `all tools are on the rail: ${labels.join(", ")}`);
  for (const label of labels) {
    const button = rail().getByRole("button", { name: label, exact: true });
    await button.scrollIntoViewIfNeeded();
    // the button itself is what a click at its centre lands on: nothing covers it
    const hit = await button.evaluate((el) => {
      const r = el.getBoundingClientRect();
      const at = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return { ok: el === at || el.contains(at), bottom: r.bottom, top: r.top };
    });
    assert.ok(hit.ok, `${label} is not covered`);
    assert.ok(hit.top >= 0 && hit.bottom <= 600, `${label} is inside the window`);
    if (bottomBar) assert.ok(hit.bottom <= bottomBar.y + 0.5, `${label} is above the bottom bar`);
  }
  // the overflow button and Settings stay in view however far the tools scroll
  for (const label of ["More tools", "Settings"]) {
    const inView = await rail().getByRole("button", { name: label, exact: true }).evaluate((el) => {
      const r = el.getBoundingClientRect();
      return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) === el || el.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
    });
    assert.ok(inView, `${label} is in view`);
  }
});

test("a history wider than its graph column scrolls sideways to its last lane", async () => {
  const bar = page.getByTestId("graph-side-scroll");
  await bar.waitFor({ timeout: TIMEOUT });
  const canvas = page.getByTestId("graph-canvas");
  const ink = () =>
    canvas.evaluate((c) => {
      const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
      let h = 0;
      for (let i = 3; i < d.length; i += 16) h = (h * 31 + d[i]) >>> 0;
      return h;
    });
  const before = await ink();
  const max = Number(await bar.getAttribute("aria-valuemax"));
  assert.ok(max > 300, `the lanes are wider than the column by ${max}px`);
  // with the keyboard: the focused bar goes to its end
  await bar.focus();
  await page.keyboard.press("End");
  await until(async () => Number(await bar.getAttribute("aria-valuenow")) >= max - 1, "the graph scrolled to its last lane");
  await until(async () => (await ink()) !== before, "the canvas draws the lanes brought into view");
  await screenshots("graph-side-scroll");
  // and back with the wheel (Shift) over the graph column
  const box = await canvas.boundingBox();
  await page.mouse.move(box.x + 40, box.y + 60);
  await page.keyboard.down("Shift");
  await page.mouse.wheel(0, -5000);
  await page.keyboard.up("Shift");
  await until(async () => Number(await bar.getAttribute("aria-valuenow")) === 0, "back to the first lane");
});

test("Tab draws a focus ring on what it reaches, and a dialog keeps what is typed", async () => {
  await page.locator("body").click({ position: { x: 500, y: 590 } }).catch(() => {});
  const rings = [];
  for (let i = 0; i < 12; i++) {
    await page.keyboard.press("Tab");
    rings.push(
      await page.evaluate(() => {
        const el = document.activeElement;
        if (!el || el === document.body) return null;
        const s = getComputedStyle(el);
        return { what: el.getAttribute("aria-label") ?? el.textContent?.trim().slice(0, 20) ?? el.tagName, style: s.outlineStyle, width: parseFloat(s.outlineWidth) };
      }),
    );
  }
  const reached = rings.filter(Boolean);
  assert.ok(reached.length >= 10, "Tab reaches the page's controls");
  for (const r of reached) assert.ok(r.style !== "none" && r.width >= 2, `${r.what} shows where the focus is (${r.style} ${r.width}px)`);
  await screenshots("focus-ring");

  // letters typed into the Profiles dialog stay in it
  await page.keyboard.press("Control+p");
  const dialog = page.getByRole("dialog", { name: "Profiles" });
  await dialog.waitFor({ timeout: TIMEOUT });
  await until(() => dialog.evaluate((el) => el.contains(document.activeElement)), "the dialog takes the focus");
  for (let i = 0; i < 15; i++) {
    await page.keyboard.press("Tab");
    assert.ok(await dialog.evaluate((el) => el.contains(document.activeElement)), `Tab ${i + 1} stays in the dialog`);
  }
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });
});

test("an empty date filter shows no date; a set one shows it", async () => {
  const from = page.getByLabel("From date");
  if (!(await from.count())) await page.getByRole("button", { name: /Filters/ }).click();
  await from.waitFor({ timeout: TIMEOUT });
  const drawn = () => from.evaluate((el) => getComputedStyle(el, "::-webkit-datetime-edit").color);
  assert.equal(await from.getAttribute("data-empty"), "true");
  assert.equal(await drawn(), "rgba(0, 0, 0, 0)", "the empty field draws no date");
  await from.fill("2023-11-14");
  await page.locator("body").click({ position: { x: 700, y: 590 } }).catch(() => {});
  assert.equal(await from.getAttribute("data-empty"), null);
  assert.notEqual(await drawn(), "rgba(0, 0, 0, 0)", "a set date is drawn");
  await screenshots("date-filter");
  await from.fill("");
  assert.equal(await from.getAttribute("data-empty"), "true");
});
