import { describe, expect, it } from "vitest";
import { shikiTokenizer } from "./shikiTokenizer";

describe("shiki tokenizer (JavaScript regex engine)", () => {
  it("gives one token list per line that spells the line, with colours", async () => {
    const lines = ["const total = add(1, 2);", "", "  return `x${total}`;"];
    const tokens = await shikiTokenizer(lines, "typescript");
    expect(tokens).toHaveLength(3);
    tokens.forEach((t, i) => expect(t.map((x) => x.content).join("")).toBe(lines[i]));
    expect(new Set(tokens[0].map((t) => t.color)).size).toBeGreaterThan(1);
  });

  it("falls back to plain text for a language it has no grammar for", async () => {
    expect(await shikiTokenizer(["a b"], "no-such-language")).toEqual([[{ content: "a b" }]]);
  });
});
