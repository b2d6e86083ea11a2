import { describe, expect, it } from "vitest";
import { fileDiff, hunk } from "./diffFixture";
import { HighlightCache, detectLanguage, type Tokenizer } from "./highlight";
import { markTokens, wordDiffTokens } from "./wordDiff";

// Splits each line at blanks into tokens of one colour; records every call.
function fakeTokenizer() {
  const calls: string[][] = [];
  const tokenize: Tokenizer = async (lines) => {
    calls.push(lines);
    return lines.map((l) => l.split(/(?<= )/).map((content) => ({ content, color: "#111" })));
  };
  return { calls, tokenize };
}

const lines = (n: number) => Array.from({ length: n }, (_, i) => `+line ${i}`);

describe("highlight map", () => {
  it.each([
    { n: 3000, highlighted: true },
    { n: 3001, highlighted: false },
  ])("a diff of $n lines is highlighted: $highlighted", async ({ n, highlighted }) => {
    const { tokenize } = fakeTokenizer();
    const map = await new HighlightCache().get(fileDiff([hunk(lines(n - 1)), hunk([" x"], 9000, 9000)]), true, tokenize);
    expect(map!.size > 0).toBe(highlighted);
    if (highlighted) expect(map!.size).toBe(n);
  });

  it.each([
    { name: "disabled", path: "a.ts", enabled: false },
    { name: "no language for the path", path: "notes.unknownext", enabled: true },
    { name: "a file without extension", path: "LICENSE", enabled: true },
  ])("empty when $name", async ({ path, enabled }) => {
    const { tokenize, calls } = fakeTokenizer();
    const map = await new HighlightCache().get(fileDiff([hunk(["+x"])], path), enabled, tokenize);
    expect(map!.size).toBe(0);
    expect(calls).toHaveLength(0);
  });

  it("tokenises per hunk, marks paired words, and reuses the map while the lines are unchanged", async () => {
    const { tokenize, calls } = fakeTokenizer();
    const cache = new HighlightCache();
    const diff = fileDiff([hunk([" keep", "-let total = 1", "+let sum = 1"]), hunk(["+new"], 50, 50)]);
    const map = (await cache.get(diff, true, tokenize))!;
    expect(calls).toEqual([["keep", "let total = 1", "let sum = 1"], ["new"]]);
    expect(map.get("0:0")!.wordDiffTokens).toBeNull();
    expect(map.get("1:0")!.wordDiffTokens).toBeNull();
    expect(map.get("0:1")!.wordDiffTokens!.filter((t) => t.changed).map((t) => t.content)).toEqual(["total"]);
    expect(map.get("0:2")!.wordDiffTokens!.filter((t) => t.changed).map((t) => t.content)).toEqual(["sum"]);
    // the colour of the syntax token survives the cut
    expect(map.get("0:2")!.wordDiffTokens!.every((t) => t.color === "#111")).toBe(true);

    const again = await cache.get(fileDiff(structuredClone(diff.hunks)), true, tokenize);
    expect(again).toBe(map);
    expect(calls).toHaveLength(2);
    const changed = await cache.get(fileDiff([hunk(["+other"])]), true, tokenize);
    expect(changed).not.toBe(map);
  });

  it("a newer request makes the older one give up between hunks", async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    let calls = 0;
    const slow: Tokenizer = async (ls) => {
      calls++;
      if (calls === 1) await gate;
      return ls.map((content) => [{ content }]);
    };
    const cache = new HighlightCache();
    const first = cache.get(fileDiff([hunk(["+a"]), hunk(["+b"], 9, 9)]), true, slow);
    const second = cache.get(fileDiff([hunk(["+c"])]), true, slow);
    release();
    expect(await first).toBeNull();
    expect((await second)!.size).toBe(1);
    expect(calls).toBe(2);
  });

  it("a failing highlighter yields an empty map", async () => {
    const map = await new HighlightCache().get(fileDiff([hunk(["+a"])]), true, async () => {
      throw new Error("grammar failed");
    });
    expect(map!.size).toBe(0);
  });

  it.each([
    ["src/App.tsx", "tsx"],
    ["lib/x.PY", "python"],
    ["build/Dockerfile", "docker"],
    ["a/b/CMakeLists.txt", "cmake"],
    ["README", null],
    [".env", null],
  ])("language of %s is %s", (path, lang) => expect(detectLanguage(path)).toBe(lang));
});

describe("word marks over syntax tokens", () => {
  it("cuts tokens at the edges of changed ranges", () => {
    const out = markTokens("abc def", [{ content: "abc ", color: "r" }, { content: "def", color: "g" }], [[2, 5]]);
    expect(out).toEqual([
      { content: "ab", color: "r" },
      { content: "c ", color: "r", changed: true },
      { content: "d", color: "g", changed: true },
      { content: "ef", color: "g" },
    ]);
  });

  it("marks plain text when the tokens do not spell the line", () => {
    const out = markTokens("abc", [{ content: "ab" }], [[0, 1]]);
    expect(out).toEqual([{ content: "a", changed: true }, { content: "bc" }]);
  });

  it("each side keeps its own text", () => {
    const { old, new: neu } = wordDiffTokens("call(alpha, 1)", "call(beta, 1)", null, null);
    expect(old.map((t) => t.content).join("")).toBe("call(alpha, 1)");
    expect(neu.map((t) => t.content).join("")).toBe("call(beta, 1)");
    expect(old.filter((t) => t.changed).map((t) => t.content)).toEqual(["alpha"]);
    expect(neu.filter((t) => t.changed).map((t) => t.content)).toEqual(["beta"]);
  });
});
