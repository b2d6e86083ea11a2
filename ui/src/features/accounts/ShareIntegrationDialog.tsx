// Sharing one account with the other profiles: each shows whether it uses this account,
// another one of the service, or none.
import { useIntegrations } from "../../core/hooks/useAccounts";
import { useLayer } from "../../core/layers";
import type { Profile } from "../../core/types";
import { providerInfo } from "./providers";
import type { Integration } from "./types";
import styles from "./Accounts.module.css";

export function ShareIntegrationDialog(props: {
  integration: Integration;
  profiles: Profile[];
  integrationsByProfile: Record<string, Integration[]>;
  onClose: () => void;
  onChanged: () => void;
}) {
  const { integration } = props;
  const service = providerInfo(integration.integration_type);
  const api = useIntegrations();
  const act = async (share: boolean, target: string) => {
    const done = share ? await api.shareIntegration(integration.id, target) : await api.unshareIntegration(integration.id, target);
    if (done) {
      props.onChanged();
      props.onClose();
    }
  };
  const others = props.profiles.filter((p) => p.id !== integration.owner_profile_id);
  const layer = useLayer(true, () => !api.loading && props.onClose());
  return (
    <div
      className="modal-overlay"
      onClick={(e) => {
        e.stopPropagation();
        if (!api.loading) props.onClose();
      }}
    >
      <div ref={layer} aria-modal="true" className="modal" style={{ width: 450 }} role="dialog" aria-label="Share integration" onClick={(e) => e.stopPropagation()}>
        <div className="modal-header">
          <h3 className="modal-title">
            Share {service?.name ?? integration.integration_type} @{integration.username ?? ""}
          </h3>
          <button className="btn btn-ghost btn-icon" aria-label="Close" onClick={props.onClose}>
            ×
          </button>
        </div>
        <div className="modal-body">
          {integration.organization && <p className={styles.muted}>{integration.organization}</p>}
          {others.length === 0 && <p className={styles.muted}>There is no other profile to share with.</p>}
          {others.map((p) => {
            const linked = (props.integrationsByProfile[p.id] ?? []).filter((i) => i.integration_type === integration.integration_type);
            const sharing = linked.some((i) => i.id === integration.id);
            const other = linked.find((i) => i.id !== integration.id);
            return (
              <div key={p.id} className={styles.shareRow} data-profile={p.name}>
                <span className={styles.avatar}>{(p.name[0] ?? "?").toUpperCase()}</span>
                <span className={styles.cardText}>
                  <strong>{p.name}</strong>
                  <span className={styles.muted}>{p.git_email}</span>
                  {other && (
                    <span className={styles.muted}>
                      Uses another account{other.owner_profile_id === p.id ? " of its own" : ""}: @{other.username ?? ""}
                    </span>
                  )}
                </span>
                {sharing ? (
                  <>
                    <span className={styles.badgeOn}>shared</span>
                    <button className="btn btn-secondary" disabled={api.loading} onClick={() => act(false, p.id)}>
                      Stop sharing
                    </button>
                  </>
                ) : (
                  <button className="btn btn-primary" disabled={api.loading} onClick={() => act(true, p.id)}>
                    {other ? "Replace" : "Share"}
                  </button>
                )}
              </div>
            );
          })}
          {api.error && (
            <p className={styles.error} role="alert">
              {api.error}
            </p>
          )}
        </div>
      </div>
    </div>
  );
}
