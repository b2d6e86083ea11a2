// How Git reaches one integration's service over SSH: the running agent, or one private key
// (an existing one, one chosen from disk or a new one), with its public key to copy, a
// connection test, and the method saved on the integration.
import { useEffect, useState } from "react";
import { copyText, openDialog, openExternal } from "../../core/client";
import { useIntegrations, useSshKeys } from "../../core/hooks/useAccounts";
import { providerInfo } from "./providers";
import type { Integration, SshKeyInfo, SshTestResult } from "./types";
import styles from "./Accounts.module.css";

type Step = "method" | "agent" | "select-key" | "generate-key" | "public-key" | "test" | "done";
const DEFAULT_NAMES: Record<string, string> = { ed25519: "sarovel_id_ed25519", rsa: "sarovel_id_rsa" };

export function SshSetup(props: { integration: Integration; onBack: () => void; onSaved: () => void }) {
  const service = providerInfo(props.integration.integration_type);
  const serviceName = service?.name ?? props.integration.integration_type;
  const ssh = useSshKeys();
  const integrations = useIntegrations();
  const [step, setStep] = useState<Step>("method");
  const [agent, setAgent] = useState<"unknown" | "yes" | "no">("unknown");
  const [keys, setKeys] = useState<SshKeyInfo[]>([]);
  const [keyPath, setKeyPath] = useState<string | null>(null);
  const [publicKey, setPublicKey] = useState("");
  const [result, setResult] = useState<SshTestResult | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [keyType, setKeyType] = useState("ed25519");
  const [fileName, setFileName] = useState(DEFAULT_NAMES.ed25519);
  const [passphrase, setPassphrase] = useState("");
  const [sshDir, setSshDir] = useState("");
  const [copied, setCopied] = useState(false);

  useEffect(() => {
    ssh.isAgentAvailable().then((a) => setAgent(a ? "yes" : "no"));
    ssh.getSshDirectory().then(setSshDir);
  }, [ssh.isAgentAvailable, ssh.getSshDirectory]);
  useEffect(() => {
    if (step === "select-key") ssh.detectKeys().then(setKeys);
  }, [step, ssh.detectKeys]);

  const select = async (path: string) => {
    setError(null);
    const pub = await ssh.getPublicKey(path);
    if (pub === null) return;
    setKeyPath(path);
    setPublicKey(pub);
    setStep("public-key");
  };
  const browse = async () => {
    const chosen = await openDialog({ title: "Select SSH private key", defaultPath: sshDir || undefined, multiple: false, directory: false });
    if (typeof chosen !== "string") return;
    if (await ssh.validateKey(chosen)) await select(chosen);
    else setError("This file is not an SSH private key.");
  };
  const generate = async () => {
    const made = await ssh.generateKey(fileName.trim(), passphrase || null, keyType);
    if (!made) return;
    setKeyPath(made.private_key_path);
    setPublicKey(made.public_key);
    setPassphrase("");
    setStep("public-key");
  };
  const save = async (method: "ssh_agent" | "ssh_key") => {
    const saved = await integrations.setIntegrationAuthMethod(props.integration.id, method, method === "ssh_key" ? keyPath : null);
    if (saved) props.onSaved();
  };
  const test = async () => {
    setStep("test");
    setResult(null);
    const r = await ssh.testConnection(service?.sshHost ?? "", keyPath);
    setResult(r);
    if (r?.success) setStep("done");
  };
  const switchType = (t: string) => {
    if (fileName === DEFAULT_NAMES[keyType]) setFileName(DEFAULT_NAMES[t]);
    setKeyType(t);
  };
  const shownError = error ?? ssh.error ?? integrations.error;

  return (
    <div className={styles.form} aria-label="SSH set-up">
      <button className="btn btn-ghost" onClick={() => (step === "method" ? props.onBack() : setStep("method"))}>
        ← Back
      </button>
      <h3 className={styles.title}>SSH for {serviceName}</h3>

      {step === "method" && (
        <div className={styles.methodCards}>
          <button className={styles.methodCard} disabled={agent !== "yes"} onClick={() => setStep("agent")}>
            <strong>Use ssh-agent</strong>
            <span className={styles.muted}>{agent === "unknown" ? "Checking..." : agent === "yes" ? "Available" : "No ssh-agent is running."}</span>
          </button>
          <button className={styles.methodCard} onClick={() => setStep("select-key")}>
            <strong>Use specific SSH key</strong>
            <span className={styles.muted}>Pick or generate a private key.</span>
          </button>
        </div>
      )}

      {step === "agent" && (
        <>
          <p>Your SSH key must be added to the ssh-agent and registered in {serviceName}.</p>
          <ol className={styles.steps}>
            <li>
              Start the agent: <code>eval "$(ssh-agent -s)"</code>
            </li>
            <li>
              Add your key: <code>ssh-add ~/.ssh/id_ed25519</code>
            </li>
            <li>Add the public key in {serviceName}.</li>
          </ol>
          <div className={styles.actions}>
            <button className="btn btn-secondary" onClick={() => openExternal(service?.keysPage)}>
              Open {serviceName} SSH keys
            </button>
            <button className="btn btn-secondary" onClick={test}>
              Test connection
            </button>
            <button className="btn btn-primary" disabled={integrations.loading} onClick={() => save("ssh_agent")}>
              Save configuration
            </button>
          </div>
        </>
      )}

      {step === "select-key" && (
        <>
          <h4>Existing SSH keys</h4>
          {keys.length === 0 && !ssh.loading && <p className={styles.muted}>No SSH keys found in {sshDir || "~/.ssh"}.</p>}
          <div className={styles.keyList}>
            {keys.map((k) => (
              <button key={k.path} className={styles.keyRow} onClick={() => select(k.path)}>
                <span>{k.filename}</span>
                <span className={styles.badge}>{k.key_type}</span>
                {k.has_passphrase && <span className={styles.badge}>passphrase</span>}
              </button>
            ))}
          </div>
          <div className={styles.actions}>
            <button className="btn btn-secondary" onClick={browse}>
              Browse...
            </button>
            <button className="btn btn-primary" onClick={() => setStep("generate-key")}>
              Generate a new key
            </button>
          </div>
        </>
      )}

      {step === "generate-key" && (
        <>
          <div className="form-group" role="radiogroup" aria-label="Key type">
            <label>
              <input type="radio" checked={keyType === "ed25519"} onChange={() => switchType("ed25519")} /> Ed25519
            </label>
            <label>
              <input type="radio" checked={keyType === "rsa"} onChange={() => switchType("rsa")} /> RSA (4096 bits)
            </label>
          </div>
          <div className="form-group">
            <label className="label" htmlFor="key-name">
              File name
            </label>
            <input id="key-name" className="input" value={fileName} onChange={(e) => setFileName(e.target.value)} />
            <span className={styles.hint}>
              {sshDir}/{fileName}
            </span>
          </div>
          <div className="form-group">
            <label className="label" htmlFor="key-pass">
              Passphrase
            </label>
            <input id="key-pass" className="input" type="password" autoComplete="new-password" placeholder="Leave empty for no passphrase" value={passphrase} onChange={(e) => setPassphrase(e.target.value)} />
          </div>
          <div className={styles.actions}>
            <button className="btn btn-secondary" onClick={() => setStep("select-key")}>
              Cancel
            </button>
            <button className="btn btn-primary" disabled={ssh.loading || !fileName.trim()} onClick={generate}>
              Generate key
            </button>
          </div>
        </>
      )}

      {step === "public-key" && (
        <>
          <p className={styles.muted}>{keyPath}</p>
          <pre className={styles.publicKey} aria-label="Public key">
            {publicKey}
          </pre>
          <div className={styles.actions}>
            <button
              className="btn btn-secondary"
              onClick={async () => {
                if (await copyText(publicKey)) {
                  setCopied(true);
                  setTimeout(() => setCopied(false), 2000);
                }
              }}
            >
              {copied ? "Copied" : "Copy to clipboard"}
            </button>
            <button className="btn btn-secondary" onClick={() => openExternal(service?.keysPage)}>
              Open {serviceName} SSH keys
            </button>
          </div>
          <ol className={styles.steps}>
            {service?.id === "github" ? (
              <>
                <li>Open Settings → SSH and GPG keys → New SSH key.</li>
                <li>Paste the public key and save it.</li>
              </>
            ) : (
              <>
                <li>Open the SSH keys page of your {serviceName} account.</li>
                <li>Paste the public key and give it a name</li>
              </>
            )}
          </ol>
          <div className={styles.actions}>
            <button className="btn btn-secondary" onClick={test}>
              Test connection
            </button>
            <button className="btn btn-primary" disabled={integrations.loading} onClick={() => save("ssh_key")}>
              Save configuration
            </button>
          </div>
        </>
      )}

      {(step === "test" || step === "done") && (
        <>
          {!result && ssh.loading && <p className={styles.muted}>Testing the connection to {service?.sshHost}...</p>}
          {result && (
            <p className={result.success ? styles.ok : styles.error} role="status">
              {result.message}
            </p>
          )}
          {step === "done" && (
            <div className={styles.actions}>
              <button className="btn btn-primary" disabled={integrations.loading} onClick={() => save(keyPath ? "ssh_key" : "ssh_agent")}>
                Save configuration
              </button>
            </div>
          )}
        </>
      )}
      {shownError && (
        <p className={styles.error} role="alert">
          {shownError}
        </p>
      )}
    </div>
  );
}
