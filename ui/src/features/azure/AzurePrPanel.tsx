// The pull requests of a repository whose remote is on Azure DevOps: grouped list with filters,
// one pull request with votes, threads, completion and abandonment, and the creation dialog.
// Descriptions and comments are other people's text and show as plain text.
import { useEffect, useMemo, useRef, useState } from "react";
import { useAppStore } from "../../core/appStore";
import { invokeCommand, openExternal } from "../../core/client";
import { relativeTime } from "../../core/relativeTime";
import type { BranchList } from "../../core/types";
import { PrDescriptionButton } from "../ai/AiTextButtons";
import { useAiAvailable } from "../ai/useAiAvailable";
import { AlertLine, ConfirmButton, DialogFooter, ListRow, PanelDialog, ProfilesLink, RefreshButton } from "../hosting/panelKit";
import { useServiceRemoteUrl } from "../hosting/useHostingOpening";
import styles from "./AzurePr.module.css";
import { useAzurePrStore } from "./azurePrStore";
import { filterPrs, groupPrs, NO_FILTERS, type PrFilters, visibleThreads } from "./groups";
import { parseAzureRemote } from "./remote";
import type { AzurePrThread, AzurePullRequest, AzureRepoRef, AzureUserInfo } from "./types";
import { NameOptions } from "../../views/shared/Options";

const FALLBACK_USER_ID = "pat-user";
const onAzure = (url: string) => parseAzureRemote(url) !== null;

const VOTES: { vote: number; label: string }[] = [
  { vote: 10, label: "Approve" },
  { vote: 5, label: "Approve with suggestions" },
  { vote: -5, label: "Wait for author" },
  { vote: -10, label: "Reject" },
];
const VOTE_WORDS: Record<number, string> = {
  10: "Approved",
  5: "Approved with suggestions",
  0: "No vote",
  [-5]: "Waiting for author",
  [-10]: "Rejected",
};
const STRATEGIES = [
  { value: "noFastForward", label: "Merge (no fast-forward)" },
  { value: "squash", label: "Squash commit" },
  { value: "rebase", label: "Rebase", detail: "Rebase onto target branch" },
  { value: "rebaseMerge", label: "Semi-linear merge" },
];
const THREAD_STATUSES = ["active", "fixed", "wontFix", "closed", "pending"];
const STATUS_WORDS: Record<string, string> = { active: "Active", completed: "Completed", abandoned: "Abandoned" };


function StatusBadge({ status }: { status: string }) {
  const cls = status === "active" ? styles.active : status === "completed" ? styles.completed : status === "abandoned" ? styles.abandoned : styles.badge;
  return (
    <span className={cls} data-status={status}>
      {STATUS_WORDS[status] ?? status}
    </span>
  );
}

interface ProfileAzure {
  id: string;
  has_azure_token?: boolean;
  azure_organization?: string | null;
}

export function AzurePrPanel({ remoteUrl, onReviewPrep }: { remoteUrl?: string; onReviewPrep?: () => void }) {
  const profile = useAppStore((s) => s.currentProfile) as unknown as ProfileAzure | null;
  const url = useServiceRemoteUrl(onAzure, remoteUrl || undefined);

  const parsed = url ? parseAzureRemote(url) : null;
  const ref: AzureRepoRef | null = useMemo(
    () =>
      parsed && profile
        ? { token: profile.id, organization: profile.azure_organization || parsed.organization, project: parsed.project, repoId: parsed.repository }
        : null,
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [parsed?.organization, parsed?.project, parsed?.repository, profile?.id, profile?.azure_organization],
  );

  if (url === null) return <div className={styles.hint}>Looking for an Azure DevOps remote…</div>;
  if (!ref)
    return (
      <div className={styles.hint} data-testid="azure-pr-empty">
        <div>No Azure DevOps repository</div>
        <div>This repository has no remote on Azure DevOps.</div>
      </div>
    );
  if (!profile?.has_azure_token)
    return (
      <div className={styles.hint} data-testid="azure-token-hint">
        <strong>Azure DevOps token not configured</strong>
        <ol>
          <li>
            Open <ProfilesLink className={styles.button} />
          </li>
          <li>
            Select your profile and open <strong>Integrations</strong>
          </li>
          <li>Connect Azure DevOps with a Personal Access Token</li>
        </ol>
        <div>
          The token needs the scopes Code (Read &amp; Write) with Pull Request Threads, Work Items (Read &amp; Write) and Identity (Read).
        </div>
      </div>
    );
  return <AzurePrs repoRef={ref} onReviewPrep={onReviewPrep} />;
}

function AzurePrs({ repoRef, onReviewPrep }: { repoRef: AzureRepoRef; onReviewPrep?: () => void }) {
  const s = useAzurePrStore();
  const [creating, setCreating] = useState(false);
  useEffect(() => {
    s.setRepo(repoRef);
    let live = true;
    invokeCommand<AzureUserInfo>("get_azure_user", { token: repoRef.token })
      .then((u) => {
        if (live && u.id && u.id !== FALLBACK_USER_ID) useAzurePrStore.getState().setCurrentUserInfo({ id: u.id, display_name: u.display_name });
      })
      .catch(() => {});
    void useAzurePrStore.getState().loadPullRequests(repoRef, "all");
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [repoRef]);

  return (
    <div className={styles.panel} data-testid="azure-pr-panel">
      {s.currentPr ? (
        <AzurePrDetail repoRef={repoRef} pr={s.currentPr} />
      ) : (
        <AzurePrList repoRef={repoRef} onCreate={() => setCreating(true)} onReviewPrep={onReviewPrep} />
      )}
      {creating && <CreateAzurePrDialog repoRef={repoRef} onClose={() => setCreating(false)} />}
    </div>
  );
}

function AzurePrList({ repoRef, onCreate, onReviewPrep }: { repoRef: AzureRepoRef; onCreate: () => void; onReviewPrep?: () => void }) {
  const { pullRequests, loading, error, currentUserInfo, setCurrentPr, loadPullRequests } = useAzurePrStore();
  const prFilterBranch = useAzurePrStore((s) => s.prFilterBranch);
  const [filters, setFilters] = useState<PrFilters>(() => ({ ...NO_FILTERS, source_branch: prFilterBranch ?? "" }));
  const [showFilters, setShowFilters] = useState(false);
  // a branch's "View pull requests" filters the list once; removing the chip then stays removed
  useEffect(() => {
    if (prFilterBranch === null) return;
    setFilters((f) => ({ ...f, source_branch: prFilterBranch }));
    useAzurePrStore.getState().setPrFilterBranch(null);
  }, [prFilterBranch]);
  const [collapsed, setCollapsed] = useState<Set<string>>(new Set());
  const shown = filterPrs(pullRequests, filters);
  const groups = groupPrs(shown, currentUserInfo);
  const options = (pick: (p: AzurePullRequest) => string[]) => [...new Set(pullRequests.flatMap(pick))].filter(Boolean).sort();
  const active = (["source_branch", "author", "reviewer"] as const).filter((k) => filters[k]);
  const labels = { source_branch: "Branch", author: "Author", reviewer: "Reviewer" };
  return (
    <>
      <div className={styles.toolbar}>
        <button className={styles.primary} disabled={loading} onClick={onCreate}>
          New pull request
        </button>
        {onReviewPrep && (
          <button className={styles.button} onClick={onReviewPrep}>
            Review prep
          </button>
        )}
        <input
          className={styles.input}
          placeholder="Search pull requests..."
          value={filters.search}
          onChange={(e) => setFilters({ ...filters, search: e.target.value })}
        />
        <button className={styles.button} aria-pressed={showFilters} onClick={() => setShowFilters(!showFilters)}>
          Filters{active.length ? ` (${active.length})` : ""}
        </button>
        <RefreshButton className={styles.button} loading={loading} onRefresh={() => void loadPullRequests(repoRef, "all")}>
          {loading ? "Refreshing…" : "Refresh"}
        </RefreshButton>
      </div>
      {showFilters ? (
        <div className={styles.filters}>
          {(
            [
              ["source_branch", "All branches", options((p) => [p.source_branch])],
              ["author", "Author", options((p) => [p.author])],
              ["reviewer", "All reviewers", options((p) => p.reviewers.map((r) => r.display_name))],
            ] as const
          ).map(([k, placeholder, opts]) => (
            <select
              key={k}
              aria-label={labels[k]}
              className={styles.input}
              value={filters[k]}
              onChange={(e) => setFilters({ ...filters, [k]: e.target.value })}
            >
              <option value="">{placeholder}</option>
              <NameOptions names={opts} />
            </select>
          ))}
          {(active.length > 0 || filters.search) && (
            <button className={styles.button} onClick={() => setFilters(NO_FILTERS)}>
              Clear
            </button>
          )}
        </div>
      ) : (
        active.length > 0 && (
          <div className={styles.chips}>
            {active.map((k) => (
              <span key={k} className={styles.chip}>
                {labels[k]}: {filters[k]}
                <button aria-label={`Remove ${labels[k]} filter`} onClick={() => setFilters({ ...filters, [k]: "" })}>
                  ×
                </button>
              </span>
            ))}
          </div>
        )
      )}
      <AlertLine className={styles.error} text={error} />
      <div className={styles.scroll}>
        {groups.map((g) => (
          <div key={g.title} className={styles.group} data-group={g.title}>
            <button
              className={styles.groupHeader}
              aria-expanded={!collapsed.has(g.title)}
              onClick={() => {
                const next = new Set(collapsed);
                if (next.has(g.title)) next.delete(g.title);
                else next.add(g.title);
                setCollapsed(next);
              }}
            >
              <span>{collapsed.has(g.title) ? "▸" : "▾"}</span>
              <span>{g.title}</span>
              <span className={styles.badge}>{g.items.length}</span>
            </button>
            {!collapsed.has(g.title) &&
              g.items.map((p) => (
                <ListRow key={p.id} className={styles.row} data-pr={p.id} onOpen={() => setCurrentPr(p)}>
                  <span className={styles.rowTop}>
                    <StatusBadge status={p.status} />
                    <span className={styles.title}>{p.title}</span>
                    <span className={styles.meta}>#{p.id}</span>
                  </span>
                  <span className={styles.meta}>
                    <span>
                      {p.source_branch} → {p.target_branch}
                    </span>
                    <span>{p.author}</span>
                    <span>{relativeTime(p.created_date)}</span>
                  </span>
                </ListRow>
              ))}
          </div>
        ))}
        {!loading && groups.length === 0 && (
          <div className={styles.hint}>{pullRequests.length ? "No pull requests match the filters." : "No pull requests yet."}</div>
        )}
        {pullRequests.some((p) => p.list_cut) && <div className={styles.hint}>Only the newest 1,000 pull requests are listed.</div>}
      </div>
    </>
  );
}

function AzurePrDetail({ repoRef, pr }: { repoRef: AzureRepoRef; pr: AzurePullRequest }) {
  const s = useAzurePrStore();
  const [menu, setMenu] = useState(false);
  useEffect(() => {
    void useAzurePrStore.getState().loadThreads(repoRef, pr.id);
  }, [repoRef, pr.id]);
  const me = s.currentUserInfo;
  const myVote = pr.reviewers.find((r) => r.id === me?.id)?.vote ?? 0;
  const finish = async (done: Promise<boolean>) => {
    if (await done) {
      s.setCurrentPr(null);
      await s.loadPullRequests(repoRef, "all");
    }
  };
  const threads = visibleThreads(s.threads);
  return (
    <>
      <div className={styles.toolbar}>
        <button className={styles.button} onClick={() => s.setCurrentPr(null)}>
          ← Back
        </button>
        <strong className={styles.title}>
          #{pr.id} {pr.title}
        </strong>
        <button className={styles.button} aria-label="Open in Azure DevOps" onClick={() => openExternal(pr.url)}>
          Open in browser
        </button>
      </div>
      <div className={styles.scroll}>
        <div className={styles.section}>
          <StatusBadge status={pr.status} /> <span>by {pr.author}</span>
          <div className={styles.meta}>
            {pr.source_branch} → {pr.target_branch}
          </div>
        </div>
        {pr.description && <div className={styles.comment}>{pr.description}</div>}
        <div className={styles.section}>
          <div className={styles.sectionTitle}>Reviewers</div>
          {pr.reviewers.length === 0 && <div className={styles.meta}>No reviewers</div>}
          {pr.reviewers.map((r) => (
            <div key={r.id} className={styles.reviewer} data-reviewer={r.id}>
              <span>{r.display_name}</span>
              <span className={styles.badge} data-vote={r.vote}>
                {VOTE_WORDS[r.vote] ?? `Vote ${r.vote}`}
              </span>
              {r.is_required && <span className={styles.badge}>Required</span>}
            </div>
          ))}
        </div>
        {me && pr.status === "active" && (
          <div className={`${styles.section} ${styles.votes}`}>
            {VOTES.map((v) => (
              <button
                key={v.vote}
                className={myVote === v.vote ? styles.selected : styles.button}
                aria-pressed={myVote === v.vote}
                disabled={s.loading}
                onClick={() => void s.updateVote(repoRef, pr.id, me.id, v.vote)}
              >
                {v.label}
              </button>
            ))}
          </div>
        )}
        {pr.status === "active" && (
          <div className={`${styles.section} ${styles.votes}`}>
            <button className={styles.primary} disabled={s.loading} onClick={() => void finish(s.completePullRequest(repoRef, pr.id, "noFastForward"))}>
              Complete
            </button>
            <span className={styles.rel}>
              <button className={styles.button} disabled={s.loading} aria-expanded={menu} onClick={() => setMenu(!menu)}>
                Merge strategy ▾
              </button>
              {menu && (
                <span className={styles.menu} role="menu">
                  {STRATEGIES.map((st) => (
                    <button
                      key={st.value}
                      role="menuitem"
                      className={styles.button}
                      title={st.detail}
                      onClick={() => {
                        setMenu(false);
                        void finish(s.completePullRequest(repoRef, pr.id, st.value));
                      }}
                    >
                      {st.label}
                    </button>
                  ))}
                </span>
              )}
            </span>
            <ConfirmButton
              className={styles.danger}
              disabled={s.loading}
              ask={{ title: "Abandon pull request", message: `Abandon pull request ${pr.id} "${pr.title}" on Azure DevOps?`, confirmText: "Abandon" }}
              onConfirm={() => void finish(s.abandonPullRequest(repoRef, pr.id))}
            >
              Abandon
            </ConfirmButton>
          </div>
        )}
        <div className={styles.section}>
          <div className={styles.sectionTitle}>Comments ({threads.length})</div>
          <AzurePrThreads repoRef={repoRef} prId={pr.id} threads={threads} loading={s.threadsLoading} />
        </div>
      </div>
    </>
  );
}

function AzurePrThreads({ repoRef, prId, threads, loading }: { repoRef: AzureRepoRef; prId: number; threads: AzurePrThread[]; loading: boolean }) {
  const { createThread } = useAzurePrStore();
  const [draft, setDraft] = useState("");
  return (
    <div>
      <textarea className={styles.input} rows={2} style={{ width: "100%" }} placeholder="Write a comment..." value={draft} onChange={(e) => setDraft(e.target.value)} />
      <div className={styles.actions}>
        <button
          className={styles.primary}
          disabled={!draft.trim()}
          onClick={async () => {
            if (await createThread(repoRef, prId, { content: draft })) setDraft("");
          }}
        >
          Comentar
        </button>
      </div>
      {loading && <div className={styles.meta}>Loading threads...</div>}
      {!loading && threads.length === 0 && <div className={styles.meta}>No comments yet.</div>}
      {threads.map((t) => (
        <Thread key={t.id} repoRef={repoRef} prId={prId} thread={t} />
      ))}
    </div>
  );
}

function Thread({ repoRef, prId, thread }: { repoRef: AzureRepoRef; prId: number; thread: AzurePrThread }) {
  const { replyToThread, updateThreadStatus } = useAzurePrStore();
  const [replying, setReplying] = useState(false);
  const [reply, setReply] = useState("");
  const [menu, setMenu] = useState(false);
  const box = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    if (replying) box.current?.focus();
  }, [replying]);
  return (
    <div className={styles.thread} data-thread={thread.id}>
      <div className={styles.rowTop}>
        {thread.thread_context?.file_path && <span className={styles.meta}>{thread.thread_context.file_path}</span>}
        <span className={styles.badge} data-thread-status={thread.status}>
          {thread.status}
        </span>
      </div>
      {thread.comments
        .filter((c) => c.comment_type !== "system")
        .map((c) => (
          <div key={c.id} className={styles.comment}>
            <div className={styles.meta}>
              <strong>{c.author}</strong> <span>{relativeTime(c.published_date)}</span>
            </div>
            {c.is_deleted ? <em>This comment was deleted.</em> : <div>{c.content}</div>}
          </div>
        ))}
      <div className={styles.votes}>
        <button className={styles.button} onClick={() => setReplying(true)}>
          Responder
        </button>
        <span className={styles.rel}>
          <button className={styles.button} aria-expanded={menu} onClick={() => setMenu(!menu)}>
            Status ▾
          </button>
          {menu && (
            <span className={styles.menu} role="menu">
              {THREAD_STATUSES.map((st) => (
                <button
                  key={st}
                  role="menuitem"
                  className={styles.button}
                  onClick={() => {
                    setMenu(false);
                    void updateThreadStatus(repoRef, prId, thread.id, st);
                  }}
                >
                  {st}
                </button>
              ))}
            </span>
          )}
        </span>
      </div>
      {replying && (
        <div>
          <textarea ref={box} className={styles.input} rows={2} style={{ width: "100%" }} aria-label="Reply" value={reply} onChange={(e) => setReply(e.target.value)} />
          <DialogFooter
            className={styles.actions}
            cancelClass={styles.button}
            submitClass={styles.primary}
            onCancel={() => setReplying(false)}
            submitDisabled={!reply.trim()}
            onSubmit={async () => {
              if (await replyToThread(repoRef, prId, thread.id, { content: reply, parent_comment_id: 1 })) {
                setReply("");
                setReplying(false);
              }
            }}
          >
            Reply
          </DialogFooter>
        </div>
      )}
    </div>
  );
}

const USUAL_TARGETS = ["main", "master", "develop"];

function CreateAzurePrDialog({ repoRef, onClose }: { repoRef: AzureRepoRef; onClose: () => void }) {
  const repo = useAppStore((s) => s.currentRepo);
  const s = useAzurePrStore();
  const [branches, setBranches] = useState<string[]>([]);
  const [source, setSource] = useState("");
  const [target, setTarget] = useState("");
  const [title, setTitle] = useState("");
  const [description, setDescription] = useState("");
  const aiAvailable = useAiAvailable();
  const [aiError, setAiError] = useState<string | null>(null);
  const [reviewers, setReviewers] = useState<{ id: string; displayName: string; isRequired: boolean }[]>([]);
  const [reviewerText, setReviewerText] = useState("");
  const [workItems, setWorkItems] = useState<{ id: number; title: string }[]>([]);
  const [workItemText, setWorkItemText] = useState("");
  const [workItemsOpen, setWorkItemsOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const reviewerBox = useRef<HTMLDivElement>(null);
  const workItemBox = useRef<HTMLDivElement>(null);
  const conn = { token: repoRef.token, organization: repoRef.organization, project: repoRef.project };
  useEffect(() => {
    if (!repo) return;
    invokeCommand<BranchList>("get_branches", { repoId: repo.id })
      .then((b) => {
        const names = b.local.map((x) => x.name);
        setBranches(names);
        setSource(b.current ?? b.local.find((x) => x.is_head)?.name ?? "");
        setTarget(USUAL_TARGETS.find((t) => names.includes(t)) ?? "");
      })
      .catch(() => {});
    invokeCommand<{ message: string; description?: string | null } | null>("get_head_commit", { repoId: repo.id })
      .then((c) => {
        if (!c) return;
        setTitle((t) => t || c.message);
        setDescription((d) => d || (c.description ?? ""));
      })
      .catch(() => {});
    void useAzurePrStore.getState().loadTeamMembers(conn);
    return () => useAzurePrStore.getState().clearWorkItemResults();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [repo?.id]);
  // One search once typing pauses for 300 ms; an empty text clears the results.
  useEffect(() => {
    const text = workItemText.trim();
    if (!text) {
      useAzurePrStore.getState().clearWorkItemResults();
      setWorkItemsOpen(false);
      return;
    }
    const timer = setTimeout(() => {
      setWorkItemsOpen(true);
      void useAzurePrStore.getState().searchWorkItems(conn, text);
    }, 300);
    return () => clearTimeout(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [workItemText]);
  const [reviewersOpen, setReviewersOpen] = useState(true);
  useEffect(() => {
    const down = (e: MouseEvent) => {
      const t = e.target as Node;
      if (!reviewerBox.current?.contains(t)) setReviewersOpen(false);
      if (!workItemBox.current?.contains(t)) setWorkItemsOpen(false);
    };
    document.addEventListener("mousedown", down);
    return () => document.removeEventListener("mousedown", down);
  }, []);
  const q = reviewersOpen ? reviewerText.toLowerCase() : "";
  const candidates = q
    ? s.teamMembers.filter(
        (m) => !reviewers.some((r) => r.id === m.id) && (m.display_name.toLowerCase().includes(q) || (m.unique_name ?? "").toLowerCase().includes(q)),
      )
    : [];
  const ready = title.trim() && source && target && !busy;
  const create = async () => {
    setBusy(true);
    const input = {
      source_branch: source,
      target_branch: target,
      title: title.trim(),
      ...(description.trim() ? { description: description.trim() } : {}),
      ...(reviewers.length ? { reviewers: reviewers.map((r) => ({ id: r.id, is_required: r.isRequired })) } : {}),
      ...(workItems.length ? { work_item_ids: workItems.map((w) => w.id) } : {}),
    };
    const pr = await s.createPullRequest(repoRef, input);
    setBusy(false);
    if (pr) onClose();
  };
  return (
    <PanelDialog title="Create pull request" onClose={onClose} backdrop={styles.backdrop} className={styles.dialog}>
      <div className={styles.votes}>
        <label className={styles.field}>
          Source branch
          <select className={styles.input} value={source} onChange={(e) => setSource(e.target.value)}>
            <option value="">Choose…</option>
            {branches.map((b) => (
              <option key={b}>{b}</option>
            ))}
          </select>
        </label>
        <label className={styles.field}>
          Target branch
          <select className={styles.input} value={target} onChange={(e) => setTarget(e.target.value)}>
            <option value="">Choose…</option>
            {branches.map((b) => (
              <option key={b}>{b}</option>
            ))}
          </select>
        </label>
      </div>
      <label className={styles.field}>
        Title
        <input autoFocus className={styles.input} value={title} onChange={(e) => setTitle(e.target.value)} />
      </label>
      <label className={styles.field}>
        Description
        <textarea className={styles.input} rows={4} value={description} onChange={(e) => setDescription(e.target.value)} />
      </label>
      {aiAvailable && repo && source && target && source !== target && (
        <PrDescriptionButton repoId={repo.id} baseBranch={target} headBranch={source} onText={setDescription} onError={setAiError} />
      )}
      {aiError && <div className={styles.error}>{aiError}</div>}
      <div ref={reviewerBox} className={styles.field}>
      <label className={styles.field}>
        Reviewers
        <input
          className={styles.input}
          disabled={s.teamMembersLoading}
          placeholder={s.teamMembersLoading ? "Loading members..." : "Add reviewers"}
          value={reviewerText}
          onFocus={() => setReviewersOpen(true)}
          onChange={(e) => {
            setReviewerText(e.target.value);
            setReviewersOpen(true);
          }}
        />
      </label>
      {q && candidates.length === 0 && <div className={styles.meta}>No matching team members</div>}
      {s.teamMembers.some((m) => m.list_cut) && <div className={styles.meta}>Only the first 1,000 team members are offered.</div>}
      {candidates.map((m) => (
        <button
          key={m.id}
          className={styles.button}
          onClick={() => {
            setReviewers([...reviewers, { id: m.id, displayName: m.display_name, isRequired: false }]);
            setReviewerText("");
          }}
        >
          {m.display_name}
        </button>
      ))}
      </div>
      <div className={styles.chips}>
        {reviewers.map((r) => (
          <span key={r.id} className={styles.chip}>
            {r.displayName}
            <button onClick={() => setReviewers(reviewers.map((x) => (x.id === r.id ? { ...x, isRequired: !x.isRequired } : x)))}>
              {r.isRequired ? "Req" : "Opt"}
            </button>
            <button aria-label={`Remove ${r.displayName}`} onClick={() => setReviewers(reviewers.filter((x) => x.id !== r.id))}>
              ×
            </button>
          </span>
        ))}
      </div>
      <div ref={workItemBox} className={styles.field}>
        <label className={styles.field}>
          Work Items
          <input
            className={styles.input}
            placeholder="Search work items by ID or title"
            value={workItemText}
            onChange={(e) => setWorkItemText(e.target.value)}
          />
        </label>
        {workItemsOpen && (
          <div className={styles.menuList} role="listbox" aria-label="Work item results">
            {s.workItemSearchLoading && <div className={styles.meta}>...</div>}
            {!s.workItemSearchLoading && s.workItemResults.length === 0 && <div className={styles.meta}>No matching work items</div>}
            {s.workItemResults.map((w) => (
              <button
                key={w.id}
                role="option"
                aria-selected={false}
                className={styles.button}
                onClick={() => {
                  if (!workItems.some((x) => x.id === w.id)) setWorkItems([...workItems, { id: w.id, title: w.title }]);
                  setWorkItemText("");
                  s.clearWorkItemResults();
                  setWorkItemsOpen(false);
                }}
              >
                #{w.id} {w.title}
              </button>
            ))}
          </div>
        )}
      </div>
      <div className={styles.chips}>
        {workItems.map((w) => (
          <span key={w.id} className={styles.chip} data-work-item-chip={w.id}>
            #{w.id} {w.title}
            <button aria-label={`Remove work item ${w.id}`} onClick={() => setWorkItems(workItems.filter((x) => x.id !== w.id))}>
              ×
            </button>
          </span>
        ))}
      </div>
      <DialogFooter className={styles.actions} cancelClass={styles.button} submitClass={styles.primary} onCancel={onClose} onSubmit={() => void create()} submitDisabled={!ready}>
        Create PR
      </DialogFooter>
    </PanelDialog>
  );
}
