import { describe, expect, it } from "vitest";
import { contrastRatio, over, parseColor, readableOn } from "./contrast";

describe("contrastRatio", () => {
  it.each([
    ["black on white is the most there is", "#000000", "#ffffff", 21],
    ["a colour on itself is none", "#3d6fd9", "#3d6fd9", 1],
    ["the guidelines' own grey on white", "#767676", "#ffffff", 4.54],
  ])("%s", (_name, a, b, ratio) => {
    expect(contrastRatio(a, b)).toBeCloseTo(ratio, 1);
  });

  it("reads short and long hex forms alike", () => {
    expect(parseColor("#fff")).toEqual([255, 255, 255]);
    expect(parseColor("#7AA2F7cc")).toEqual([122, 162, 247]);
    expect(parseColor("red")).toBeNull();
  });
});

describe("readableOn", () => {
  const light = ["#f5f6fa", over("#f5f6fa", [158, 206, 106, 0.35]), over("#f5f6fa", [247, 118, 142, 0.35])];
  const dark = ["#1a1b26", over("#1a1b26", [158, 206, 106, 0.35])];
  it.each([
    // the dark theme's syntax colours, shown on the light theme's diff lines
    ["a pale cyan on light lines", "#7dcfff", light],
    ["a pale green on light lines", "#9ece6a", light],
    ["a muted comment on light lines", "#565f89", light],
    ["a deep blue on dark lines", "#1f3a8f", dark],
  ])("%s comes up to 4.5:1 on every line", (_name, color, backgrounds) => {
    const shown = readableOn(color, backgrounds);
    for (const bg of backgrounds) expect(contrastRatio(shown, bg)).toBeGreaterThanOrEqual(4.5);
  });

  it("keeps a colour that already reads", () => {
    expect(readableOn("#1a1b26", light)).toBe("#1a1b26");
  });
});
