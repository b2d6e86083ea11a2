// The pull requests of the current repository on its GitHub server: the list by state with its
// badges, ages and labels, one pull request with its counts, reviewers and checks, merging and
// closing it, the review scan before a new one, and the creation dialog.
import { useEffect, useRef, useState } from "react";
import { useAppStore } from "../../core/appStore";
import { commandErrorMessage, invokeCommand, openExternal } from "../../core/client";
import { Icon } from "../../views/shared/icons";
import { useDismiss } from "../../views/shared/useDismiss";
import { PrScanDialog } from "../ai/PrScanDialog";
import { useAiAvailable } from "../ai/useAiAvailable";
import { Person } from "./Avatar";
import { CiStateBadge } from "./CiStateBadge";
import { CreatePullRequestDialog } from "./CreatePullRequestDialog";
import { checkRunState, formatRelativeTime, reviewBranches } from "./format";
import { GithubNotice } from "./GithubNotice";
import { ConfirmButton, ListRow, StateSelect } from "../hosting/panelKit";
import { GithubRefresh, LabelChips, ListCutNote, ListOpening, useGithubList } from "./GithubParts";
import { useGithubPrStore } from "./prStore";
import type { GithubCiStatus, GithubPullRequest } from "./types";
import { useGithubContext } from "./useGithub";
import styles from "./Github.module.css";

type Ready = { profileId: string; owner: string; repo: string };

export const MERGE_METHODS = [
  { value: "merge", title: "Create a merge commit", description: "All commits will be added to the base branch with a merge commit." },
  { value: "squash", title: "Squash and merge", description: "All commits will be squashed into one commit." },
  { value: "rebase", title: "Rebase and merge", description: "All commits will be rebased onto the base branch." },
];

export function PullRequestsPanel() {
  const ctx = useGithubContext();
  if (ctx.kind !== "ready") return <GithubNotice ctx={ctx} />;
  return <PullRequests key={`${ctx.profileId}/${ctx.owner}/${ctx.repo}`} target={ctx} />;
}

function StateBadge({ pr }: { pr: GithubPullRequest }) {
  if (pr.state === "merged") return <span className={styles.merged} data-testid="pr-state">Merged</span>;
  if (pr.state === "closed") return <span className={styles.closed} data-testid="pr-state">Closed</span>;
  if (pr.draft) return <span className={styles.draft} data-testid="pr-state">Draft</span>;
  return <span className={styles.open} data-testid="pr-state">Open</span>;
}

function PullRequests({ target }: { target: Ready }) {
  const [state, setState] = useState("open");
  const list = useGithubPrStore((s) => s.pullRequests);
  const error = useGithubPrStore((s) => s.error);
  const loading = useGithubPrStore((s) => s.loading);
  const current = useGithubPrStore((s) => s.currentPr);
  const repoId = useAppStore((s) => s.currentRepo?.id ?? null);
  const branches = useAppStore((s) => s.branches);
  const aiAvailable = useAiAvailable();
  const [creating, setCreating] = useState(false);
  const [scanning, setScanning] = useState(false);
  const store = useGithubPrStore.getState;
  const { loaded, reload: load } = useGithubList(target, state, (t, s) => store().loadPullRequests(t, s), () => store().clearPrs());

  // The scan looks at what the current branch would bring into the usual base.
  const { head, base } = reviewBranches(branches);

  return (
    <div className={styles.panel} data-testid="github-prs">
      <div className={styles.toolbar}>
        <StateSelect label="Pull request state" value={state} onChange={setState} />
        <span className={styles.grow}>
          {target.owner}/{target.repo}
        </span>
        <button className={styles.primary} onClick={() => setCreating(true)} disabled={loading}>
          New
        </button>
        {aiAvailable && repoId && head && base && (
          <button
            className={styles.iconButton}
            onClick={() => setScanning(true)}
            aria-label="Review scan"
            data-tooltip={`Scan ${head} before a pull request into ${base}`}
          >
            <Icon name="shield" size={14} />
          </button>
        )}
        <GithubRefresh loading={loading} onRefresh={() => void load()} />
      </div>
      {creating && (
        <CreatePullRequestDialog
          target={target}
          onDone={(created) => {
            setCreating(false);
            if (created) store().setCurrentPr(created);
          }}
        />
      )}
      {scanning && repoId && (
        <PrScanDialog
          repoId={repoId}
          sourceBranch={head}
          targetBranch={base}
          onClose={() => setScanning(false)}
          onContinue={() => {
            setScanning(false);
            setCreating(true);
          }}
        />
      )}
      {error && <div className={styles.errorText}>{error}</div>}
      <div className={styles.list} data-testid="pr-list">
        <ListOpening loaded={loaded} empty={list.length === 0 && !error && !loading} icon="pr" text="No pull requests" />
        {list.map((pr) => (
          <ListRow
            key={pr.number}
            className={`${styles.item} ${current?.number === pr.number ? styles.selected : ""}`}
            data-testid="pr-item"
            data-number={pr.number}
            onOpen={() => store().setCurrentPr(pr)}
          >
            <div className={styles.meta}>
              <StateBadge pr={pr} />
              <span className={styles.title}>{pr.title}</span>
            </div>
            <div className={styles.meta}>
              <span>#{pr.number}</span>
              <span>
                {pr.head_branch} → {pr.base_branch}
              </span>
              <span data-testid="pr-age" title={pr.updated_at}>
                {formatRelativeTime(pr.updated_at)}
              </span>
              <Person login={pr.author} avatar={pr.author_avatar} />
              <LabelChips labels={pr.labels} testId="pr-label" />
            </div>
          </ListRow>
        ))}
        <ListCutNote count={list.length} what="pull requests" />
      </div>
      {current && <PullRequestDetail key={current.number} target={target} summary={current} onChanged={() => void load()} />}
    </div>
  );
}

function MergeButton({ disabled, onMerge }: { disabled: boolean; onMerge(method: string): void }) {
  const [open, setOpen] = useState(false);
  const box = useRef<HTMLDivElement>(null);
  useDismiss(open, [box], () => setOpen(false));
  return (
    <div className={styles.split} ref={box}>
      <button className={styles.primary} disabled={disabled} onClick={() => onMerge(MERGE_METHODS[0].value)}>
        Merge
      </button>
      <button className={styles.primary} disabled={disabled} aria-label="Merge methods" aria-expanded={open} onClick={() => setOpen((o) => !o)}>
        <Icon name="chevron" size={12} />
      </button>
      {open && (
        <div className={`${styles.menu} ${styles.menuUp}`} role="menu">
          {MERGE_METHODS.map((m) => (
            <button
              key={m.value}
              className={styles.menuItem}
              role="menuitem"
              onClick={() => {
                setOpen(false);
                onMerge(m.value);
              }}
            >
              {m.title}
              <small>{m.description}</small>
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

function PullRequestDetail({ target, summary, onChanged }: { target: Ready; summary: GithubPullRequest; onChanged: () => void }) {
  const number = summary.number;
  const [full, setFull] = useState<GithubPullRequest | null>(null);
  const ci = useGithubPrStore((s) => s.ciStatus[summary.head_branch]) as GithubCiStatus | undefined;
  const loading = useGithubPrStore((s) => s.loading);
  const [error, setError] = useState<string | null>(null);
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

  const back = () => store().setCurrentPr(null);
  const merge = async (method: string) => {
    if (await store().mergePullRequest(target, number, method)) {
      back();
      onChanged();
    }
  };
  const close = async () => {
    if (await store().closePullRequest(target, number)) {
      back();
      onChanged();
    }
  };

  return (
    <div className={styles.detail} data-testid="pr-detail">
      {error && <div className={styles.errorText}>{error}</div>}
      <div className={styles.row}>
        <button className={styles.button} onClick={back}>
          ← Back
        </button>
        {pr.html_url && (
          <button className={styles.button} onClick={() => openExternal(pr.html_url)}>
            Open in browser
          </button>
        )}
      </div>
      <h3>
        #{pr.number} {pr.title}
      </h3>
      <div className={styles.section}>
        <div className={styles.sectionTitle}>Status</div>
        <div className={styles.meta}>
          <StateBadge pr={pr} />
          <Person login={pr.author} avatar={pr.author_avatar} />
          <span title={pr.updated_at}>updated {formatRelativeTime(pr.updated_at)}</span>
        </div>
      </div>
      <div className={styles.section}>
        <div className={styles.sectionTitle}>Branches</div>
        <div>
          {pr.head_branch} → {pr.base_branch}
        </div>
      </div>
      {(pr.additions !== null || pr.deletions !== null) && (
        <div className={styles.meta} data-testid="pr-counts">
          <span className={styles.added}>+{pr.additions ?? 0}</span>
          <span className={styles.removed}>-{pr.deletions ?? 0}</span>
          <span>
            {pr.changed_files ?? 0} file{pr.changed_files === 1 ? "" : "s"}
          </span>
          {pr.mergeable === false && <span>conflicts</span>}
        </div>
      )}
      {pr.body && (
        <div className={styles.section}>
          <div className={styles.sectionTitle}>Description</div>
          <div className={styles.body}>{pr.body}</div>
        </div>
      )}
      {ci && ci.check_runs.length > 0 && (
        <div className={styles.section} data-testid="pr-checks">
          <div className={styles.sectionTitle}>
            CI / Checks <CiStateBadge state={ci.state} tooltip={`All checks: ${ci.state}`} />
          </div>
          {ci.check_runs.map((run) => (
            <div key={run.id} className={styles.check} data-testid="pr-check">
              <CiStateBadge state={checkRunState(run.status, run.conclusion)} />
              <span>{run.name}</span>
              {run.app_name && <span className={styles.appName}>{run.app_name}</span>}
            </div>
          ))}
        </div>
      )}
      <div className={styles.section}>
        <div className={styles.sectionTitle}>Reviewers</div>
        <div className={styles.meta} data-testid="pr-reviewers">
          {pr.reviewers.length ? pr.reviewers.map((r) => <Person key={r.login} login={r.login} avatar={r.avatar_url} />) : "None requested"}
        </div>
      </div>
      {pr.labels.length > 0 && (
        <div className={styles.section}>
          <div className={styles.sectionTitle}>Labels</div>
          <div className={styles.meta}>
            <LabelChips labels={pr.labels} testId="pr-label" />
          </div>
        </div>
      )}
      {pr.state === "open" && (
        <div className={styles.row}>
          <MergeButton disabled={loading} onMerge={(m) => void merge(m)} />
          <ConfirmButton
            className={styles.button}
            disabled={loading}
            ask={{ title: "Close pull request", message: `Close pull request #${number} "${pr.title}" on GitHub without merging it?`, confirmText: "Close pull request" }}
            onConfirm={() => void close()}
          >
            Close
          </ConfirmButton>
        </div>
      )}
    </div>
  );
}
