// The Jira tool: a set-up form while the profile has no Jira account, else a JQL search over the
// issue list and an issue's detail with its transitions and a branch named after it.
import { useEffect, useState } from "react";
import { useAppStore } from "../../core/appStore";
import { commandErrorMessage, openExternal } from "../../core/client";
import { useNotificationStore } from "../../core/notifications";
import { Spinner } from "../../views/shared/Spinner";
import { jiraApi, type JiraApi } from "./jiraApi";
import { branchNameFor, statusTone, updatedAge } from "./jiraNames";
import { useJiraStore } from "./jiraStore";
import type { JiraIssue } from "./types";
import styles from "./Jira.module.css";

export function JiraPanel({ api = jiraApi }: { api?: JiraApi }) {
  const profileId = useAppStore((s) => s.currentProfile?.id ?? null);
  const repoId = useAppStore((s) => s.currentRepo?.id ?? null);
  const store = useJiraStore();
  const { issues, currentIssue, transitions, loading, error, isConfigured } = store;

  const [setupShown, setSetupShown] = useState(false);
  const [domain, setDomain] = useState("");
  const [email, setEmail] = useState("");
  const [token, setToken] = useState("");
  const [setupError, setSetupError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [jql, setJql] = useState("");
  const [transitionId, setTransitionId] = useState("");
  const [firstLoad, setFirstLoad] = useState(true);
  const [branchError, setBranchError] = useState<string | null>(null);
  const [branchBusy, setBranchBusy] = useState(false);

  useEffect(() => {
    if (!profileId) return;
    let live = true;
    const s = useJiraStore.getState();
    s.clearIssues();
    setFirstLoad(true);
    void s.loadIssues(profileId, null).then(() => {
      if (!live) return;
      setFirstLoad(false);
      setSetupShown(!useJiraStore.getState().isConfigured);
    });
    return () => {
      live = false;
    };
  }, [profileId]);

  if (!profileId) return <div className={styles.panel}><p className={styles.muted}>Choose a profile to see its Jira issues.</p></div>;

  const search = () => {
    const text = jql.trim();
    void store.loadIssues(profileId, text === "" ? null : text);
  };

  const saveSetup = async () => {
    setSaving(true);
    setSetupError(null);
    try {
      await api.saveCredentials(profileId, domain.trim(), email.trim(), token);
      setToken("");
      setSetupShown(false);
      await store.loadIssues(profileId, null);
      if (!useJiraStore.getState().isConfigured) setSetupShown(true);
    } catch (e) {
      setSetupError(commandErrorMessage(e));
    } finally {
      setSaving(false);
    }
  };

  const openIssue = (issue: JiraIssue) => {
    store.setCurrentIssue(issue);
    setTransitionId("");
    setBranchError(null);
    void store.loadTransitions(profileId, issue.key);
  };

  const applyTransition = async () => {
    if (!currentIssue || !transitionId) return;
    const done = await store.transitionIssue(profileId, currentIssue.key, transitionId);
    if (done) {
      setTransitionId("");
      void store.loadTransitions(profileId, currentIssue.key);
    }
  };

  const createBranch = async () => {
    if (!currentIssue || !repoId) return;
    const name = branchNameFor(currentIssue.key, currentIssue.summary);
    setBranchBusy(true);
    setBranchError(null);
    try {
      await api.createBranch(repoId, name);
      useNotificationStore.getState().addNotification({ type: "success", title: "Branch created", message: name });
      void useAppStore.getState().loadBranches();
    } catch (e) {
      console.error("Error creating branch:", e);
      setBranchError(commandErrorMessage(e));
    } finally {
      setBranchBusy(false);
    }
  };

  if (setupShown || (!firstLoad && !isConfigured && !loading)) {
    const canSave = !saving && domain.trim() !== "" && email.trim() !== "" && token !== "";
    return (
      <div className={styles.panel} data-testid="jira-setup">
        <h3 className={styles.title}>Connect Jira</h3>
        <p className={styles.muted}>Use your site&apos;s host name, your Atlassian e-mail and an API token.</p>
        <label className={styles.field}>
          <span>Domain</span>
          <input className="input" value={domain} onChange={(e) => setDomain(e.target.value)} placeholder="your-site.atlassian.net" />
        </label>
        <label className={styles.field}>
          <span>Email</span>
          <input className="input" value={email} onChange={(e) => setEmail(e.target.value)} placeholder="you@example.com" />
        </label>
        <label className={styles.field}>
          <span>API Token</span>
          <input className="input" type="password" value={token} onChange={(e) => setToken(e.target.value)} autoComplete="off" />
        </label>
        {setupError && <p className={styles.error} role="alert">{setupError}</p>}
        <button className="btn btn-primary" disabled={!canSave} onClick={() => void saveSetup()}>
          {saving ? "Saving…" : "Save and connect"}
        </button>
      </div>
    );
  }

  if (currentIssue) {
    const i = currentIssue;
    return (
      <div className={styles.panel} data-testid="jira-detail">
        <div className={styles.toolbar}>
          <button className="btn" onClick={() => { store.setCurrentIssue(null); setTransitionId(""); setBranchError(null); }}>
            ← Back
          </button>
          <button className="btn" onClick={() => openExternal(i.url)} title="Open in the browser">
            Open in Jira
          </button>
        </div>
        <div className={styles.meta}>
          <span className={styles.type}>{i.issue_type}</span>
          <span className={styles.key}>{i.key}</span>
        </div>
        <h3 className={styles.summary}>{i.summary}</h3>
        <dl className={styles.facts}>
          <dt>Status</dt>
          <dd><span className={`${styles.badge} ${styles[statusTone(i.status_category)]}`}>{i.status}</span></dd>
          <dt>Assignee</dt>
          <dd>{i.assignee ?? "Unassigned"}</dd>
          <dt>Priority</dt>
          <dd>{i.priority ?? "None"}</dd>
        </dl>
        <div className={styles.description}>{i.description ?? <span className={styles.muted}>No description</span>}</div>
        <div className={styles.row}>
          <select className="input" aria-label="Transition" value={transitionId} onChange={(e) => setTransitionId(e.target.value)}>
            <option value="" />
            {transitions.map((t) => (
              <option key={t.id} value={t.id}>{t.name}</option>
            ))}
          </select>
          <button className="btn" disabled={loading || !transitionId} onClick={() => void applyTransition()}>
            Apply
          </button>
        </div>
        <button className="btn btn-primary" disabled={loading || branchBusy || !repoId} onClick={() => void createBranch()}>
          Create branch
        </button>
        {branchError && <p className={styles.error} role="alert">{branchError}</p>}
      </div>
    );
  }

  return (
    <div className={styles.panel} data-testid="jira-list">
      <div className={styles.row}>
        <input
          className={`input ${styles.jql}`}
          value={jql}
          onChange={(e) => setJql(e.target.value)}
          onKeyDown={(e) => e.key === "Enter" && search()}
          placeholder="JQL filter (press Enter)..."
          aria-label="JQL filter"
        />
        <button className="btn" onClick={search} disabled={loading} title="Refresh">
          {loading ? <Spinner size={12} /> : "Refresh"}
        </button>
      </div>
      {error && <p className={styles.error}>{error}</p>}
      {firstLoad && loading ? (
        <Spinner />
      ) : issues.length === 0 ? (
        <p className={styles.muted}>No issues</p>
      ) : (
        <ul className={styles.list}>
          {issues.map((i) => (
            <li key={i.key}>
              <button className={styles.issue} onClick={() => openIssue(i)} data-key={i.key}>
                <span className={styles.key}>{i.key}</span>
                <span className={styles.issueSummary}>{i.summary}</span>
                <span className={`${styles.badge} ${styles[statusTone(i.status_category)]}`}>{i.status}</span>
                <span className={styles.age}>{updatedAge(i.updated)}</span>
              </button>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
