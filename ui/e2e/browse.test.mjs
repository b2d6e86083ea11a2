// The commit file browser and the image diff against the real binary: a commit's files as
// git lists them, folders first; markdown rendered inert (no script runs, no javascript: link);
// a PNG that grew by 2048 bytes reads "+2.0 KB"; source files coloured by the diff viewer's
// highlighter, line for line as git stores them; a late answer for an earlier file is dropped.
import { test } from "node:test";
import assert from "node:assert/strict";
import { useSession, page, g, screenshots } from "./session.mjs";

const TIMEOUT = 30000;
const PNG = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==", "base64");

useSession({
  prefix: "browse",
  spec: {
    commits: [
      {
        files: {
          "README.md":
            "# Project title\n\nSome *text* and a [bad link](javascript:window.__pwned=1).\n\n<script>window.__pwned = 2</script>\n<img src=x onerror=\"window.__pwned=3\">\n\n| a | b |\n|---|---|\n| 1 | 2 |\n",
          "docs/guide/a.txt": "guide line one\nguide line two\n",
          "src/z.ts": "export const z = 1;\n// a comment\nfunction twice(n: number): number {\n  return n * 2;\n}\n",
          "src/main.cpp": "#include <cstdio>\r\n\r\nint main() {\r\n  std::puts(\"hi\"); // greet\r\n  return 0;\r\n}\r\n",
          "img.png": PNG,
          "docs/blob.bin": Buffer.from([0, 1, 2, 0, 255, 0, 7, 8]),
        },
        message: "first files",
      },
      { files: { "img.png": Buffer.concat([PNG, Buffer.alloc(2048, 7)]) }, message: "grow the image" },
    ],
  },
  viewport: { width: 1000, height: 600 },
  ready: "graph-scroll",
  timeout: TIMEOUT,
});

const row = (message) => page.locator("[data-row]").filter({ hasText: message }).first();

test("Browse files lists git's files, folders first, and renders markdown inert", async () => {
  await row("first files").click({ button: "right" });
  await page.getByTestId("commit-menu").getByRole("menuitem", { name: "Browse files" }).click();
  const browserView = page.getByTestId("file-browser");
  await browserView.waitFor({ timeout: TIMEOUT });
  await page.getByTestId("tree-row").first().waitFor({ timeout: TIMEOUT });
  const top = await page.getByTestId("tree-row").evaluateAll((rows) => rows.map((r) => r.dataset.path));
  assert.deepEqual(top, ["docs", "src", "img.png", "README.md"]);
  await page.locator('[data-testid="tree-row"][data-path="docs"]').click();
  await page.locator('[data-testid="tree-row"][data-path="docs/guide"]').click();
  await page.locator('[data-testid="tree-row"][data-path="docs/guide/a.txt"]').click();
  await page.getByTestId("file-text").filter({ hasText: "guide line two" }).waitFor({ timeout: TIMEOUT });
  const listed = await page.getByTestId("tree-row").evaluateAll((rows) => rows.map((r) => r.dataset.path));
  for (const f of g("ls-tree", "-r", "--name-only", "HEAD~1").split("\n")) assert.ok(listed.includes(f) || f.startsWith("src/"), `${f} in ${listed}`);

  await page.locator('[data-testid="tree-row"][data-path="README.md"]').click();
  const preview = page.getByTestId("markdown-preview");
  await preview.waitFor({ timeout: TIMEOUT });
  assert.equal(await preview.locator("h1").innerText(), "Project title");
  assert.equal(await preview.locator("table").count(), 1, "GitHub tables render");
  assert.equal(await preview.locator("script").count(), 0);
  assert.equal(await preview.locator("[onerror]").count(), 0);
  const href = await preview.locator("a").first().getAttribute("href");
  assert.ok(!href || !href.startsWith("javascript:"), `link is inert: ${href}`);
  await preview.locator("a").first().click().catch(() => undefined);
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(await page.evaluate(() => window.__pwned), undefined, "nothing of the file ran");
  await screenshots("browse");
  await page.keyboard.press("Escape");
  await browserView.waitFor({ state: "detached", timeout: TIMEOUT });
});

async function openBrowser() {
  await row("first files").click({ button: "right" });
  await page.getByTestId("commit-menu").getByRole("menuitem", { name: "Browse files" }).click();
  await page.getByTestId("tree-row").first().waitFor({ timeout: TIMEOUT });
}
const treeRow = (path) => page.locator(`[data-testid="tree-row"][data-path="${path}"]`);
// Each shown line's text, and how many differently coloured pieces the file has.
const shownFile = () =>
  page.getByTestId("file-text").evaluate((t) => ({
    lines: [...t.querySelectorAll("tr")].map((r) => r.cells[1].textContent),
    colours: new Set([...t.querySelectorAll("td span[style]")].map((s) => s.style.color).filter(Boolean)).size,
  }));

test("source files show the diff viewer's colours over git's lines; binary files a note; markdown source too", async () => {
  await openBrowser();
  await treeRow("src").click();
  for (const path of ["src/z.ts", "src/main.cpp"]) {
    await treeRow(path).click();
    await page.locator('[data-testid="file-text"][data-highlighted="true"]').waitFor({ timeout: TIMEOUT });
    const shown = await shownFile();
    const stored = g("cat-file", "blob", `HEAD~1:${path}`).split("\n").map((l) => l.replace(/\r$/, ""));
    assert.deepEqual(shown.lines, stored, path);
    assert.ok(shown.colours >= 3, `${path} has ${shown.colours} colours`);
    if (path === "src/z.ts") await screenshots("browse-highlight");
  }
  await treeRow("docs").click();
  await treeRow("docs/blob.bin").click();
  const size = g("cat-file", "-s", "HEAD~1:docs/blob.bin");
  await page.getByTestId("binary-file").filter({ hasText: `Binary file (${size} B)` }).waitFor({ timeout: TIMEOUT });
  await page.getByTestId("binary-file").locator("svg").waitFor({ timeout: TIMEOUT });
  await screenshots("browse-binary");
  await treeRow("README.md").click();
  await page.getByTestId("markdown-preview").waitFor({ timeout: TIMEOUT });
  await page.getByRole("button", { name: "Source", exact: true }).click();
  await page.locator('[data-testid="file-text"][data-highlighted="true"]').waitFor({ timeout: TIMEOUT });
  assert.ok((await shownFile()).colours >= 2, "markdown source is coloured");
  await screenshots("browse-markdown-source");
  await treeRow("src/z.ts").click();
  await page.locator('[data-testid="file-text"][data-highlighted="true"]').waitFor({ timeout: TIMEOUT });
  await treeRow("README.md").click();
  await page.getByTestId("markdown-preview").waitFor({ timeout: TIMEOUT });
  await page.keyboard.press("Escape");
  await page.getByTestId("file-browser").waitFor({ state: "detached", timeout: TIMEOUT });
});

test("an answer for a file chosen before the current one is dropped", async () => {
  // The page's own fetch holds the answer for z.ts until the test lets it go, and reports when
  // the page has taken it in (its handling of an answer takes only microtasks).
  await page.evaluate(() => {
    const original = window.fetch;
    window.__originalFetch = original;
    let release;
    const held = new Promise((r) => (release = r));
    window.__releaseLate = release;
    window.__lateTaken = new Promise((taken) => {
      window.fetch = async (input, init) => {
        const answer = await original(input, init);
        if (!String(input).includes("/ipc/get_file_at_commit") || !String(init?.body ?? "").includes('"src/z.ts"')) return answer;
        await held;
        const text = await answer.text();
        return { ok: answer.ok, status: answer.status, text: async () => (setTimeout(taken, 0), text) };
      };
    });
  });
  try {
    await openBrowser();
    await treeRow("src").click();
    await treeRow("src/z.ts").click();
    await treeRow("src/main.cpp").click();
    await page.getByTestId("file-text").filter({ hasText: "int main()" }).waitFor({ timeout: TIMEOUT });
    await page.evaluate(() => {
      window.__releaseLate();
      return window.__lateTaken;
    });
    // two frames: whatever the late answer changed has been drawn
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const shown = await shownFile();
    const stored = g("cat-file", "blob", "HEAD~1:src/main.cpp").split("\n").map((l) => l.replace(/\r$/, ""));
    assert.deepEqual(shown.lines, stored, "main.cpp stays, in its own colours");
  } finally {
    await page.evaluate(() => (window.fetch = window.__originalFetch));
  }
  await page.keyboard.press("Escape");
  await page.getByTestId("file-browser").waitFor({ state: "detached", timeout: TIMEOUT });
});

test("a PNG that grew by 2048 bytes shows both versions and +2.0 KB", async () => {
  await row("grow the image").click();
  const item = page.getByRole("list", { name: "Changed files" }).getByRole("listitem").filter({ hasText: "img.png" });
  await item.click();
  const diff = page.getByTestId("image-diff");
  await diff.waitFor({ timeout: TIMEOUT });
  await diff.getByTestId("image-size-change").filter({ hasText: "(+2.0 KB)" }).waitFor({ timeout: TIMEOUT });
  assert.equal(await diff.locator("img").count(), 2);
  await diff.getByRole("button", { name: "Overlay" }).click();
  await diff.getByLabel("Opacity of the new version").waitFor({ timeout: TIMEOUT });
  await screenshots("image-diff");
});
