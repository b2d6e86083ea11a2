import { describe, expect, it } from "vitest";
import { githubRepoFor, parseGithubRemote } from "./remote";

describe("parseGithubRemote", () => {
  it.each([
    ["https://github.com/acme/app.git", { host: "github.com", owner: "acme", repo: "app" }],
    ["https://github.com/acme/app", { host: "github.com", owner: "acme", repo: "app" }],
    ["git@github.com:acme/app.git", { host: "github.com", owner: "acme", repo: "app" }],
    ["ssh://git@github.com:22/acme/app.git", { host: "github.com:22", owner: "acme", repo: "app" }],
    ["https://github.com/user/user.github.io.git", { host: "github.com", owner: "user", repo: "user.github.io" }],
    ["git@github.com:user/user.github.io", { host: "github.com", owner: "user", repo: "user.github.io" }],
    ["http://127.0.0.1:8080/acme/app.git", { host: "127.0.0.1:8080", owner: "acme", repo: "app" }],
    ["/srv/git/app.git", null],
    ["https://github.com/acme", null],
    ["file:///tmp/acme/app", null],
  ])("%s", (url, want) => expect(parseGithubRemote(url)).toEqual(want));
});

describe("githubRepoFor", () => {
  const remotes = [
    { name: "mirror", url: "https://gitlab.com/acme/app.git" },
    { name: "origin", url: "https://ghe.example/acme/tool.git" },
    { name: "up", url: "git@github.com:acme/app.git" },
  ];
  it.each([
    [null, "app"],
    ["https://ghe.example/", "tool"],
    ["https://elsewhere.example", null],
  ])("base %s", (base, repo) => expect(githubRepoFor(remotes, base)?.repo ?? null).toBe(repo));
});
