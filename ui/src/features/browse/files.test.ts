import { describe, expect, it } from "vitest";
import { buildTree, formatFileSize, imageSideSize, isImagePath, isMarkdownPath, sizeChange, visibleRows } from "./files";

describe("sizes", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1.0 KB"],
    [2048, "2.0 KB"],
    [1024 * 1024, "1.0 MB"],
  ])("%i bytes", (n, text) => expect(formatFileSize(n)).toBe(text));
  it.each([
    [null, "none"],
    [0, "none"],
    [2048, "2.0 KB"],
  ])("an image side of %s bytes", (n, text) => expect(imageSideSize(n)).toBe(text));
  it.each([
    [1000, 3048, "+2.0 KB", "increase"],
    [3048, 1000, "-2.0 KB", "decrease"],
    [5, 5, "0 B", "unchanged"],
  ])("%i to %i", (a, b, text, kind) => expect(sizeChange(a, b)).toEqual({ text, kind }));
});

describe("kinds of path", () => {
  it.each([
    ["a/b.PNG", true, false],
    ["README.md", false, true],
    ["notes.markdown", false, true],
    [".md", false, false],
    ["Makefile", false, false],
  ])("%s", (p, image, md) => {
    expect(isImagePath(p)).toBe(image);
    expect(isMarkdownPath(p)).toBe(md);
  });
});

describe("buildTree", () => {
  const entries = ["z.txt", "src/b.ts", "src/a.ts", "docs/x/y.md", "a.txt"].map((path) => ({ path, name: path.split("/").pop()!, size: 1 }));
  it("puts folders first, each group by name", () => {
    expect(buildTree(entries).map((n) => n.name)).toEqual(["docs", "src", "a.txt", "z.txt"]);
  });
  it("shows a folder's rows only when it is open", () => {
    const tree = buildTree(entries);
    expect(visibleRows(tree, new Set()).map((r) => r.node.path)).toEqual(["docs", "src", "a.txt", "z.txt"]);
    expect(visibleRows(tree, new Set(["src", "docs", "docs/x"])).map((r) => [r.node.path, r.depth])).toEqual([
      ["docs", 0],
      ["docs/x", 1],
      ["docs/x/y.md", 2],
      ["src", 0],
      ["src/a.ts", 1],
      ["src/b.ts", 1],
      ["a.txt", 0],
      ["z.txt", 0],
    ]);
  });
});
