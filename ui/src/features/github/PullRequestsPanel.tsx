// The pull requests of the current repository on its GitHub server: the list by state with its
// badges and labels, one pull request with its counts, reviewers and checks, merging and
// closing it, and the creation dialog with the current branch as its head.
import { useCallback, useEffect, useState } from "react";
import { useAppStore } from "../../core/appStore";
import { commandErrorMessage, invokeCommand } from "../../core/client";
import { GithubNotice } from "./GithubNotice";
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
  const base = { profileId: target.profileId, owner: target.owner, repo: target.repo };
  const [state, setState] = useState("open");
  const [list, setList] = useState<GithubPullRequest[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [selected, setSelected] = useState<number | null>(null);
  const [creating, setCreating] = useState(false);

  const load = useCallback(async () => {
    setError(null);
    try {
      setList(await invokeCommand<GithubPullRequest[]>("github_list_prs", { ...base, state }));
    } catch (e) {
      setList([]);
      setError(commandErrorMessage(e));
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [state, target.profileId, target.owner, target.repo]);
  useEffect(() => void load(), [load]);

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
        <button className={styles.button} onClick={() => void load()} title="Refresh">
          ↻
        </button>
        <button className={styles.primary} onClick={() => setCreating(true)}>
          New
        </button>
      </div>
      {creating && (
        <CreatePullRequest
          target={target}
          onDone={(created) => {
            setCreating(false);
            if (created) {
              setSelected(created.number);
              void load();
            }
          }}
        />
      )}
      {error && <div className={styles.errorText}>{error}</div>}
      <div className={styles.list} data-testid="pr-list">
        {list === null && <div className={styles.empty}>Loading…</div>}
        {list?.length === 0 && !error && <div className={styles.empty}>No pull requests</div>}
        {list?.map((pr) => (
          <button
            key={pr.number}
            className={`${styles.item} ${selected === pr.number ? styles.selected : ""}`}
            data-testid="pr-item"
            data-number={pr.number}
            onClick={() => setSelected(pr.number)}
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
      {selected !== null && <PullRequestDetail key={selected} target={target} number={selected} onChanged={() => void load()} />}
    </div>
  );
}

function PullRequestDetail({ target, number, onChanged }: { target: Ready; number: number; onChanged: () => void }) {
  const base = { profileId: target.profileId, owner: target.owner, repo: target.repo };
  const [pr, setPr] = useState<GithubPullRequest | null>(null);
  const [ci, setCi] = useState<GithubCiStatus | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [method, setMethod] = useState("merge");
  const [busy, setBusy] = useState(false);

  const load = useCallback(async () => {
    setError(null);
    try {
      const got = await invokeCommand<GithubPullRequest>("github_get_pr", { ...base, number });
      setPr(got);
      try {
        setCi(await invokeCommand<GithubCiStatus>("github_get_ci_status", { ...base, refName: got.head_branch }));
      } catch (e) {
        setError(commandErrorMessage(e));
      }
    } catch (e) {
      setError(commandErrorMessage(e));
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [number]);
  useEffect(() => void load(), [load]);

  const act = async (command: string, args: Record<string, unknown>) => {
    setBusy(true);
    setError(null);
    try {
      await invokeCommand(command, { ...base, number, ...args });
      await load();
      onChanged();
    } catch (e) {
      setError(commandErrorMessage(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className={styles.detail} data-testid="pr-detail">
      {error && <div className={styles.errorText}>{error}</div>}
      {!pr && !error && <div className={styles.empty}>Loading…</div>}
      {pr && (
        <>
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
          <div className={styles.meta} data-testid="pr-counts">
            <span>+{pr.additions ?? 0}</span>
            <span>−{pr.deletions ?? 0}</span>
            <span>{pr.changed_files ?? 0} files</span>
            {pr.mergeable === false && <span>conflicts</span>}
          </div>
          {pr.body && <div className={styles.body}>{pr.body}</div>}
          <div className={styles.section}>
            <div className={styles.sectionTitle}>Reviewers</div>
            <div data-testid="pr-reviewers">{pr.reviewers.length ? pr.reviewers.map((r) => r.login).join(", ") : "None requested"}</div>
          </div>
          <div className={styles.section} data-testid="pr-checks">
            <div className={styles.sectionTitle}>
              Checks {ci && <span className={styles[ci.state as "success"] ?? styles.draft}>{ci.state}</span>}
            </div>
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
                <option value="merge">Merge commit</option>
                <option value="squash">Squash and merge</option>
                <option value="rebase">Rebase and merge</option>
              </select>
              <button className={styles.primary} disabled={busy} onClick={() => void act("github_merge_pr", { mergeMethod: method })}>
                Merge
              </button>
              <button className={styles.button} disabled={busy} onClick={() => void act("github_close_pr", {})}>
                Close
              </button>
            </div>
          )}
        </>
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
    setBusy(true);
    setError(null);
    try {
      const created = await invokeCommand<GithubPullRequest>("github_create_pr", {
        profileId: target.profileId,
        owner: target.owner,
        repo: target.repo,
        input: { title, body: body === "" ? null : body, head: headBranch, base: baseBranch, draft },
      });
      onDone(created);
    } catch (e) {
      setError(commandErrorMessage(e));
    } finally {
      setBusy(false);
    }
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
        <button className={styles.primary} disabled={busy || !title.trim() || !headBranch || !baseBranch} onClick={() => void submit()}>
          Create pull request
        </button>
        <button className={styles.button} onClick={() => onDone(null)}>
          Cancel
        </button>
      </div>
    </div>
  );
}
