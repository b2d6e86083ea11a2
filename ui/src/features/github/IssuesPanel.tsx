// The issues of the current repository on its GitHub server: the list by state, creating one
// with labels, assignees and a milestone, one issue with its comments, commenting, closing it,
// and making a branch for it from a branch template.
import { useEffect, useRef, useState } from "react";
import { useAppStore } from "../../core/appStore";
import { invokeCommand, openExternal } from "../../core/client";
import { Avatar, Person } from "./Avatar";
import { formatRelativeTime, issueBranchFor } from "./format";
import { useGithubIssueStore } from "./issueStore";
import { GithubNotice } from "./GithubNotice";
import { ListRow, StateSelect } from "../hosting/panelKit";
import { GithubRefresh, LabelChips, ListCutNote, ListOpening, GithubDialog, useGithubList } from "./GithubParts";
import { IssueBranchDialog } from "./IssueBranchDialog";
import type { GithubAccount, GithubIssue, GithubLabel, GithubMilestone } from "./types";
import { labelStyle, useGithubContext } from "./useGithub";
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
  const [creating, setCreating] = useState(false);
  const store = useGithubIssueStore.getState;
  const { loaded, reload: load } = useGithubList(target, state, (t, s) => store().loadIssues(t, s), () => store().clearIssues());

  // A local branch made for the issue becomes the selected one, so the side bar shows it.
  const select = (issue: GithubIssue) => {
    store().setCurrentIssue(issue);
    void store().loadComments(target, issue.number);
    const app = useAppStore.getState();
    const branch = issueBranchFor((app.branches?.local ?? []).map((b) => b.name), issue.number);
    if (branch) app.setSelectedBranch(branch);
  };

  return (
    <div className={styles.panel} data-testid="github-issues">
      <div className={styles.toolbar}>
        <StateSelect label="Issue state" value={state} onChange={setState} />
        <span className={styles.grow}>
          {target.owner}/{target.repo}
        </span>
        <button className={styles.primary} onClick={() => setCreating(true)}>
          New
        </button>
        <GithubRefresh loading={loading} onRefresh={() => void load()} />
      </div>
      {creating && (
        <CreateIssueDialog
          target={target}
          onDone={(created) => {
            setCreating(false);
            if (created) select(created);
          }}
        />
      )}
      {error && <div className={styles.errorText}>{error}</div>}
      <div className={styles.list} data-testid="issue-list">
        <ListOpening loaded={loaded} empty={list.length === 0 && !error && !loading} icon="issue" text="No issues" />
        {list.map((issue) => (
          <ListRow
            key={issue.number}
            className={`${styles.item} ${current?.number === issue.number ? styles.selected : ""}`}
            data-testid="issue-item"
            data-number={issue.number}
            onOpen={() => select(issue)}
          >
            <div className={styles.meta}>
              <span>#{issue.number}</span>
              <span className={styles.title}>{issue.title}</span>
              {issue.state === "closed" && <span className={styles.closed}>Closed</span>}
            </div>
            <div className={styles.meta}>
              <Avatar url={issue.author_avatar} login={issue.author} />
              <span>{issue.author}</span>
              <span data-testid="issue-age" title={issue.updated_at}>
                {formatRelativeTime(issue.updated_at)}
              </span>
              {issue.milestone && <span className={styles.draft}>{issue.milestone.title}</span>}
              <LabelChips labels={issue.labels} testId="issue-label" />
              <span>{issue.comments_count === 1 ? "1 comment" : `${issue.comments_count} comments`}</span>
            </div>
          </ListRow>
        ))}
        <ListCutNote count={list.length} what="issues" />
      </div>
      {current && <IssueDetail key={current.number} target={target} issue={current} onClosed={() => void load()} />}
    </div>
  );
}

function IssueDetail({ target, issue, onClosed }: { target: Ready; issue: GithubIssue; onClosed: () => void }) {
  const number = issue.number;
  const repo = useAppStore((s) => s.currentRepo);
  const comments = useGithubIssueStore((s) => s.comments);
  const loading = useGithubIssueStore((s) => s.loading);
  const [draft, setDraft] = useState("");
  const [branching, setBranching] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const store = useGithubIssueStore.getState;

  const comment = async () => {
    if (await store().addComment(target, number, draft.trim())) setDraft("");
  };
  const close = async () => {
    if (await store().closeIssue(target, number)) {
      store().setCurrentIssue(null);
      onClosed();
    }
  };

  return (
    <div className={styles.detail} data-testid="issue-detail">
      {notice && (
        <div className={styles.meta} data-testid="issue-notice">
          {notice}
        </div>
      )}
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
      <h3>
        #{issue.number} {issue.title}
      </h3>
      <div className={styles.meta}>
        <span className={issue.state === "open" ? styles.open : styles.closed} data-testid="issue-state">
          {issue.state === "open" ? "Open" : "Closed"}
        </span>
        <Person login={issue.author} avatar={issue.author_avatar} />
        <span title={issue.created_at}>opened {formatRelativeTime(issue.created_at)}</span>
        {issue.milestone && <span className={styles.draft}>{issue.milestone.title}</span>}
      </div>
      {issue.body && (
        <div className={styles.section}>
          <div className={styles.sectionTitle}>Description</div>
          <div className={styles.body}>{issue.body}</div>
        </div>
      )}
      {issue.labels.length > 0 && (
        <div className={styles.section}>
          <div className={styles.sectionTitle}>Labels</div>
          <div className={styles.meta}>
            <LabelChips labels={issue.labels} testId="issue-label" />
          </div>
        </div>
      )}
      {issue.assignees.length > 0 && (
        <div className={styles.section}>
          <div className={styles.sectionTitle}>Assignees</div>
          <div className={styles.meta} data-testid="issue-assignees">
            {issue.assignees.map((a) => (
              <Person key={a.login} login={a.login} avatar={a.avatar_url} />
            ))}
          </div>
        </div>
      )}
      <div className={styles.section}>
        <div className={styles.sectionTitle}>Comments</div>
        {comments.map((c) => (
          <div key={c.id} className={styles.comment} data-testid="issue-comment">
            <div className={styles.meta}>
              <Person login={c.author} avatar={c.author_avatar} />
              <span title={c.created_at}>{formatRelativeTime(c.created_at)}</span>
            </div>
            <div className={styles.body}>{c.body}</div>
          </div>
        ))}
        <ListCutNote count={comments.length} what="comments" />
      </div>
      <div className={styles.form} style={{ padding: "6px 0", borderBottom: "none" }}>
        <textarea rows={2} value={draft} onChange={(e) => setDraft(e.target.value)} aria-label="New comment" placeholder="Add a comment..." />
        <div className={styles.row}>
          <button className={styles.primary} disabled={loading || !draft.trim()} onClick={() => void comment()}>
            Comment
          </button>
          {issue.state === "open" && (
            <button className={styles.button} disabled={loading} onClick={() => void close()}>
              Close Issue
            </button>
          )}
          <button className={styles.button} disabled={loading || !repo} onClick={() => setBranching(true)}>
            Create branch
          </button>
        </div>
      </div>
      {branching && (
        <IssueBranchDialog
          issue={issue}
          onClose={(created) => {
            setBranching(false);
            if (created) setNotice(`Created branch ${created}`);
          }}
        />
      )}
    </div>
  );
}

// A list of toggles under its heading, with the choice so far (or the prompt) above it. It stays
// open, so that choosing never moves the dialog under the pointer.
function MultiPicker<T>(p: {
  label: string;
  prompt: string;
  items: T[];
  keyOf(item: T): string;
  render(item: T): React.ReactNode;
  chosen: string[];
  onChange(chosen: string[]): void;
}) {
  const toggle = (key: string) => p.onChange(p.chosen.includes(key) ? p.chosen.filter((k) => k !== key) : [...p.chosen, key]);
  return (
    <div className={styles.field}>
      {p.label}
      <span className={styles.pickerSummary} data-testid={`${p.label.toLowerCase()}-chosen`}>
        {p.chosen.length ? p.chosen.join(", ") : p.prompt}
      </span>
      <div className={styles.pickerList} role="listbox" aria-label={p.label} aria-multiselectable="true">
        {p.items.length === 0 && <div className={styles.empty}>None in this repository</div>}
        {p.items.map((item) => {
          const key = p.keyOf(item);
          const on = p.chosen.includes(key);
          return (
            <button key={key} type="button" className={styles.menuItem} role="option" aria-selected={on} onClick={() => toggle(key)}>
              <span className={styles.person}>
                <input type="checkbox" readOnly checked={on} tabIndex={-1} aria-hidden="true" />
                {p.render(item)}
              </span>
            </button>
          );
        })}
      </div>
      <ListCutNote count={p.items.length} what={p.label.toLowerCase()} />
    </div>
  );
}

function CreateIssueDialog({ target, onDone }: { target: Ready; onDone: (created: GithubIssue | null) => void }) {
  const base = { profileId: target.profileId, owner: target.owner, repo: target.repo };
  const [title, setTitle] = useState("");
  const [body, setBody] = useState("");
  const [labels, setLabels] = useState<GithubLabel[]>([]);
  const [people, setPeople] = useState<GithubAccount[]>([]);
  const [milestones, setMilestones] = useState<GithubMilestone[]>([]);
  const [chosenLabels, setChosenLabels] = useState<string[]>([]);
  const [chosenPeople, setChosenPeople] = useState<string[]>([]);
  const [milestone, setMilestone] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const titleRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    titleRef.current?.focus();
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
      labels: chosenLabels,
      assignees: chosenPeople,
      milestone: milestone ? Number(milestone) : null,
    });
    setBusy(false);
    if (created) onDone(created);
    else setError(useGithubIssueStore.getState().error ?? "The issue could not be created");
  };

  return (
    <GithubDialog
      label="Create Issue"
      testId="issue-create"
      title="Create Issue"
      busy={busy}
      onCancel={() => onDone(null)}
      error={error}
      onSubmit={() => void submit()}
      submitDisabled={busy || !title.trim()}
      submit={busy ? "Creating..." : "Create issue"}
    >
      <label>
        Title
        <input ref={titleRef} className="input" value={title} onChange={(e) => setTitle(e.target.value)} aria-label="Title" disabled={busy} />
      </label>
      <label>
        Description
        <textarea
          className="input"
          rows={5}
          value={body}
          onChange={(e) => setBody(e.target.value)}
          aria-label="Description"
          placeholder="Describe the issue..."
          disabled={busy}
        />
      </label>
      <div className={styles.pickers}>
        <MultiPicker
          label="Labels"
          prompt="Select labels..."
          items={labels}
          keyOf={(l) => l.name}
          render={(l) => (
            <span className={styles.label} style={labelStyle(l.color)}>
              {l.name}
            </span>
          )}
          chosen={chosenLabels}
          onChange={setChosenLabels}
        />
        <MultiPicker
          label="Assignees"
          prompt="Select assignees..."
          items={people}
          keyOf={(a) => a.login}
          render={(a) => <Person login={a.login} avatar={a.avatar_url} />}
          chosen={chosenPeople}
          onChange={setChosenPeople}
        />
        <label>
          Milestone
          <select className="input" aria-label="Milestone" value={milestone} onChange={(e) => setMilestone(e.target.value)} disabled={busy}>
            <option value="">No milestone</option>
            {milestones.map((m) => (
              <option key={m.number} value={String(m.number)}>
                {m.title}
              </option>
            ))}
          </select>
        </label>
      </div>
    </GithubDialog>
  );
}
