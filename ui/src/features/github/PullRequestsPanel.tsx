// The pull requests of the current repository on its GitHub server: the list by state with its
// badges and labels, one pull request with its counts, reviewers and checks, merging and
// closing it, and the creation dialog with the current branch as its head.
import { useCallback, useEffect, useState } from "react";
import { useAppStore } from "../../core/appStore";
import { commandErrorMessage, invokeCommand, openExternal } from "../../core/client";
import { GithubNotice } from "./GithubNotice";
import { useGithubPrStore } from "./prStore";
import type { GithubCiStatus, GithubPullRequest } from "./types";
import { labelStyle, shortDate, useGithubContext } from "./useGithub";
import styles from "./Github.module.css";

type Ready = { profileId: string; owner: string; repo: string };

export function PullRequestsPanel() {
  const ctx = useGithubContext();
  if (ctx.kind !== "ready") return <GithubNotice ctx={ctx} />;
  return <PullRequests key={`${ctx.profileId}/${ctx.owner}/${ctx.repo}`} target={ctx} />;
}

function stateBadge(pr: GithubPullRequest) {
  if (pr.state === "merged") return <span className={styles.merged}>merged</span>;
  if (pr.state === "closed") return <span className={styles.closed}>closed</span>;
  if (pr.draft) return <span className={styles.draft}>draft</span>;
  return <span className={styles.open}>open</span>;
}

function checkBadge(status: string, conclusion: string | null) {
  if (status !== "completed" || conclusion === null) return <span className={styles.running}>running</span>;
  const cls = conclusion === "success" ? styles.success : conclusion === "failure" || conclusion === "timed_out" ? styles.failure : styles.draft;
  return <span className={cls}>{conclusion}</span>;
}

function PullRequests({ target }: { target: Ready }) {
  const [state, setState] = useState("open");
  const list = useGithubPrStore((s) => s.pullRequests);
  const error = useGithubPrStore((s) => s.error);
  const loading = useGithubPrStore((s) => s.loading);
  const current = useGithubPrStore((s) => s.currentPr);
  const [loaded, setLoaded] = useState(false);
  const [creating, setCreating] = useState(false);
  const store = useGithubPrStore.getState;

  const load = useCallback(async () => {
    await store().loadPullRequests(target, state);
    setLoaded(true);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [state, target.profileId, target.owner, target.repo]);
  useEffect(() => void load(), [load]);
  useEffect(() => () => store().clearPrs(), [store]);

  return (
    <div className={styles.panel} data-testid="github-prs">
      <div className={styles.toolbar}>
        <select aria-label="Pull request state" value={state} onChange={(e) => setState(e.target.value)}>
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
        <button className={styles.primary} onClick={() => setCreating(true)} disabled={loading}>
          New
        </button>
      </div>
      {creating && (
        <CreatePullRequest
          target={target}
          onDone={(created) => {
            setCreating(false);
            if (created) store().setCurrentPr(created);
          }}
        />
      )}
      {error && <div className={styles.errorText}>{error}</div>}
      <div className={styles.list} data-testid="pr-list">
        {!loaded && <div className={styles.empty}>Loading…</div>}
        {loaded && list.length === 0 && !error && <div className={styles.empty}>No pull requests</div>}
        {list.map((pr) => (
          <button
            key={pr.number}
            className={`${styles.item} ${current?.number === pr.number ? styles.selected : ""}`}
            data-testid="pr-item"
            data-number={pr.number}
            onClick={() => store().setCurrentPr(pr)}
          >
            <div className={styles.title}>
              #{pr.number} {pr.title}
            </div>
            <div className={styles.meta}>
              {stateBadge(pr)}
              <span>
                {pr.head_branch} → {pr.base_branch}
              </span>
              <span>{pr.author}</span>
              {pr.labels.map((l) => (
                <span key={l.name} className={styles.label} style={labelStyle(l.color)} data-testid="pr-label">
                  {l.name}
                </span>
              ))}
            </div>
          </button>
        ))}
      </div>
      {current && <PullRequestDetail key={current.number} target={target} summary={current} onChanged={() => void load()} />}
    </div>
  );
}

function PullRequestDetail({ target, summary, onChanged }: { target: Ready; summary: GithubPullRequest; onChanged: () => void }) {
  const number = summary.number;
  const [full, setFull] = useState<GithubPullRequest | null>(null);
  const ci = useGithubPrStore((s) => s.ciStatus[summary.head_branch]) as GithubCiStatus | undefined;
  const loading = useGithubPrStore((s) => s.loading);
  const [error, setError] = useState<string | null>(null);
  const [method, setMethod] = useState("merge");
  const store = useGithubPrStore.getState;

  useEffect(() => {
    void store().loadCiStatus(target, summary.head_branch);
    invokeCommand<GithubPullRequest>("github_get_pr", { ...target, number })
      .then(setFull)
      .catch((e) => setError(commandErrorMessage(e)));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [number]);
  // The list's state is the one the actions change; the single reading adds the counts.
  const pr = full ? { ...full, state: summary.state } : summary;

  const merge = async () => {
    if (await store().mergePullRequest(target, number, method)) onChanged();
  };
  const close = async () => {
    if (await store().closePullRequest(target, number)) onChanged();
  };

  return (
    <div className={styles.detail} data-testid="pr-detail">
      {error && <div className={styles.errorText}>{error}</div>}
      <h3>
        #{pr.number} {pr.title}
      </h3>
      <div className={styles.meta}>
        {stateBadge(pr)}
        <span>
          {pr.head_branch} → {pr.base_branch}
        </span>
        <span>opened {shortDate(pr.created_at)}</span>
      </div>
      <div className={styles.row}>
        <button className={styles.button} onClick={() => store().setCurrentPr(null)}>
          ← Back
        </button>
        {pr.html_url && (
          <button className={styles.button} onClick={() => openExternal(pr.html_url)}>
            Open in browser
          </button>
        )}
      </div>
      {(pr.additions !== null || pr.deletions !== null) && (
        <div className={styles.meta} data-testid="pr-counts">
          <span>+{pr.additions ?? 0}</span>
          <span>−{pr.deletions ?? 0}</span>
          <span>
            {pr.changed_files ?? 0} file{pr.changed_files === 1 ? "" : "s"}
          </span>
          {pr.mergeable === false && <span>conflicts</span>}
        </div>
      )}
      {pr.body && <div className={styles.body}>{pr.body}</div>}
      <div className={styles.section}>
        <div className={styles.sectionTitle}>Reviewers</div>
        <div data-testid="pr-reviewers">{pr.reviewers.length ? pr.reviewers.map((r) => r.login).join(", ") : "None requested"}</div>
      </div>
      <div className={styles.section} data-testid="pr-checks">
        <div className={styles.sectionTitle}>Checks {ci && <span className={styles[ci.state as "success"] ?? styles.draft}>{ci.state}</span>}</div>
        {ci?.check_runs.length === 0 && <div>No checks</div>}
        {ci?.check_runs.map((run) => (
          <div key={run.id} className={styles.check} data-testid="pr-check">
            {checkBadge(run.status, run.conclusion)}
            <span>{run.name}</span>
          </div>
        ))}
      </div>
      {pr.state === "open" && (
        <div className={styles.row}>
          <select aria-label="Merge method" value={method} onChange={(e) => setMethod(e.target.value)}>
            <option value="merge" title="All commits are added to the base branch with a merge commit.">
              Merge commit
            </option>
            <option value="squash" title="All commits will be squashed into one commit.">
              Squash and merge
            </option>
            <option value="rebase" title="All commits are rebased onto the base branch.">
              Rebase and merge
            </option>
          </select>
          <button className={styles.primary} disabled={loading} onClick={() => void merge()}>
            Merge
          </button>
          <button className={styles.button} disabled={loading} onClick={() => void close()}>
            Close
          </button>
        </div>
      )}
    </div>
  );
}

function CreatePullRequest({ target, onDone }: { target: Ready; onDone: (created: GithubPullRequest | null) => void }) {
  const branches = useAppStore((s) => s.branches);
  const head = branches?.local.find((b) => b.is_head)?.name ?? "";
  const defaultBase = branches?.local.find((b) => b.name === "main" || b.name === "master")?.name ?? "main";
  const [title, setTitle] = useState(head.replace(/[-_/]+/g, " ").trim());
  const [body, setBody] = useState("");
  const [headBranch, setHeadBranch] = useState(head);
  const [baseBranch, setBaseBranch] = useState(defaultBase === head ? "main" : defaultBase);
  const [draft, setDraft] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const submit = async () => {
    if (!title.trim()) return setError("Title is required");
    if (!headBranch || !baseBranch) return setError("Choose both branches");
    if (headBranch === baseBranch) return setError("The head and base branches must differ");
    setBusy(true);
    setError(null);
    const created = await useGithubPrStore.getState().createPullRequest(target, {
      title: title.trim(),
      body: body.trim() === "" ? null : body.trim(),
      head: headBranch,
      base: baseBranch,
      draft,
    });
    setBusy(false);
    if (created) onDone(created);
    else setError(useGithubPrStore.getState().error ?? "The pull request could not be created");
  };

  return (
    <div className={styles.form} role="dialog" aria-label="New pull request" data-testid="pr-create">
      <label>
        Title
        <input value={title} onChange={(e) => setTitle(e.target.value)} aria-label="Title" />
      </label>
      <div className={styles.row}>
        <label className={styles.grow}>
          From
          <input value={headBranch} onChange={(e) => setHeadBranch(e.target.value)} aria-label="Head branch" />
        </label>
        <label className={styles.grow}>
          Into
          <input value={baseBranch} onChange={(e) => setBaseBranch(e.target.value)} aria-label="Base branch" />
        </label>
      </div>
      <label>
        Description
        <textarea rows={3} value={body} onChange={(e) => setBody(e.target.value)} aria-label="Description" />
      </label>
      <label className={styles.check}>
        <input type="checkbox" checked={draft} onChange={(e) => setDraft(e.target.checked)} /> Draft
      </label>
      {error && <div className={styles.errorText}>{error}</div>}
      <div className={styles.row}>
        <button className={styles.primary} disabled={busy || !title.trim()} onClick={() => void submit()}>
          {busy ? "Creating..." : "Create pull request"}
        </button>
        <button className={styles.button} onClick={() => onDone(null)}>
          Cancel
        </button>
      </div>
    </div>
  );
}
