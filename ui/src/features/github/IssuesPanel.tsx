// The issues of the current repository on its GitHub server: the list by state, creating one
// with labels, assignees and a milestone, one issue with its comments, commenting, closing it,
// and making a branch for it from the default branch template.
import { useCallback, useEffect, useState } from "react";
import { useAppStore } from "../../core/appStore";
import { commandErrorMessage, invokeCommand, openExternal } from "../../core/client";
import { useGithubIssueStore } from "./issueStore";
import { branchUserValue, DEFAULT_BRANCH_TEMPLATE, expandBranchTemplate } from "../staging/templates";
import { GithubNotice } from "./GithubNotice";
import type { GithubAccount, GithubIssue, GithubLabel, GithubMilestone } from "./types";
import { labelStyle, shortDate, useGithubContext } from "./useGithub";
import styles from "./Github.module.css";

type Ready = { profileId: string; owner: string; repo: string };

export function IssuesPanel() {
  const ctx = useGithubContext();
  if (ctx.kind !== "ready") return <GithubNotice ctx={ctx} />;
  return <Issues key={`${ctx.profileId}/${ctx.owner}/${ctx.repo}`} target={ctx} />;
}

function Issues({ target }: { target: Ready }) {
  const [state, setState] = useState("open");
  const list = useGithubIssueStore((s) => s.issues);
  const error = useGithubIssueStore((s) => s.error);
  const loading = useGithubIssueStore((s) => s.loading);
  const current = useGithubIssueStore((s) => s.currentIssue);
  const [loaded, setLoaded] = useState(false);
  const [creating, setCreating] = useState(false);
  const store = useGithubIssueStore.getState;

  const load = useCallback(async () => {
    await store().loadIssues(target, state);
    setLoaded(true);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [state, target.profileId, target.owner, target.repo]);
  useEffect(() => void load(), [load]);
  useEffect(() => () => store().clearIssues(), [store]);

  return (
    <div className={styles.panel} data-testid="github-issues">
      <div className={styles.toolbar}>
        <select aria-label="Issue state" value={state} onChange={(e) => setState(e.target.value)}>
          <option value="open">Open</option>
          <option value="closed">Closed</option>
          <option value="all">All</option>
        </select>
        <span className={styles.grow}>
          {target.owner}/{target.repo}
        </span>
        <button className={styles.button} onClick={() => void load()} disabled={loading} title="Refresh">
          ↻
        </button>
        <button className={styles.primary} onClick={() => setCreating(true)}>
          New
        </button>
      </div>
      {creating && (
        <CreateIssue
          target={target}
          onDone={(created) => {
            setCreating(false);
            if (created) store().setCurrentIssue(created);
          }}
        />
      )}
      {error && <div className={styles.errorText}>{error}</div>}
      <div className={styles.list} data-testid="issue-list">
        {!loaded && <div className={styles.empty}>Loading…</div>}
        {loaded && list.length === 0 && !error && <div className={styles.empty}>No issues</div>}
        {list.map((issue) => (
          <button
            key={issue.number}
            className={`${styles.item} ${current?.number === issue.number ? styles.selected : ""}`}
            data-testid="issue-item"
            data-number={issue.number}
            onClick={() => store().setCurrentIssue(issue)}
          >
            <div className={styles.title}>
              #{issue.number} {issue.title}
            </div>
            <div className={styles.meta}>
              <span className={issue.state === "open" ? styles.open : styles.closed}>{issue.state}</span>
              <span>{issue.author}</span>
              <span>{issue.comments_count === 1 ? "1 comment" : `${issue.comments_count} comments`}</span>
              {issue.milestone && <span>{issue.milestone.title}</span>}
              {issue.labels.map((l) => (
                <span key={l.name} className={styles.label} style={labelStyle(l.color)}>
                  {l.name}
                </span>
              ))}
            </div>
          </button>
        ))}
      </div>
      {current && <IssueDetail key={current.number} target={target} issue={current} />}
    </div>
  );
}

function IssueDetail({ target, issue }: { target: Ready; issue: GithubIssue }) {
  const number = issue.number;
  const repo = useAppStore((s) => s.currentRepo);
  const profile = useAppStore((s) => s.currentProfile);
  const comments = useGithubIssueStore((s) => s.comments);
  const loading = useGithubIssueStore((s) => s.loading);
  const [draft, setDraft] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const store = useGithubIssueStore.getState;

  useEffect(() => {
    void store().loadComments(target, number);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [number]);

  const comment = async () => {
    if (await store().addComment(target, number, draft.trim())) setDraft("");
  };
  const close = async () => {
    await store().closeIssue(target, number);
  };
  const makeBranch = async () => {
    if (!repo) return;
    setError(null);
    setNotice(null);
    const name = expandBranchTemplate(DEFAULT_BRANCH_TEMPLATE.pattern, {
      id: issue.number,
      title: issue.title,
      user: branchUserValue(profile?.git_email),
    });
    try {
      await invokeCommand("create_branch", { repoId: repo.id, branchName: name });
      void useAppStore.getState().loadBranches();
      setNotice(`Created branch ${name}`);
    } catch (e) {
      setError(commandErrorMessage(e));
    }
  };

  return (
    <div className={styles.detail} data-testid="issue-detail">
      {error && <div className={styles.errorText}>{error}</div>}
      {notice && (
        <div className={styles.meta} data-testid="issue-notice">
          {notice}
        </div>
      )}
      <h3>
        #{issue.number} {issue.title}
      </h3>
      <div className={styles.meta}>
        <span className={issue.state === "open" ? styles.open : styles.closed} data-testid="issue-state">
          {issue.state}
        </span>
        <span>
          opened {shortDate(issue.created_at)} by {issue.author}
        </span>
      </div>
      <div className={styles.meta}>
        {issue.labels.map((l) => (
          <span key={l.name} className={styles.label} style={labelStyle(l.color)}>
            {l.name}
          </span>
        ))}
        {issue.assignees.length > 0 && <span>assigned to {issue.assignees.map((a) => a.login).join(", ")}</span>}
        {issue.milestone && <span>milestone {issue.milestone.title}</span>}
      </div>
      <div className={styles.row}>
        <button className={styles.button} onClick={() => store().setCurrentIssue(null)}>
          ← Back
        </button>
        {issue.html_url && (
          <button className={styles.button} onClick={() => openExternal(issue.html_url)}>
            Open in browser
          </button>
        )}
      </div>
      {issue.body && <div className={styles.body}>{issue.body}</div>}
      <div className={styles.section}>
        <div className={styles.sectionTitle}>Comments</div>
        {comments.map((c) => (
          <div key={c.id} className={styles.comment} data-testid="issue-comment">
            <div className={styles.meta}>
              <strong>{c.author}</strong> {shortDate(c.created_at)}
            </div>
            <div className={styles.body}>{c.body}</div>
          </div>
        ))}
      </div>
      <div className={styles.form} style={{ padding: "6px 0", borderBottom: "none" }}>
        <textarea rows={2} value={draft} onChange={(e) => setDraft(e.target.value)} aria-label="New comment" placeholder="Add a comment..." />
        <div className={styles.row}>
          <button className={styles.primary} disabled={loading || !draft.trim()} onClick={() => void comment()}>
            Comment
          </button>
          {issue.state === "open" && (
            <button className={styles.button} disabled={loading} onClick={() => void close()}>
              Close issue
            </button>
          )}
          <button className={styles.button} disabled={loading} onClick={() => void makeBranch()}>
            Create branch
          </button>
        </div>
      </div>
    </div>
  );
}

function CreateIssue({ target, onDone }: { target: Ready; onDone: (created: GithubIssue | null) => void }) {
  const base = { profileId: target.profileId, owner: target.owner, repo: target.repo };
  const [title, setTitle] = useState("");
  const [body, setBody] = useState("");
  const [labels, setLabels] = useState<GithubLabel[]>([]);
  const [people, setPeople] = useState<GithubAccount[]>([]);
  const [milestones, setMilestones] = useState<GithubMilestone[]>([]);
  const [label, setLabel] = useState("");
  const [assignee, setAssignee] = useState("");
  const [milestone, setMilestone] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  useEffect(() => {
    const quiet = <T,>(p: Promise<T>, fallback: T) => p.catch(() => fallback);
    void quiet(invokeCommand<GithubLabel[]>("github_list_labels", base), []).then(setLabels);
    void quiet(invokeCommand<GithubAccount[]>("github_list_assignees", base), []).then(setPeople);
    void quiet(invokeCommand<GithubMilestone[]>("github_list_milestones", base), []).then(setMilestones);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const submit = async () => {
    if (!title.trim()) return setError("Title is required");
    setBusy(true);
    setError(null);
    const created = await useGithubIssueStore.getState().createIssue(target, {
      title: title.trim(),
      body: body.trim() === "" ? null : body.trim(),
      labels: label ? [label] : [],
      assignees: assignee ? [assignee] : [],
      milestone: milestone ? Number(milestone) : null,
    });
    setBusy(false);
    if (created) onDone(created);
    else setError(useGithubIssueStore.getState().error ?? "The issue could not be created");
  };

  return (
    <div className={styles.form} role="dialog" aria-label="New issue" data-testid="issue-create">
      <label>
        Title
        <input value={title} onChange={(e) => setTitle(e.target.value)} aria-label="Title" />
      </label>
      <label>
        Description
        <textarea rows={3} value={body} onChange={(e) => setBody(e.target.value)} aria-label="Description" />
      </label>
      <div className={styles.row}>
        <select aria-label="Label" value={label} onChange={(e) => setLabel(e.target.value)}>
          <option value="">No label</option>
          {labels.map((l) => (
            <option key={l.name} value={l.name}>
              {l.name}
            </option>
          ))}
        </select>
        <select aria-label="Assignee" value={assignee} onChange={(e) => setAssignee(e.target.value)}>
          <option value="">No assignee</option>
          {people.map((p) => (
            <option key={p.login} value={p.login}>
              {p.login}
            </option>
          ))}
        </select>
        <select aria-label="Milestone" value={milestone} onChange={(e) => setMilestone(e.target.value)}>
          <option value="">No milestone</option>
          {milestones.map((m) => (
            <option key={m.number} value={String(m.number)}>
              {m.title}
            </option>
          ))}
        </select>
      </div>
      {error && <div className={styles.errorText}>{error}</div>}
      <div className={styles.row}>
        <button className={styles.primary} disabled={busy || !title.trim()} onClick={() => void submit()}>
          Create issue
        </button>
        <button className={styles.button} onClick={() => onDone(null)}>
          Cancel
        </button>
      </div>
    </div>
  );
}
