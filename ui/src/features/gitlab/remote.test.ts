import { describe, expect, it } from "vitest";
import { parseGitlabRemote } from "./remote";
import { relativeTime } from "./time";

describe("parseGitlabRemote", () => {
  const base = "https://git.acme.corp/code/";
  it.each([
    ["public HTTPS", "https://gitlab.com/grp/sub/app.git", null, "grp/sub/app"],
    ["public HTTPS with a user and no .git", "https://me@gitlab.com/grp/app", null, "grp/app"],
    ["public SSH", "git@gitlab.com:grp/sub/app.git", null, "grp/sub/app"],
    ["public ssh:// with a port", "ssh://git@gitlab.com:2222/grp/app.git", null, "grp/app"],
    ["self-hosted HTTPS under its path", "https://git.acme.corp/code/grp/app.git", base, "grp/app"],
    ["self-hosted plain http", "http://git.acme.corp/code/grp/app.git", base, "grp/app"],
    ["self-hosted SSH by its host name", "git@git.acme.corp:grp/app.git", base, "grp/app"],
    ["the public host beside a base", "git@gitlab.com:grp/app.git", base, "grp/app"],
    ["a self-hosted remote without its base", "https://git.acme.corp/code/grp/app.git", null, null],
    ["outside the base's path", "https://git.acme.corp/other/grp/app.git", base, null],
    ["a host that only begins like the base", "https://git.acme.corp.evil/code/grp/app.git", base, null],
    ["a project without a namespace", "https://gitlab.com/app.git", null, null],
    ["another service", "https://github.com/acme/app.git", null, null],
    ["a dot segment", "https://gitlab.com/grp/../app.git", null, null],
  ])("%s", (_name, url, b, want) => expect(parseGitlabRemote(url, b)).toBe(want));
});

describe("relativeTime", () => {
  const now = Date.parse("2026-12-31T12:00:00Z");
  const ago = (s: number) => new Date(now - s * 1000).toISOString();
  it.each([
    [30, "just now"],
    [60, "1m ago"],
    [59 * 60, "59m ago"],
    [3 * 3600, "3h ago"],
    [29 * 86400, "29d ago"],
    [45 * 86400, "1mo ago"],
    [95 * 86400, "3mo ago"],
  ])("%i seconds ago reads %s", (s, want) => expect(relativeTime(ago(s), now)).toBe(want));
  it("leaves an unreadable time blank", () => expect(relativeTime("soon", now)).toBe(""));
});
