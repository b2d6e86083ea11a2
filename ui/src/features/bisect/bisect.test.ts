import { describe, expect, it } from "vitest";
import { commitArg, progressOf } from "./bisect";

describe("progressOf", () => {
  it.each([
    [7, 3, { done: 4, total: 7, remaining: 3, percent: 57 }],
    [5, 5, { done: 0, total: 5, remaining: 5, percent: 0 }],
    [0, 0, { done: 0, total: 0, remaining: 0, percent: 0 }],
    [4, 6, { done: 0, total: 4, remaining: 6, percent: 0 }],
    [null, 2, null],
    [3, null, null],
  ])("total %s, remaining %s", (total, remaining, expected) => {
    expect(progressOf({ total_steps: total, steps_remaining: remaining })).toEqual(expected);
  });
});

describe("commitArg", () => {
  it.each([
    ["", null],
    ["   ", null],
    [" HEAD~3 ", "HEAD~3"],
  ])("%j", (text, arg) => expect(commitArg(text)).toBe(arg));
});
