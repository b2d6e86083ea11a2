import { describe, expect, it } from "vitest";
import { PROVIDERS, saving, validation } from "./providers";
import type { Provider } from "./types";

describe("what each form sends", () => {
  const cases: { provider: Provider; values: Record<string, string>; check: [string, Record<string, unknown>]; save: [string, Record<string, unknown>] }[] = [
    {
      provider: "github",
      values: { token: "t" },
      check: ["github_validate_token", { token: "t" }],
      save: ["save_github_token", { profileId: "p", token: "t", githubUsername: "acct" }],
    },
    {
      provider: "gitlab",
      values: { token: "t", url: "  ", username: "" },
      check: ["gitlab_validate_token", { token: "t", baseUrl: null }],
      save: ["save_gitlab_token", { profileId: "p", token: "t", gitlabUsername: "acct", baseUrl: null }],
    },
    {
      provider: "gitlab",
      values: { token: "t", url: "https://git.example/", username: " me " },
      check: ["gitlab_validate_token", { token: "t", baseUrl: "https://git.example/" }],
      save: ["save_gitlab_token", { profileId: "p", token: "t", gitlabUsername: "me", baseUrl: "https://git.example/" }],
    },
    {
      provider: "bitbucket",
      values: { username: "u", token: "t" },
      check: ["bitbucket_validate_credentials", { username: "u", appPassword: "t" }],
      save: ["save_bitbucket_token", { profileId: "p", username: "u", appPassword: "t" }],
    },
    {
      provider: "azure",
      values: { token: "t", organization: "org" },
      check: ["get_azure_projects", { token: "t", organization: "org" }],
      save: ["save_azure_token", { profileId: "p", token: "t", azureUsername: "org", azureOrganization: "org", azureProject: null }],
    },
  ];
  it.each(cases)("$provider", ({ provider, values, check, save }) => {
    const v = validation(provider, values);
    expect([v.command, v.args]).toEqual(check);
    const s = saving(provider, "p", values, "acct");
    expect([s.command, s.args]).toEqual(save);
  });

  it("every service has a secret field and its own SSH host", () => {
    for (const p of PROVIDERS) {
      expect(p.fields.some((f) => f.secret)).toBe(true);
      expect(p.sshHost).not.toBe("");
    }
    expect(new Set(PROVIDERS.map((p) => p.sshHost)).size).toBe(PROVIDERS.length);
  });
});

describe("the scopes each form asks for", () => {
  // What the requests of each feature need, as the services scope them; the native tests hold a
  // loopback service granting exactly these to every feature's requests.
  it.each([
    [
      "bitbucket",
      [
        "read:user:bitbucket",
        "read:workspace:bitbucket",
        "read:repository:bitbucket",
        "write:repository:bitbucket",
        "read:pullrequest:bitbucket",
        "write:pullrequest:bitbucket",
        "read:pipeline:bitbucket",
        "read:issue:bitbucket",
      ],
    ],
    ["azure", ["Code: read and write", "Work Items: read and write", "Identity: read", "Read access to list projects"]],
  ])("%s", (id, scopes) => {
    const names = PROVIDERS.find((p) => p.id === id)!.permissions.map((p) => p.split(" — ")[0]);
    expect(names).toEqual(scopes);
  });
});
