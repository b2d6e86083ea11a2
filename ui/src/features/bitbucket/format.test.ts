import { describe, expect, it } from "vitest";
import { pipelineTone, relativeTime } from "./format";

describe("relativeTime", () => {
  const now = Date.parse("2026-12-31T12:00:00Z");
  const ago = (s: number) => new Date(now - s * 1000).toISOString();
  it.each([
    [0, "just now"],
    [59, "just now"],
    [60, "1m ago"],
    [3599, "59m ago"],
    [3600, "1h ago"],
    [86399, "23h ago"],
    [86400, "1d ago"],
    [30 * 86400 - 1, "29d ago"],
    [30 * 86400, "1mo ago"],
    [400 * 86400, "13mo ago"],
    // a clock a little behind the server's
    [-30, "just now"],
  ])("%i s", (s, want) => expect(relativeTime(ago(s), now)).toBe(want));
  it("says nothing of a time it cannot read", () => expect(relativeTime("", now)).toBe(""));
});

describe("pipelineTone", () => {
  it.each([
    ["COMPLETED", "SUCCESSFUL", "success"],
    ["COMPLETED", "FAILED", "failure"],
    ["COMPLETED", "ERROR", "failure"],
    ["FAILED", null, "failure"],
    ["COMPLETED", "STOPPED", "stopped"],
    ["IN_PROGRESS", null, "running"],
    ["PENDING", null, "pending"],
    ["COMPLETED", null, "unknown"],
  ])("%s %s", (state, result, tone) => expect(pipelineTone(state, result)).toBe(tone));
});
