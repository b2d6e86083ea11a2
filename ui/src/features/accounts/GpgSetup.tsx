// Commit signing for one integration: GPG is checked, a key picked or generated, its public key
// shown to add to the service, a test signature made (asking for the passphrase when gpg needs
// it), and signing switched on or off. The integration hub opens it with the integration's
// current settings.
import { useEffect, useRef, useState } from "react";
import { copyText, openExternal } from "../../core/client";
import { useGpg, type GpgKeyInfo } from "../../core/hooks/useGpg";
import { classifyTestFailure, expiryText, generateFormProblem, keyLabel, matchesProfile } from "./gpgSetup";
import styles from "./GpgSetup.module.css";

export interface GpgSetupProps {
  integrationId: string;
  serviceName: string;
  keysPageUrl?: string;
  profileName: string;
  profileEmail: string;
  signingOn: boolean;
  currentKeyId: string | null;
  onSaved: () => void;
}

type Step = "check" | "select" | "generate-key" | "public-key" | "test" | "done";

export function GpgSetup(props: GpgSetupProps) {
  const gpg = useGpg();
  const { isAvailable, getVersion, detectKeys } = gpg;
  const [step, setStep] = useState<Step>("check");
  const [available, setAvailable] = useState<boolean | null>(null);
  const [version, setVersion] = useState<string | null>(null);
  const [keys, setKeys] = useState<GpgKeyInfo[]>([]);
  const [selected, setSelected] = useState<GpgKeyInfo | null>(null);
  const [publicKey, setPublicKey] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const [testMessage, setTestMessage] = useState<{ ok: boolean; text: string } | null>(null);
  const [needPass, setNeedPass] = useState(false);
  const [pass, setPass] = useState("");
  const [form, setForm] = useState({ name: props.profileName, email: props.profileEmail, passphrase: "", confirm: "" });
  const [formError, setFormError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const passField = useRef<HTMLInputElement>(null);

  useEffect(() => {
    let live = true;
    void (async () => {
      const ok = await isAvailable();
      if (!live) return;
      setAvailable(ok);
      if (!ok) return;
      setVersion(await getVersion());
      setKeys(await detectKeys());
      if (live) setStep("select");
    })();
    return () => {
      live = false;
    };
  }, [isAvailable, getVersion, detectKeys]);
  useEffect(() => {
    if (needPass) passField.current?.focus();
  }, [needPass]);

  const choose = async (k: GpgKeyInfo) => {
    setSelected(k);
    setPublicKey(await gpg.getPublicKey(k.key_id));
    setStep("public-key");
  };

  const runTest = async () => {
    if (!selected) return;
    setStep("test");
    setTestMessage(null);
    try {
      await gpg.testSigning(selected.key_id, needPass ? pass : null);
      setTestMessage({ ok: true, text: "GPG signing works with this key." });
      setStep("done");
    } catch (e) {
      const f = classifyTestFailure(e);
      if (f.kind === "passphrase") {
        setNeedPass(true);
        setTestMessage({ ok: false, text: "This key is protected by a passphrase: enter it to test signing." });
      } else if (f.kind === "wrong-passphrase") {
        setNeedPass(true);
        setTestMessage({ ok: false, text: "The passphrase is wrong." });
      } else {
        setTestMessage({ ok: false, text: f.text });
      }
    }
  };

  const save = async (on: boolean) => {
    setSaving(true);
    setError(null);
    const ok = await gpg.setIntegrationGpgConfig(props.integrationId, on, on ? (selected?.key_id ?? null) : props.currentKeyId);
    setSaving(false);
    if (ok) props.onSaved();
    else setError(gpg.error ?? "Error saving configuration");
  };

  if (step === "check")
    return (
      <div className={styles.setup} data-testid="gpg-setup">
        {available === false ? (
          <div>
            <h3>GPG is not installed</h3>
            <p>To sign commits you need to have GPG (GnuPG) installed on your system.</p>
            <p>Installation instructions:</p>
            <ol>
              <li>Install the gnupg package of your distribution (for example "sudo apt install gnupg").</li>
              <li>Check it with "gpg --version" in a terminal.</li>
            </ol>
            <a href="https://gnupg.org/download/" target="_blank" rel="noreferrer">
              gnupg.org
            </a>
            <button className="btn btn-secondary" onClick={() => window.location.reload()}>
              Check again
            </button>
          </div>
        ) : (
          <p className={styles.muted}>Checking for GPG…</p>
        )}
      </div>
    );

  return (
    <div className={styles.setup} data-testid="gpg-setup">
      {version && <div className={styles.muted}>{version}</div>}
      {(error || gpg.error) && <div className={styles.error}>{error ?? gpg.error}</div>}
      {step === "select" && (
        <>
          {props.signingOn && (
            <div className={styles.current}>
              Signing is on{props.currentKeyId ? ` with key ${props.currentKeyId}` : ""}.
              <button className="btn btn-secondary" disabled={saving} onClick={() => void save(false)}>
                Turn signing off
              </button>
            </div>
          )}
          <h4>Available GPG keys</h4>
          {keys.length === 0 ? (
            <p className={styles.muted}>No GPG keys found</p>
          ) : (
            <ul className={styles.keyList}>
              {keys.map((k) => (
                <li key={k.key_id}>
                  <button className={`${styles.keyRow} ${selected?.key_id === k.key_id ? styles.keySelected : ""}`} onClick={() => void choose(k)}>
                    <span>{keyLabel(k)}</span>
                    <span className={styles.muted}>
                      {k.key_id} · {expiryText(k)}
                    </span>
                    {matchesProfile(k, props.profileEmail) && <span className={styles.badge}>profile e-mail</span>}
                  </button>
                </li>
              ))}
            </ul>
          )}
          <button className="btn btn-secondary" onClick={() => setStep("generate-key")}>
            Generate a new key
          </button>
        </>
      )}
      {step === "generate-key" && (
        <div className={styles.form}>
          <label>
            Name
            <input className="input" placeholder="Your name" value={form.name} onChange={(e) => setForm({ ...form, name: e.target.value })} />
          </label>
          <label>
            E-mail
            <input className="input" value={form.email} onChange={(e) => setForm({ ...form, email: e.target.value })} />
          </label>
          <label>
            Passphrase
            <input className="input" type="password" placeholder="Leave empty for no passphrase" value={form.passphrase} onChange={(e) => setForm({ ...form, passphrase: e.target.value })} />
          </label>
          <label>
            Confirm passphrase
            <input className="input" type="password" value={form.confirm} onChange={(e) => setForm({ ...form, confirm: e.target.value })} />
          </label>
          {formError && <div className={styles.error}>{formError}</div>}
          <div className={styles.buttons}>
            <button className="btn btn-secondary" onClick={() => setStep("select")}>
              Cancel
            </button>
            <button
              className="btn btn-primary"
              disabled={gpg.loading || form.name.trim() === "" || form.email.trim() === ""}
              onClick={async () => {
                const problem = generateFormProblem(form);
                setFormError(problem);
                if (problem) return;
                const made = await gpg.generateKey(form.name.trim(), form.email.trim(), form.passphrase === "" ? null : form.passphrase);
                if (!made) return;
                setKeys(await gpg.detectKeys());
                setNeedPass(form.passphrase !== "");
                await choose(made);
              }}
            >
              {gpg.loading ? "Generating…" : "Generate key"}
            </button>
          </div>
        </div>
      )}
      {(step === "public-key" || step === "test" || step === "done") && selected && (
        <div>
          <h4>GPG public key</h4>
          <p className={styles.muted}>This is your GPG public key. Signed commits will show your verified identity.</p>
          <div>
            Key ID: <code>{selected.key_id}</code> · {keyLabel(selected)}
          </div>
          <div>
            Fingerprint: <code>{selected.fingerprint}</code>
          </div>
          <pre className={styles.publicKey}>{publicKey}</pre>
          <button
            className="btn btn-secondary"
            onClick={async () => {
              if (publicKey && (await copyText(publicKey))) {
                setCopied(true);
                setTimeout(() => setCopied(false), 2000);
              }
            }}
          >
            {copied ? "Copied" : "Copy to clipboard"}
          </button>
          <p className={styles.muted}>Copy this key and add it in the GPG settings of {props.serviceName}.</p>
          {props.serviceName === "GitHub" && (
            <div data-testid="gpg-instructions">
              <strong>Instructions for GitHub</strong>
              <ol className={styles.muted} style={{ paddingLeft: 18, margin: "4px 0 8px" }}>
                <li>Open the SSH and GPG keys page of your GitHub settings.</li>
                <li>Choose "New GPG key", paste the key above and add it.</li>
                <li>Commits signed with this key then show as verified on GitHub.</li>
              </ol>
              {props.keysPageUrl && (
                <button className="btn btn-secondary" onClick={() => openExternal(props.keysPageUrl)}>
                  Open GitHub GPG keys
                </button>
              )}
            </div>
          )}
          {props.serviceName === "Azure DevOps" && (
            <div data-testid="gpg-instructions">
              <strong>Note about Azure DevOps</strong>
              <p className={styles.muted}>Azure DevOps has no place for GPG keys and does not check signatures: the commits are signed, and git and other services can verify them.</p>
            </div>
          )}
          {needPass && (
            <input
              ref={passField}
              className="input"
              type="password"
              aria-label="Key passphrase"
              placeholder="Passphrase of this key"
              value={pass}
              onChange={(e) => setPass(e.target.value)}
              onKeyDown={(e) => e.key === "Enter" && void runTest()}
            />
          )}
          {testMessage && <div className={testMessage.ok ? styles.success : styles.error}>{testMessage.text}</div>}
          <div className={styles.buttons}>
            <button className="btn btn-secondary" onClick={() => void runTest()}>
              Test GPG signing
            </button>
            <button className="btn btn-primary" disabled={saving} onClick={() => void save(true)}>
              Enable GPG signing
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
