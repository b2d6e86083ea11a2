// One profile's hosting accounts: a card per service with its connection state and badges, the
// way into each connection form, and, for an account the profile owns, SSH and GPG set-up and
// sharing.
import type { Profile } from "../../core/types";
import { PROVIDERS, type ProviderInfo } from "./providers";
import type { Integration } from "./types";
import styles from "./Accounts.module.css";

const TOKEN_FLAG: Record<string, string> = {
  github: "has_github_token",
  azure: "has_azure_token",
  gitlab: "has_gitlab_token",
  bitbucket: "has_bitbucket_token",
};
const USER_COLUMN: Record<string, string> = {
  github: "github_username",
  azure: "azure_username",
  gitlab: "gitlab_username",
  bitbucket: "bitbucket_username",
};

export function accountOf(profile: Profile, integrations: Integration[], provider: string) {
  const integration = integrations.find((i) => i.integration_type === provider) ?? null;
  const connected = Boolean(profile[TOKEN_FLAG[provider]]) || integration !== null;
  const username = integration?.username ?? (profile[USER_COLUMN[provider]] as string | null | undefined) ?? null;
  return { integration, connected, username };
}

export function IntegrationHub(props: {
  profile: Profile;
  integrations: Integration[];
  onBack: () => void;
  onConnect: (provider: ProviderInfo, reconnect: boolean) => void;
  onSsh: (integration: Integration) => void;
  onGpg: (integration: Integration, provider: ProviderInfo) => void;
  onShare: (integration: Integration) => void;
  onSettings: () => void;
}) {
  const { profile, integrations } = props;
  return (
    <div className={styles.hub} aria-label="Integrations">
      <button className="btn btn-ghost" onClick={props.onBack}>
        ← Back
      </button>
      <h3 className={styles.title}>Integrations</h3>
      <p className={styles.muted}>{profile.name}</p>
      <div className={styles.cards}>
        {PROVIDERS.map((p) => {
          const { integration, connected, username } = accountOf(profile, integrations, p.id);
          const owned = integration !== null && integration.owner_profile_id === profile.id;
          return (
            <div key={p.id} className={styles.card} data-provider={p.id} data-connected={connected}>
              <button className={styles.cardMain} onClick={() => props.onConnect(p, connected)} aria-label={`${p.name} account`}>
                <span className={styles.serviceIcon} style={{ background: p.color }}>
                  {p.name[0]}
                </span>
                <span className={styles.cardText}>
                  <strong>{p.name}</strong>
                  <span className={styles.muted}>{connected ? (username ? `@${username}` : "connected") : "Not connected"}</span>
                </span>
              </button>
              {connected && integration && (
                <div className={styles.badges}>
                  <span className={integration.has_token ? styles.badgeOn : styles.badge} data-badge="https">
                    HTTPS
                  </span>
                  <span className={integration.auth_method !== "https_token" ? styles.badgeOn : styles.badge} data-badge="ssh">
                    SSH
                  </span>
                  {p.gpg && (
                    <span className={integration.gpg_sign_commits ? styles.badgeOn : styles.badge} data-badge="gpg">
                      GPG
                    </span>
                  )}
                  {integration.owner_profile_id !== profile.id && <span className={styles.badge}>shared</span>}
                </div>
              )}
              {owned && integration && (
                <div className={styles.cardActions}>
                  <button className="btn btn-ghost" onClick={() => props.onSsh(integration)}>
                    SSH set-up
                  </button>
                  {p.gpg && (
                    <button className="btn btn-ghost" onClick={() => props.onGpg(integration, p)}>
                      GPG set-up
                    </button>
                  )}
                  <button className="btn btn-ghost" onClick={() => props.onShare(integration)}>
                    Share
                  </button>
                </div>
              )}
            </div>
          );
        })}
      </div>
      <button className="btn btn-secondary" onClick={props.onSettings}>
        Integrations settings
      </button>
    </div>
  );
}
