// The accounts of one profile inside the profiles dialog: the hub, a connection form, the SSH
// and GPG set-ups, the integrations settings and the share dialog above them.
import { useCallback, useEffect, useState } from "react";
import { useLayer } from "../../core/layers";
import { useAppStore } from "../../core/appStore";
import { useIntegrations } from "../../core/hooks/useAccounts";
import { IntegrationsSettings } from "../settings/IntegrationsSettings";
import { ConnectForm } from "./ConnectForm";
import { GpgSetup } from "./GpgSetup";
import { IntegrationHub, accountOf } from "./IntegrationHub";
import type { ProviderInfo } from "./providers";
import { ShareIntegrationDialog } from "./ShareIntegrationDialog";
import { SshSetup } from "./SshSetup";
import type { Integration } from "./types";

type View =
  | { kind: "hub" }
  | { kind: "connect"; provider: ProviderInfo; reconnect: boolean }
  | { kind: "ssh"; integration: Integration }
  | { kind: "gpg"; integration: Integration; provider: ProviderInfo }
  | { kind: "settings" };

export function ProfileAccounts(props: { profileId: string; onBack: () => void; onClose: () => void }) {
  const profiles = useAppStore((s) => s.profiles);
  const loadProfiles = useAppStore((s) => s.loadProfiles);
  const profile = profiles.find((p) => p.id === props.profileId) ?? null;
  const { getProfileIntegrations, getIntegration } = useIntegrations();
  const [byProfile, setByProfile] = useState<Record<string, Integration[]>>({});
  const [view, setView] = useState<View>({ kind: "hub" });
  const [sharing, setSharing] = useState<Integration | null>(null);

  const reload = useCallback(async () => {
    await loadProfiles();
    const all = useAppStore.getState().profiles;
    const lists = await Promise.all(all.map((p) => getProfileIntegrations(p.id)));
    setByProfile(Object.fromEntries(all.map((p, i) => [p.id, lists[i]])));
  }, [loadProfiles, getProfileIntegrations]);
  useEffect(() => {
    void reload();
  }, [reload]);

  const backToHub = () => {
    setView({ kind: "hub" });
    void reload();
  };
  // A saved signing choice is read back from the store, so the set-up shows what now holds.
  const gpgSaved = async (integrationId: string, provider: ProviderInfo) => {
    const fresh = await getIntegration(integrationId);
    void reload();
    setView(fresh ? { kind: "gpg", integration: fresh, provider } : { kind: "hub" });
  };
  const layer = useLayer(!!profile, props.onClose);
  if (!profile) return null;
  const integrations = byProfile[profile.id] ?? [];

  return (
    <div className="modal-overlay" onClick={props.onClose}>
      <div ref={layer} aria-modal="true" className="modal" style={{ maxWidth: 640 }} role="dialog" aria-label="Profiles" onClick={(e) => e.stopPropagation()}>
        <div className="modal-header">
          <h3 className="modal-title">{profile.name}</h3>
          <button className="btn btn-ghost btn-icon" aria-label="Close" onClick={props.onClose}>
            ×
          </button>
        </div>
        <div className="modal-body">
          {view.kind === "hub" && (
            <IntegrationHub
              profile={profile}
              integrations={integrations}
              onBack={props.onBack}
              onConnect={(provider, reconnect) => setView({ kind: "connect", provider, reconnect })}
              onSsh={(integration) => setView({ kind: "ssh", integration })}
              onGpg={(integration, provider) => setView({ kind: "gpg", integration, provider })}
              onShare={setSharing}
              onSettings={() => setView({ kind: "settings" })}
            />
          )}
          {view.kind === "connect" && (
            <ConnectForm
              provider={view.provider}
              profileId={profile.id}
              reconnect={view.reconnect}
              existingUsername={accountOf(profile, integrations, view.provider.id).username}
              onBack={backToHub}
            />
          )}
          {view.kind === "ssh" && <SshSetup integration={view.integration} onBack={backToHub} onSaved={backToHub} />}
          {view.kind === "gpg" && (
            <>
              <button className="btn btn-ghost" onClick={backToHub}>
                ← Back
              </button>
              <GpgSetup
                key={`${view.integration.id}:${view.integration.gpg_sign_commits}:${view.integration.gpg_key_id ?? ""}`}
                integrationId={view.integration.id}
                serviceName={view.provider.name}
                keysPageUrl={view.provider.keysPage}
                profileName={profile.git_name}
                profileEmail={profile.git_email}
                signingOn={view.integration.gpg_sign_commits}
                currentKeyId={view.integration.gpg_key_id}
                onSaved={() => void gpgSaved(view.integration.id, view.provider)}
              />
            </>
          )}
          {view.kind === "settings" && (
            <>
              <button className="btn btn-ghost" onClick={backToHub}>
                ← Back
              </button>
              <IntegrationsSettings />
            </>
          )}
        </div>
      </div>
      {sharing && (
        <ShareIntegrationDialog
          integration={sharing}
          profiles={profiles}
          integrationsByProfile={byProfile}
          onClose={() => setSharing(null)}
          onChanged={() => void reload()}
        />
      )}
    </div>
  );
}
