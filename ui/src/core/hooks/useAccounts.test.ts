// The account hooks' requests and neutral answers through the real command runner, with React's
// hooks reduced to plain values and a client that answers or refuses as the back end does.
import { beforeEach, describe, expect, it, vi } from "vitest";

const invokeCommand = vi.hoisted(() => vi.fn());
vi.mock("react", async (importOriginal) => ({
  ...(await importOriginal<typeof import("react")>()),
  useState: <T,>(v: T) => [v, () => {}],
  useRef: <T,>(v: T) => ({ current: v }),
  useCallback: <T,>(f: T) => f,
  useMemo: <T,>(f: () => T) => f(),
}));
vi.mock("../client", () => ({
  invokeCommand,
  commandErrorMessage: (e: unknown) => String(e),
  handleCommandError: (e: unknown, set: (m: string) => void) => (set(String(e)), false),
}));

import { useAzureAccount, useGithubAccount, useIntegrations, useSshKeys } from "./useAccounts";
import { useGpg } from "./useGpg";

beforeEach(() => invokeCommand.mockReset());

describe("account hook actions", () => {
  const cases: [string, () => Promise<unknown>, string, Record<string, unknown>, unknown][] = [
    ["getIntegrationToken", () => useIntegrations().getIntegrationToken("p1", "github"), "get_integration_token", { profileId: "p1", integrationType: "github" }, null],
    ["keyHasPassphrase", () => useSshKeys().keyHasPassphrase("/k/id_ed25519"), "ssh_key_has_passphrase", { path: "/k/id_ed25519" }, false],
    ["getKeyInfo", () => useGpg().getKeyInfo("ABCD"), "get_gpg_key_info", { keyId: "ABCD" }, null],
    ["GitHub removeToken", () => useGithubAccount().removeToken("p1"), "remove_github_token", { profileId: "p1" }, false],
    ["GitHub searchRepos", () => useGithubAccount().searchRepos("p1", "app"), "github_search_repos", { profileId: "p1", query: "app", page: 1, perPage: 30 }, []],
    ["Azure removeToken", () => useAzureAccount().removeToken("p1"), "remove_azure_token", { profileId: "p1" }, false],
    ["Azure listOrganizations", () => useAzureAccount().listOrganizations("pat"), "get_azure_organizations", { token: "pat" }, []],
    ["Azure searchRepos", () => useAzureAccount().searchRepos("pat", "acme", "web"), "search_azure_repos", { token: "pat", organization: "acme", query: "web" }, []],
  ];
  it.each(cases)("%s sends its command and falls back to its neutral value", async (_n, call, command, args, neutral) => {
    invokeCommand.mockResolvedValueOnce("answer");
    const answered = await call();
    expect(invokeCommand).toHaveBeenLastCalledWith(command, args);
    // writes answer true; reads answer what the command gave
    expect(answered).toBe(command.startsWith("remove_") ? true : "answer");
    invokeCommand.mockRejectedValueOnce("refused");
    expect(await call()).toEqual(neutral);
  });
});
