// Hooks over the account commands: integrations of profiles, provider tokens and SSH keys. No
// hook keeps a token: the page sends one only when the user types it.
import { useMemo } from "react";
import type { GeneratedSshKey, Integration, SshKeyInfo, SshTestResult } from "../../features/accounts/types";
import { orNull, useCommandRunner } from "./convention";

export function useIntegrations() {
  const r = useCommandRunner();
  const actions = useMemo(
    () => ({
      getProfileIntegrations: (profileId: string) =>
        r.run<Integration[]>("get_profile_integrations", { profileId }, { neutral: [], silent: true }),
      getIntegration: (integrationId: string) =>
        r.run<Integration | null>("get_integration", { integrationId }, { neutral: null }),
      getIntegrationToken: (profileId: string, integrationType: string) =>
        r.run<string | null>("get_integration_token", { profileId, integrationType }, { neutral: null }),
      shareIntegration: (integrationId: string, targetProfileId: string) =>
        r.run("share_integration", { integrationId, targetProfileId }, { tracked: true, neutral: false, map: () => true }),
      unshareIntegration: (integrationId: string, targetProfileId: string) =>
        r.run("unshare_integration", { integrationId, targetProfileId }, { tracked: true, neutral: false, map: () => true }),
      createSshIntegration: (profileId: string, integrationType: string, username: string, authMethod: string, organization?: string | null) =>
        r.run<Integration | null>(
          "create_ssh_integration",
          { profileId, integrationType, username, authMethod, sshKeyPath: null, organization: orNull(organization) },
          { tracked: true, neutral: null },
        ),
      setIntegrationAuthMethod: (integrationId: string, authMethod: string, sshKeyPath?: string | null) =>
        r.run<Integration | null>("set_integration_auth_method", { integrationId, authMethod, sshKeyPath: orNull(sshKeyPath) }, { tracked: true, neutral: null }),
    }),
    [r.run],
  );
  return { loading: r.loading, error: r.error, setError: r.setError, ...actions };
}

export function useSshKeys() {
  const r = useCommandRunner();
  const actions = useMemo(
    () => ({
      isAgentAvailable: () => r.run<boolean>("is_ssh_agent_available", {}, { neutral: false, silent: true }),
      detectKeys: () => r.run<SshKeyInfo[]>("detect_ssh_keys", {}, { tracked: true, neutral: [] }),
      getPublicKey: (privateKeyPath: string) => r.run<string | null>("get_ssh_public_key", { privateKeyPath }, { tracked: true, neutral: null }),
      generateKey: (keyName: string, passphrase: string | null, keyType: string) =>
        r.run<GeneratedSshKey | null>("generate_ssh_key", { keyName, passphrase: orNull(passphrase), keyType }, { tracked: true, neutral: null }),
      getSshDirectory: () => r.run<string>("get_ssh_directory", {}, { neutral: "", silent: true }),
      keyHasPassphrase: (path: string) => r.run<boolean>("ssh_key_has_passphrase", { path }, { neutral: false, silent: true }),
      validateKey: (path: string) => r.run<boolean>("validate_ssh_key", { path }, { tracked: true, neutral: false }),
      testConnection: (host: string, keyPath: string | null) =>
        r.run<SshTestResult | null>("test_ssh_connection", { host, keyPath }, { tracked: true, neutral: null }),
    }),
    [r.run],
  );
  return { loading: r.loading, error: r.error, setError: r.setError, ...actions };
}

// One provider's account: checking credentials the user typed, and saving them.
// Thirty rows a page, as the GitHub lists of the page show them.
export const GITHUB_PAGE_SIZE = 30;

export function useGithubAccount() {
  const r = useCommandRunner();
  const actions = useMemo(
    () => ({
      removeToken: (profileId: string) => r.run("remove_github_token", { profileId }, { neutral: false, map: () => true }),
      searchRepos: (profileId: string, query: string, page = 1) =>
        r.run<unknown[]>("github_search_repos", { profileId, query, page, perPage: GITHUB_PAGE_SIZE }, { tracked: true, neutral: [] }),
    }),
    [r.run],
  );
  return { loading: r.loading, error: r.error, setError: r.setError, ...actions };
}

// The Azure DevOps token is the page's to pass with each call; the hook keeps none.
export function useAzureAccount() {
  const r = useCommandRunner();
  const actions = useMemo(
    () => ({
      removeToken: (profileId: string) => r.run("remove_azure_token", { profileId }, { neutral: false, map: () => true }),
      listOrganizations: (token: string) => r.run<unknown[]>("get_azure_organizations", { token }, { tracked: true, neutral: [] }),
      searchRepos: (token: string, organization: string, query: string) =>
        r.run<unknown[]>("search_azure_repos", { token, organization, query }, { tracked: true, neutral: [] }),
    }),
    [r.run],
  );
  return { loading: r.loading, error: r.error, setError: r.setError, ...actions };
}

export function useProviderAccount() {
  const r = useCommandRunner();
  const run = r.run;
  const actions = useMemo(
    () => ({
      check: <T,>(command: string, args: Record<string, unknown>) => run<T | null>(command, args, { tracked: true, neutral: null }),
      save: (command: string, args: Record<string, unknown>) => run(command, args, { tracked: true, neutral: false, map: () => true }),
    }),
    [run],
  );
  return { loading: r.loading, error: r.error, setError: r.setError, ...actions };
}
