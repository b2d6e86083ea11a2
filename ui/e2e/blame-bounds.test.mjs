// Blame keeps to the diff's bound: a file past 50,000 lines is shown as too large to blame, with
// no rows, and a binary file is refused with the reason, each as git's own rules judge them.
import { test } from "node:test";
import assert from "node:assert/strict";
import { useSession, page, g, screenshots } from "./session.mjs";

const TIMEOUT = 30000;

useSession({
  prefix: "blame-bounds",
  spec: {
    commits: [
      {
        files: {
          "huge.txt": Array.from({ length: 50001 }, (_, i) => `row ${i + 1}`).join("\n") + "\n",
          "image.bin": Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x00, 0x00, 0x0d, 0x0a]),
          "small.txt": "one\ntwo\n",
        },
        message: "bounded files",
      },
    ],
  },
  viewport: { width: 1000, height: 600 },
  ready: "graph-scroll",
  timeout: TIMEOUT,
});

async function blameFromMenu(file) {
  await page.locator("[data-row]").filter({ hasText: "bounded files" }).first().click();
  const item = page.getByRole("list", { name: "Changed files" }).getByRole("listitem").filter({ hasText: file });
  await item.waitFor({ timeout: TIMEOUT });
  await item.click({ button: "right" });
  const menu = page.getByTestId("file-menu");
  await menu.waitFor({ timeout: TIMEOUT });
  await menu.getByRole("menuitem", { name: /Ver blame/ }).click();
}

test("a file past the bound is too large to blame: the view says so and shows no rows", async () => {
  // git counts the lines past the bound
  assert.equal(g("show", "HEAD:huge.txt").split("\n").length, 50001);
  await blameFromMenu("huge.txt");
  const notice = page.getByTestId("blame-too-large");
  await notice.waitFor({ timeout: TIMEOUT });
  assert.match(await notice.innerText(), /too large to blame/);
  assert.equal(await page.getByTestId("blame-row").count(), 0);
  assert.doesNotMatch(await page.getByTestId("blame-view").innerText(), /lines \|/);
  await screenshots("blame-too-large");
  await page.keyboard.press("Escape");
  await page.getByTestId("blame-view").waitFor({ state: "detached", timeout: TIMEOUT });
});

test("a binary file is refused with the reason; a text file still blames", async () => {
  // git's own rule calls it binary
  assert.match(g("diff", "--numstat", "4b825dc642cb6eb9a060e54bf8d69288fbee4904", "HEAD", "--", "image.bin"), /^-\t-\t/);
  await blameFromMenu("image.bin");
  await page.getByText(/Binary file: blame shows the lines of text files only/).first().waitFor({ timeout: TIMEOUT });
  assert.equal(await page.getByTestId("blame-row").count(), 0);
  const unavailable = page.getByTestId("file-view-unavailable");
  await unavailable.waitFor({ timeout: TIMEOUT });
  assert.match(await unavailable.innerText(), /The blame of image\.bin could not be shown/);
  await screenshots("blame-binary");
  await unavailable.getByRole("button", { name: "Close" }).click();
  await blameFromMenu("small.txt");
  await page.getByTestId("blame-view").filter({ hasText: "2 lines" }).waitFor({ timeout: TIMEOUT });
});
