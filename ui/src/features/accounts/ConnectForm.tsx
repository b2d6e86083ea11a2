// Connecting a hosting account to a profile, by token (checked with the service before it is
// saved) or by SSH (an integration with a user name, then the SSH set-up).
import { useState } from "react";
import { openExternal } from "../../core/client";
import { useIntegrations, useProviderAccount } from "../../core/hooks/useAccounts";
import { saving, validation, type ProviderInfo } from "./providers";
import { SshSetup } from "./SshSetup";
import { GitErrorText } from "../../views/shared/GitErrorText";
import type { Integration } from "./types";
import styles from "./Accounts.module.css";

type Step = "choose" | "token" | "ssh-username" | "ssh-setup";

export function ConnectForm(props: { provider: ProviderInfo; profileId: string; reconnect: boolean; existingUsername?: string | null; onBack: () => void }) {
  const { provider, profileId, reconnect } = props;
  const [step, setStep] = useState<Step>(reconnect ? "token" : "choose");
  const [values, setValues] = useState<Record<string, string>>(() =>
    props.existingUsername && provider.id === "bitbucket" ? { username: props.existingUsername } : ({} as Record<string, string>),
  );
  const [validated, setValidated] = useState<string | null>(null);
  const [sshUser, setSshUser] = useState("");
  const [sshOrg, setSshOrg] = useState("");
  const [sshIntegration, setSshIntegration] = useState<Integration | null>(null);
  const account = useProviderAccount();
  const integrations = useIntegrations();

  // Any edit of a credential asks for a new check before anything is saved.
  const edit = (key: string, value: string) => {
    setValues((v) => ({ ...v, [key]: value }));
    setValidated(null);
    account.setError(null);
  };
  const missing = provider.fields.some((f) => !f.optional && !(values[f.key] ?? "").trim());

  const validate = async () => {
    const v = validation(provider.id, values);
    const result = await account.check<unknown>(v.command, v.args);
    if (result) setValidated(v.name(result) ?? "");
  };
  const save = async () => {
    if (validated === null) return;
    const s = saving(provider.id, profileId, values, validated);
    if (await account.save(s.command, s.args)) props.onBack();
  };
  const continueSsh = async () => {
    const it = await integrations.createSshIntegration(
      profileId,
      provider.id,
      sshUser.trim(),
      "ssh_agent",
      provider.sshOrganization ? sshOrg.trim() : null,
    );
    if (it) {
      setSshIntegration(it);
      setStep("ssh-setup");
    }
  };

  if (step === "ssh-setup" && sshIntegration)
    return <SshSetup integration={sshIntegration} onBack={() => setStep("ssh-username")} onSaved={props.onBack} />;

  const title =
    step === "choose" ? `Connect ${provider.name}` : step === "token" ? (reconnect ? `Change ${provider.name} token` : `Connect ${provider.name} with a token`) : "Connect with SSH";
  const sentence = step === "choose" ? provider.choose : step === "token" ? (reconnect ? provider.reconnectIntro : provider.tokenIntro) : `Enter your ${provider.name} user name.`;

  return (
    <div className={styles.form} aria-label={`${provider.name} connection`}>
      <button className="btn btn-ghost" onClick={() => (step === "choose" ? props.onBack() : setStep("choose"))}>
        ← Back
      </button>
      <div className={styles.formHeader}>
        <span className={styles.serviceIcon} style={{ background: provider.color }}>
          {provider.name[0]}
        </span>
        <div>
          <h3 className={styles.title}>{title}</h3>
          <p className={styles.muted}>{sentence}</p>
        </div>
      </div>

      {step === "choose" && (
        <div className={styles.methodCards}>
          <button className={styles.methodCard} onClick={() => setStep("token")}>
            <strong>Personal Access Token</strong>
            <span className={styles.muted}>Access repositories over HTTPS with a token.</span>
          </button>
          <button className={styles.methodCard} onClick={() => setStep("ssh-username")}>
            <strong>SSH</strong>
            <span className={styles.muted}>Authentication with SSH keys. You don't need a token.</span>
          </button>
        </div>
      )}

      {step === "token" && (
        <>
          {provider.fields.map((f) => (
            <div className="form-group" key={f.key}>
              <label className="label" htmlFor={`f-${f.key}`}>
                {f.label}
              </label>
              <input
                id={`f-${f.key}`}
                className="input"
                type={f.secret ? "password" : "text"}
                autoComplete="off"
                placeholder={f.placeholder}
                value={values[f.key] ?? ""}
                onChange={(e) => edit(f.key, e.target.value)}
              />
              {f.hint && <span className={styles.hint}>{f.hint}</span>}
            </div>
          ))}
          <p className={styles.hint}>
            <button className={styles.link} onClick={() => openExternal(provider.tokenPage)}>
              {provider.tokenLinkLabel}
            </button>
          </p>
          <div className={styles.permissions}>
            <strong>Required permissions</strong>
            <ul className={provider.permissions.length > 4 ? styles.permissionsMany : undefined}>
              {provider.permissions.map((p) => (
                <li key={p}>{p}</li>
              ))}
            </ul>
            {provider.id === "github" && <p className={styles.hint}>A classic token with the repo permission is sufficient.</p>}
          </div>
          {account.error && (
            <p className={styles.error} role="alert">
              <GitErrorText text={account.error} />
            </p>
          )}
          {validated !== null && <p className={styles.ok}>@{validated}</p>}
          <div className={styles.actions}>
            {validated === null ? (
              <button className="btn btn-primary" disabled={account.loading || missing} onClick={validate}>
                Validate
              </button>
            ) : (
              <button className="btn btn-primary" disabled={account.loading} onClick={save}>
                Save and Connect
              </button>
            )}
          </div>
        </>
      )}

      {step === "ssh-username" && (
        <>
          <div className="form-group">
            <label className="label" htmlFor="ssh-user">
              {provider.name} user name
            </label>
            <input id="ssh-user" className="input" value={sshUser} onChange={(e) => setSshUser(e.target.value)} />
          </div>
          {provider.sshOrganization && (
            <div className="form-group">
              <label className="label" htmlFor="ssh-org">
                Organisation
              </label>
              <input id="ssh-org" className="input" value={sshOrg} onChange={(e) => setSshOrg(e.target.value)} />
            </div>
          )}
          {integrations.error && <p className={styles.error}>{integrations.error}</p>}
          <div className={styles.actions}>
            <button
              className="btn btn-primary"
              disabled={integrations.loading || !sshUser.trim() || (provider.sshOrganization === true && !sshOrg.trim())}
              onClick={continueSsh}
            >
              Continue
            </button>
          </div>
        </>
      )}
    </div>
  );
}
