import { describe, expect, it } from "vitest";
import { parseBitbucketRemote } from "./remote";

const app = { workspace: "team", repoSlug: "app" };

describe("parseBitbucketRemote", () => {
  it.each([
    ["git@bitbucket.org:team/app.git", app],
    ["git@bitbucket.org:team/app", app],
    ["ssh://git@bitbucket.org/team/app.git", app],
    ["https://bitbucket.org/team/app.git", app],
    ["https://someone@bitbucket.org/team/app", app],
    ["http://bitbucket.org/team/app/", app],
    ["https://BitBucket.org/team/app.git", app],
    ["  git@bitbucket.org:team/app.git\n", app],
    // ".git" only goes as a suffix; dots inside a slug stay
    ["https://bitbucket.org/team/app.git.tools.git", { workspace: "team", repoSlug: "app.git.tools" }],
    ["https://bitbucket.org/my%20team/web%2Bapp.git", { workspace: "my team", repoSlug: "web+app" }],
    ["https://bitbucket.org/team/bad%zzname", null],
    ["https://bitbucket.org/team", null],
    ["https://bitbucket.org/team/app/pull-requests/1", null],
    ["https://bitbucket.org.evil.example/team/app.git", null],
    ["https://evil.example/bitbucket.org/team/app.git", null],
    ["git@github.com:team/app.git", null],
    ["https://gitlab.com/team/app.git", null],
    ["/srv/git/app.git", null],
    ["", null],
  ])("%j", (url, want) => expect(parseBitbucketRemote(url)).toEqual(want));
});
