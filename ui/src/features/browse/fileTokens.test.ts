import { describe, expect, it } from "vitest";
import { HIGHLIGHT_LINE_LIMIT, type Tokenizer } from "../staging/highlight";
import { fileLines, matchTokens, tokenizeFile } from "./fileTokens";

describe("fileLines", () => {
  it.each([
    ["", [""]],
    ["one", ["one"]],
    ["one\ntwo\n", ["one", "two"]],
    ["one\n\n", ["one", ""]],
    ["\n", [""]],
    ["crlf\r\nends\r\n", ["crlf", "ends"]],
    ["lone\rcr\n", ["lone\rcr"]],
  ])("%j", (text, lines) => expect(fileLines(text)).toEqual(lines));
});

describe("matchTokens", () => {
  const t = (content: string, color?: string) => ({ content, color });
  it.each([
    ["tokens that spell the line", ["let x"], [[t("let", "#f00"), t(" x")]], [[t("let", "#f00"), t(" x")]]],
    ["a dropped character", ["let x"], [[t("let"), t("x")]], [null]],
    ["no row for the line", ["a", "b"], [[t("a")]], [[t("a")], null]],
    ["an empty row", [""], [[]], [null]],
  ])("%s", (_, lines, rows, out) => expect(matchTokens(lines, rows)).toEqual(out));
});

describe("tokenizeFile", () => {
  const seen: string[] = [];
  const fake: Tokenizer = async (lines, language) => {
    seen.push(language);
    return lines.map((content) => [{ content, color: "#abc" }]);
  };
  it.each([
    ["src/app.ts", 2, "typescript"],
    ["lib/core.cpp", 2, "cpp"],
    ["README.md", 2, "markdown"],
    ["data.unknownext", 2, null],
    ["big.ts", HIGHLIGHT_LINE_LIMIT + 1, null],
    ["limit.ts", HIGHLIGHT_LINE_LIMIT, "typescript"],
  ])("%s with %i lines", async (path, count, language) => {
    seen.length = 0;
    const lines = Array.from({ length: count }, (_, i) => `line ${i}`);
    const out = await tokenizeFile(path, lines, fake);
    expect(seen).toEqual(language ? [language] : []);
    expect(out === null ? null : out.length).toBe(language ? count : null);
  });
});
