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
      validateKey: (path: string) => r.run<boolean>("validate_ssh_key", { path }, { tracked: true, neutral: false }),
      testConnection: (host: string, keyPath: string | null) =>
        r.run<SshTestResult | null>("test_ssh_connection", { host, keyPath }, { tracked: true, neutral: null }),
    }),
    [r.run],
  );
  return { loading: r.loading, error: r.error, setError: r.setError, ...actions };
}

// One provider's account: checking credentials the user typed, and saving them.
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
