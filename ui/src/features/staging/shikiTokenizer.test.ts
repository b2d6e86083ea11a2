import { describe, expect, it } from "vitest";
import { shikiTokenizer } from "./shikiTokenizer";

describe("shiki tokenizer (JavaScript regex engine)", () => {
  it("gives one token list per line that spells the line, with colours", async () => {
    // The first line of a fresh grammar also compiles its expressions; the highlighter's
    // per-line time limit could cut that line short on a busy machine, so warm it up first.
    await shikiTokenizer(["const warm = 1;"], "typescript");
    const lines = ["const total = add(1, 2);", "", "  return `x${total}`;"];
    const tokens = await shikiTokenizer(lines, "typescript");
    expect(tokens).toHaveLength(3);
    tokens.forEach((t, i) => expect(t.map((x) => x.content).join("")).toBe(lines[i]));
    expect(new Set(tokens.flat().map((t) => t.color)).size).toBeGreaterThan(2);
  });

  it("falls back to plain text for a language it has no grammar for", async () => {
    expect(await shikiTokenizer(["a b"], "no-such-language")).toEqual([[{ content: "a b" }]]);
  });
});
