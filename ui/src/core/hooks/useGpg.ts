// GPG on this machine: keys, test signatures and the agent's passphrase cache. cachePassphrase
// rejects with the back end's text, because the commit form reads it (a wrong passphrase).
import { useMemo } from "react";
import { invokeCommand } from "../client";
import { useCommandRunner } from "./convention";

export interface GpgKeyInfo {
  key_id: string;
  fingerprint: string;
  name: string;
  email: string;
  created: string;
  expires: string | null;
  can_sign: boolean;
}

export function useGpg() {
  const r = useCommandRunner();
  const actions = useMemo(
    () => ({
      isAvailable: () => r.run<boolean>("is_gpg_available", {}, { silent: true, neutral: false }),
      getVersion: () => r.run<string | null>("get_gpg_version", {}, { silent: true, neutral: null }),
      detectKeys: () => r.run<GpgKeyInfo[]>("detect_gpg_keys", {}, { tracked: true, neutral: [] }),
      getPublicKey: (keyId: string) => r.run<string | null>("get_gpg_public_key", { keyId }, { tracked: true, neutral: null }),
      getKeyInfo: (keyId: string) => r.run<GpgKeyInfo | null>("get_gpg_key_info", { keyId }, { neutral: null }),
      generateKey: (name: string, email: string, passphrase: string | null) =>
        r.run<GpgKeyInfo | null>("generate_gpg_key", { name, email, passphrase }, { tracked: true, neutral: null }),
      // rejects with the back end's text: the set-up tells a passphrase request apart
      testSigning: (keyId: string, passphrase: string | null) => invokeCommand<boolean>("test_gpg_signing", { keyId, passphrase }),
      cachePassphrase: (passphrase: string, repoId: string) => invokeCommand<boolean>("cache_gpg_passphrase", { repoId, passphrase }),
      setIntegrationGpgConfig: (integrationId: string, gpgSignCommits: boolean, gpgKeyId: string | null) =>
        r.run<boolean>("set_integration_gpg_config", { integrationId, gpgSignCommits, gpgKeyId }, { tracked: true, neutral: false, map: () => true }),
    }),
    [r.run],
  );
  return { loading: r.loading, error: r.error, ...actions };
}
