import { describe, expect, it } from "vitest";
import { detectProviders, keptSelection, type RemoteRecord } from "./providers";

const r = (name: string, url: string, extra: Partial<RemoteRecord> = {}): RemoteRecord => ({ name, url, ...extra });
const none = { githubBaseUrl: null, gitlabBaseUrl: null };

describe("detectProviders", () => {
  it.each([
    ["two GitHub remotes give one entry", [r("origin", "https://github.com/a/b.git"), r("fork", "git@github.com:me/b.git")], none, ["github:origin"]],
    [
      "one of each, in the remotes' order",
      [
        r("bb", "git@bitbucket.org:team/app.git"),
        r("gl", "https://gitlab.com/grp/app.git"),
        r("az", "https://dev.azure.com/acme/P/_git/app"),
        r("gh", "https://github.com/acme/app.git"),
      ],
      none,
      ["bitbucket:bb", "gitlab:gl", "azure:az", "github:gh"],
    ],
    ["an old Azure DevOps host", [r("o", "https://acme.visualstudio.com/P/_git/app")], none, ["azure:o"]],
    ["a GitLab marker in the host", [r("o", "git@gitlab.acme.corp:grp/app.git")], none, ["gitlab:o"]],
    ["a GitLab marker only in the path is not enough", [r("o", "https://git.acme.corp/gitlab/app.git")], none, []],
    [
      "an Enterprise server by its base URL's host",
      [r("o", "https://ghe.acme.corp/acme/app.git")],
      { githubBaseUrl: "https://ghe.acme.corp/", gitlabBaseUrl: null },
      ["github:o"],
    ],
    [
      "a self-hosted GitLab by its base URL's host",
      [r("o", "http://127.0.0.1:8080/code/grp/app.git"), r("s", "git@code.acme.corp:grp/app.git")],
      { githubBaseUrl: null, gitlabBaseUrl: "http://127.0.0.1:8080/code" },
      ["gitlab:o"],
    ],
    ["without that base the same server is unknown", [r("o", "https://code.acme.corp/grp/app.git")], none, []],
    ["the push URL when there is no URL", [r("o", "", { push_url: "https://github.com/a/b.git" })], none, ["github:o"]],
    ["remotes without a URL are skipped", [r("o", ""), r("p", "not a url")], none, []],
  ])("%s", (_name, remotes, bases, want) =>
    expect(detectProviders(remotes, bases).map((d) => `${d.provider}:${d.remote.name}`)).toEqual(want),
  );
});

describe("keptSelection", () => {
  const found = detectProviders([r("gh", "https://github.com/a/b.git"), r("bb", "git@bitbucket.org:t/b.git")], none);
  it.each([
    ["keeps a provider still found", "bitbucket", found, "bitbucket"],
    ["takes the first when the chosen one went", "gitlab", found, "github"],
    ["takes the first when none was chosen", null, found, "github"],
    ["has nothing to choose from an empty list", "github", [], null],
  ] as const)("%s", (_name, selected, list, want) => expect(keptSelection(selected, list)).toBe(want));
});
