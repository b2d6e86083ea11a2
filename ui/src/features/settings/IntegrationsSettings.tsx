// The integrations tab of the settings: whether the current profile's Jira, GitHub and GitLab
// accounts are connected; Jira is connected, tested and disconnected here, GitHub disconnected.
import { useCallback, useEffect, useRef, useState } from "react";
import { commandErrorMessage, invokeCommand } from "../../core/client";
import { useAppStore } from "../../core/appStore";
import styles from "./IntegrationsSettings.module.css";

interface Status {
  connected: boolean;
  label: string;
}
const NOT_CONNECTED: Status = { connected: false, label: "Not connected" };

function StatusCard({ title, status, checking }: { title: string; status: Status; checking?: boolean }) {
  return (
    <div className={styles.statusCard} data-connected={status.connected}>
      <span className={`${styles.statusIcon} ${status.connected ? styles.connected : styles.disconnected}`}>{status.connected ? "✓" : "○"}</span>
      <div className={styles.statusInfo}>
        <strong>{title}</strong>
        <span>{checking ? "Checking..." : status.label}</span>
      </div>
    </div>
  );
}

export function IntegrationsSettings() {
  const profile = useAppStore((s) => s.currentProfile);
  const profileId = profile?.id ?? null;
  const [jira, setJira] = useState<Status>(NOT_CONNECTED);
  const [github, setGithub] = useState<Status>(NOT_CONNECTED);
  const [gitlab, setGitlab] = useState<Status>(NOT_CONNECTED);
  // The profile whose GitLab answer is shown: until this profile's own is in, the card says it
  // is checking rather than showing another profile's (or no) answer under this profile's name.
  const [gitlabFor, setGitlabFor] = useState<string | null | undefined>(undefined);
  const shownProfile = useRef(profileId);
  shownProfile.current = profileId;
  const [busy, setBusy] = useState({ jira: false, github: false, gitlab: false });
  const [domain, setDomain] = useState("");
  const [email, setEmail] = useState("");
  const [token, setToken] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);
  const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const mark = (key: keyof typeof busy, on: boolean) => setBusy((b) => ({ ...b, [key]: on }));

  const readJira = useCallback(async () => {
    if (!profileId) return setJira(NOT_CONNECTED);
    try {
      const u = await invokeCommand<{ display_name: string; email: string | null; account_id: string }>("jira_get_user", { profileId });
      setJira({ connected: true, label: `Connected as ${u.display_name || u.email || u.account_id}` });
      return true;
    } catch (e) {
      setJira(NOT_CONNECTED);
      return commandErrorMessage(e);
    }
  }, [profileId]);
  const readGithub = useCallback(async () => {
    if (!profileId) return setGithub(NOT_CONNECTED);
    mark("github", true);
    try {
      const u = await invokeCommand<{ login: string }>("github_get_user", { profileId });
      setGithub({ connected: true, label: `Connected as ${u.login}` });
    } catch {
      setGithub(NOT_CONNECTED);
    } finally {
      mark("github", false);
    }
  }, [profileId]);
  const readGitlab = useCallback(async () => {
    if (!profileId) return setGitlab(NOT_CONNECTED);
    mark("gitlab", true);
    try {
      const u = await invokeCommand<{ username: string }>("gitlab_get_user", { profileId });
      // a late answer for a profile no longer shown changes nothing
      if (shownProfile.current === profileId) setGitlab({ connected: true, label: `Connected as @${u.username}` });
    } catch {
      if (shownProfile.current === profileId) setGitlab(NOT_CONNECTED);
    } finally {
      if (shownProfile.current === profileId) setGitlabFor(profileId);
      mark("gitlab", false);
    }
  }, [profileId]);

  useEffect(() => {
    setError(null);
    void readJira();
    void readGithub();
    void readGitlab();
  }, [readJira, readGithub, readGitlab]);
  useEffect(() => () => void (savedTimer.current && clearTimeout(savedTimer.current)), []);

  const connectJira = async () => {
    if (!profileId) return;
    mark("jira", true);
    setError(null);
    try {
      await invokeCommand("save_jira_token", { profileId, domain: domain.trim(), email: email.trim(), token });
      setToken("");
      setSaved(true);
      if (savedTimer.current) clearTimeout(savedTimer.current);
      savedTimer.current = setTimeout(() => setSaved(false), 2000);
      await readJira();
    } catch (e) {
      setError(commandErrorMessage(e));
    } finally {
      mark("jira", false);
    }
  };
  const testJira = async () => {
    mark("jira", true);
    setError(null);
    const r = await readJira();
    if (r !== true && typeof r === "string") setError(`Connection test failed: ${r}`);
    mark("jira", false);
  };
  const disconnectJira = async () => {
    if (!profileId) return;
    mark("jira", true);
    try {
      await invokeCommand("remove_jira_token", { profileId });
      setJira(NOT_CONNECTED);
    } catch (e) {
      setError(commandErrorMessage(e));
    } finally {
      mark("jira", false);
    }
  };
  const disconnectGithub = async () => {
    if (!profileId) return;
    mark("github", true);
    try {
      await invokeCommand("remove_github_token", { profileId });
      setGithub(NOT_CONNECTED);
    } catch {
      // The card reads the state again on the next visit.
    } finally {
      mark("github", false);
    }
  };

  const canConnect = Boolean(profileId) && domain.trim() !== "" && email.trim() !== "" && token !== "" && !busy.jira;
  return (
    <div className={styles.integrationsSettings} aria-label="Integrations settings">
      <div className={styles.header}>
        <h3>Integrations</h3>
        <span className={styles.sectionDesc}>{profile ? `Profile: ${profile.name}` : "No profile selected"}</span>
      </div>
      {saved && <div className={styles.savedNotice}>Jira connected</div>}

      <section className={styles.section} aria-label="Jira">
        <h4>Jira</h4>
        <StatusCard title="Jira Cloud" status={jira} />
        {jira.connected ? (
          <div className={styles.formActions}>
            <button className="btn btn-secondary" disabled={busy.jira} onClick={testJira}>
              Test connection
            </button>
            <button className="btn btn-secondary" disabled={busy.jira} onClick={disconnectJira}>
              Disconnect
            </button>
          </div>
        ) : (
          <>
            <div className={styles.formGroup}>
              <label htmlFor="jira-domain">Site</label>
              <input id="jira-domain" className="input" placeholder="your-company.atlassian.net" value={domain} onChange={(e) => setDomain(e.target.value)} />
            </div>
            <div className={styles.formGroup}>
              <label htmlFor="jira-email">E-mail</label>
              <input id="jira-email" className="input" placeholder="you@company.com" value={email} onChange={(e) => setEmail(e.target.value)} />
            </div>
            <div className={styles.formGroup}>
              <label htmlFor="jira-token">API token</label>
              <input id="jira-token" className="input" type="password" autoComplete="off" placeholder="Enter your Jira API token" value={token} onChange={(e) => setToken(e.target.value)} />
            </div>
            <div className={styles.formActions}>
              <button className="btn btn-primary" disabled={!canConnect} onClick={connectJira}>
                {busy.jira ? "Connecting..." : "Connect Jira"}
              </button>
            </div>
          </>
        )}
        {error && (
          <p className={styles.error} role="alert">
            {error}
          </p>
        )}
      </section>
      <hr className={styles.divider} />

      <section className={styles.section} aria-label="GitHub">
        <h4>GitHub</h4>
        <StatusCard title="GitHub" status={github} />
        {github.connected ? (
          <div className={styles.formActions}>
            <button className="btn btn-secondary" disabled={busy.github} onClick={disconnectGithub}>
              Disconnect
            </button>
          </div>
        ) : (
          <p className={styles.sectionDesc}>Connect GitHub from the profile's integrations.</p>
        )}
      </section>
      <hr className={styles.divider} />

      <section className={styles.section} aria-label="GitLab">
        <h4>GitLab</h4>
        <StatusCard title="GitLab" status={gitlab} checking={busy.gitlab || (profileId !== null && gitlabFor !== profileId)} />
        {!gitlab.connected && !busy.gitlab && <p className={styles.sectionDesc}>Connect GitLab from the profile's integrations.</p>}
      </section>
    </div>
  );
}
