import { describe, expect, it } from "vitest";
import { customPath, installHint, parseSeconds, toolChoice, withCurrent, REFRESH_CHOICES } from "./gitSettingsModel";

describe("Git settings choices", () => {
  it.each([
    ["30", 30],
    ["0", 0],
    [" 600 ", 600],
    ["abc", null],
    ["1.5", null],
    ["-5", null],
    ["", null],
  ])("seconds from %j: %j", (v, n) => expect(parseSeconds(v)).toBe(n));

  it.each([
    ["", null],
    ["meld", "meld"],
  ])("tool choice %j stores %j", (v, stored) => expect(toolChoice(v)).toBe(stored));

  it.each([
    ["   ", null],
    ["  /opt/git/bin/git  ", "/opt/git/bin/git"],
    ["/usr/bin/git", "/usr/bin/git"],
  ])("custom path %j stores %j", (v, stored) => expect(customPath(v)).toBe(stored));

  it.each([
    ["Linux x86_64", /apt-get install git/],
    ["MacIntel", /brew install git/],
    ["Win32", /Git for Windows/],
  ])("install hint on %s", (platform, hint) => expect(installHint(platform)).toMatch(hint));

  it("a stored value outside the choices stays selectable", () => {
    expect(withCurrent(REFRESH_CHOICES, 45).map(([v]) => v)).toEqual([0, 10, 30, 45, 60, 120, 300]);
    expect(withCurrent(REFRESH_CHOICES, 30)).toBe(REFRESH_CHOICES);
  });
});
