import { describe, expect, it } from "vitest";
import {
  allFolderPaths,
  buildTree,
  bulkDiscardPlan,
  discardText,
  filesUnder,
  flattenTree,
  rerereLine,
  resizeWeights,
  sideStillChanged,
  splitConflicts,
  statusLetter,
} from "./changeLists";
import { collapseLabel, foldLabel } from "./diffBody";

const files = [
  { path: "src/b.ts", status: "modified" },
  { path: "src/a.ts", status: "added" },
  { path: "src/lib/x.ts", status: "deleted" },
  { path: "README.md", status: "untracked" },
  { path: "docs/guide/intro.md", status: "conflicted" },
];

describe("change lists", () => {
  it("a list of only conflicted files leaves the unstaged list empty", () => {
    const r = splitConflicts([{ path: "a", status: "conflicted" }, { path: "b", status: "conflicted" }]);
    expect(r.unstaged).toEqual([]);
    expect(r.conflicted.map((f) => f.path)).toEqual(["a", "b"]);
  });

  it.each([["added", "+"], ["modified", "~"], ["deleted", "-"], ["renamed", "→"], ["untracked", "?"], ["conflicted", "!"], ["chmod", "P"], ["typechange", "?"]])(
    "mark of %s is %s",
    (s, l) => expect(statusLetter(s)).toBe(l),
  );

  it("discarding all restores tracked files and deletes untracked ones", () => {
    expect(bulkDiscardPlan(files)).toEqual({
      discard: ["src/b.ts", "src/a.ts", "src/lib/x.ts", "docs/guide/intro.md"],
      remove: ["README.md"],
    });
  });
});

describe("folder tree", () => {
  const tree = buildTree(files);
  it("lists folders before files, each by name, children only while expanded", () => {
    const rows = flattenTree(tree, new Set(["src"]));
    expect(rows.map((r) => [r.kind, r.path, r.depth])).toEqual([
      ["folder", "docs", 0],
      ["folder", "src", 0],
      ["folder", "src/lib", 1],
      ["file", "src/a.ts", 1],
      ["file", "src/b.ts", 1],
      ["file", "README.md", 0],
    ]);
    const src = rows.find((r) => r.path === "src");
    expect(src).toMatchObject({ childCount: 3, expanded: true });
  });

  it("expanding everything shows every file", () => {
    const rows = flattenTree(tree, allFolderPaths(tree));
    expect(rows.filter((r) => r.kind === "file")).toHaveLength(5);
    expect([...allFolderPaths(tree)].sort()).toEqual(["docs", "docs/guide", "src", "src/lib"]);
  });

  it("the files below a folder are matched by whole path segments", () => {
    const list = [{ path: "src/a", status: "x" }, { path: "src2/b", status: "x" }, { path: "src/deep/c", status: "x" }];
    expect(filesUnder(list, "src")).toEqual(["src/a", "src/deep/c"]);
  });
});

describe("section resizing", () => {
  it.each([
    { name: "a small drag moves weight between neighbours", w: [1, 1, 1.2], h: 0, d: 50, ph: 500, out: [1.1, 0.9, 1.2] },
    { name: "dragging far past the neighbour leaves it at 0.2", w: [1, 1, 1.2], h: 0, d: 5000, ph: 500, out: [1.8, 0.2, 1.2] },
    { name: "dragging far up leaves the upper area at 0.2", w: [1, 1, 1.2], h: 1, d: -5000, ph: 500, out: [1, 0.2, 2] },
    { name: "a handle out of range changes nothing", w: [1, 1, 1.2], h: 2, d: 10, ph: 500, out: [1, 1, 1.2] },
  ])("$name", ({ w, h, d, ph, out }) => {
    const r = resizeWeights(w, h, d, ph);
    r.forEach((x, i) => expect(x).toBeCloseTo(out[i]));
    expect(r.reduce((a, b) => a + b)).toBeCloseTo(w.reduce((a, b) => a + b));
  });

  it.each([[0, "Rerere auto-resolved 0 files from cached resolutions"], [1, "Rerere auto-resolved 1 file from cached resolutions"]])(
    "rerere line for %d",
    (n, t) => expect(rerereLine(n)).toBe(t),
  );
});

describe("discard questions", () => {
  const f = (path: string, status = "modified") => ({ path, status });
  it.each([
    ["one file", [f("a")], [], "The file goes back to the last commit."],
    ["one partly staged file", [f("a")], [f("a")], "The file goes back to the last commit, its staged changes included."],
    ["two files", [f("a"), f("b")], [], "2 changed files go back to the last commit."],
    ["some of them staged", [f("a"), f("b"), f("c")], [f("b")], "3 changed files go back to the last commit, the staged changes of 1 of them included."],
    ["all of them staged", [f("a"), f("b")], [f("a"), f("b")], "2 changed files go back to the last commit, their staged changes included."],
    ["one of each", [f("a"), f("n", "untracked")], [f("a")], "1 changed file goes back to the last commit, its staged changes included; 1 untracked file is deleted."],
    ["untracked only", [f("n", "untracked"), f("m", "untracked")], [], "2 untracked files are deleted."],
  ])("%s", (_name, list, staged, text) => expect(discardText(list, staged)).toBe(text));
});

describe("an open diff after a new status", () => {
  const status = { staged_files: [{ path: "s", status: "modified" }], unstaged_files: [{ path: "w", status: "modified" }] };
  it.each([
    ["work-tree side still changed", { filePath: "w", staged: false }, true],
    ["staged side still changed", { filePath: "s", staged: true }, true],
    ["work-tree side gone (discarded or staged)", { filePath: "s", staged: false }, false],
    ["staged side gone (unstaged or reset)", { filePath: "w", staged: true }, false],
  ])("%s", (_name, side, kept) => expect(sideStillChanged(status, side)).toBe(kept));
});

describe("fold labels agree with their number", () => {
  it.each([
    [1, "1 line hidden", "Collapse 1 line"],
    [12, "12 lines hidden", "Collapse 12 lines"],
  ])("%i", (n, fold, collapse) => {
    expect(foldLabel(n)).toBe(fold);
    expect(collapseLabel(n)).toBe(collapse);
  });
});
