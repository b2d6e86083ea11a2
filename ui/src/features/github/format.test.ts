import { describe, expect, it } from "vitest";
import { checkRunState, ciLook, defaultPrBase, defaultPrDescription, defaultPrTitle, formatRelativeTime, issueBranchFor } from "./format";

describe("formatRelativeTime", () => {
  const now = Date.parse("2026-03-20T12:00:00+00:00");
  it.each([
    ["2026-03-20T11:59:31+00:00", "just now"],
    ["2026-03-20T11:59:00+00:00", "1m ago"],
    ["2026-03-20T11:00:01+00:00", "59m ago"],
    ["2026-03-20T11:00:00+00:00", "1h ago"],
    ["2026-03-19T12:00:01+00:00", "23h ago"],
    ["2026-03-19T12:00:00+00:00", "1d ago"],
    ["2026-02-18T12:00:01+00:00", "29d ago"],
    ["2026-02-18T12:00:00+00:00", "Feb 18"],
    // a clock a little ahead of ours is still "just now", not a negative age
    ["2026-03-20T12:00:20+00:00", "just now"],
    ["not a date", ""],
    ["", ""],
  ])("%s reads %s", (when, text) => {
    expect(formatRelativeTime(when, now)).toBe(text);
  });
});

describe("pull-request defaults", () => {
  it.each([
    ["Add the login form", "feature/login", "Add the login form"],
    ["x".repeat(72), "feature/login", "x".repeat(72)],
    ["x".repeat(73), "feature/dark-mode_toggle", "Dark mode toggle"],
    ["", "bugfix/crash-on-start", "Crash on start"],
    [null, "release/2.0", "2.0"],
    [null, "topic/one-two", "Topic/one two"],
    ["First line\n\nbody", "fix/x", "First line"],
  ])("subject %j on %s gives %j", (subject, head, title) => {
    expect(defaultPrTitle(subject, head)).toBe(title);
  });

  it.each([
    [["feature/a", "master", "main"], "main"],
    [["feature/a", "master"], "master"],
    [["develop", "feature/a"], "develop"],
    [[], ""],
  ])("base of %j is %j", (names, base) => {
    expect(defaultPrBase(names)).toBe(base);
  });

  it("lists the subjects of the five newest commits", () => {
    expect(defaultPrDescription(["six\n\nbody", "five", "four", "three", "two", "one"])).toBe("- six\n- five\n- four\n- three\n- two");
    expect(defaultPrDescription([])).toBe("");
  });
});

describe("CI states", () => {
  it.each([
    ["success", "success", "Success", false],
    ["SUCCEEDED", "success", "Succeeded", false],
    ["skipped", "success", "Skipped", false],
    ["failure", "failure", "Failure", false],
    ["failed", "failure", "Failed", false],
    ["timed_out", "failure", "Timed out", false],
    ["error", "error", "Error", false],
    ["pending", "pending", "Pending", true],
    ["queued", "pending", "Queued", true],
    ["in_progress", "running", "In progress", true],
    ["Cancelled", "cancelled", "Cancelled", false],
    ["action_required", "neutral", "action_required", false],
  ])("%s is %s with the label %s", (state, tone, label, spinning) => {
    expect(ciLook(state)).toEqual({ tone, label, spinning });
  });

  it.each([
    ["completed", "failure", "failure"],
    ["completed", null, "neutral"],
    // a run that still runs has no conclusion yet: its status is what it shows
    ["in_progress", null, "in_progress"],
    ["queued", null, "queued"],
  ])("a run %s with conclusion %j shows %s", (status, conclusion, shown) => {
    expect(checkRunState(status, conclusion)).toBe(shown);
  });
});

describe("issueBranchFor", () => {
  it.each([
    [["main", "feature/12-dark-mode"], 12, "feature/12-dark-mode"],
    [["main", "12"], 12, "12"],
    [["main", "fix/issue-12"], 12, "fix/issue-12"],
    [["main", "feature/123-other", "feature/212-other"], 12, null],
    [["main", "issue-120"], 12, null],
    [["issue-12-x", "feature/12-y"], 12, "feature/12-y"],
  ])("%j for #%d is %j", (names, n, found) => {
    expect(issueBranchFor(names, n)).toBe(found);
  });
});
