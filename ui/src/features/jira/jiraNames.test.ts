import { describe, expect, it } from "vitest";
import { branchNameFor, isNotConfigured, slugify, statusTone, updatedAge } from "./jiraNames";

describe("branch names from issues", () => {
  it.each([
    ["ABC-12", "Fix: Login (SSO) fails!", "feature/abc-12-fix-login-sso-fails"],
    ["X-1", "spaces   and\ttabs  ", "feature/x-1-spaces-and-tabs"],
    ["X-2", "Grüße -- über ✓ alles", "feature/x-2-gre-ber-alles"],
    ["X-3", "a".repeat(49) + " b", `feature/x-3-${"a".repeat(49)}`],
    ["X-4", "", "feature/x-4-"],
  ])("%s %j", (key, summary, expected) => {
    expect(branchNameFor(key, summary)).toBe(expected);
  });

  it("cuts before dropping one trailing dash", () => {
    expect(slugify("ab- cd", 3)).toBe("ab");
    expect(slugify("abc--", 10)).toBe("abc");
  });
});

describe("labels", () => {
  const now = Date.parse("2026-12-31T12:00:00Z");
  it.each([
    ["2026-12-31T11:59:30.000+0000", "now"],
    ["2026-12-31T11:55:00.000+0000", "5m ago"],
    ["2026-12-31T09:00:00.000+0000", "3h ago"],
    ["2026-12-29T12:00:00.000+0000", "2d ago"],
    ["2026-10-05T12:00:00.000+0000", "Oct 5"],
    ["not a time", ""],
  ])("age of %s", (t, expected) => expect(updatedAge(t, now)).toBe(expected));

  it.each([
    ["Done", "done"],
    ["In Progress", "progress"],
    ["To Do", "todo"],
    ["", "todo"],
  ])("tone of %s", (c, tone) => expect(statusTone(c)).toBe(tone));

  it.each([
    ["Jira credentials not configured", true],
    ["Token not configured", true],
    ["Error listing Jira issues: Jira API error: Status 401 Unauthorized: {}", false],
  ])("not configured: %s", (m, v) => expect(isNotConfigured(m)).toBe(v));
});
