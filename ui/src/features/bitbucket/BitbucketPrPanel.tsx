// The pull requests of a repository whose remote is on Bitbucket Cloud: the list of one state,
// one pull request with its reviewers, the repository's latest pipeline and its steps, merging,
// approving, declining and comments, and the creation dialog. Descriptions and comments are
// other people's text and show as plain text.
import { useEffect, useState } from "react";
import { useAppStore } from "../../core/appStore";
import { invokeCommand, openExternal } from "../../core/client";
import { Icon } from "../../views/shared/icons";
import { Spinner } from "../../views/shared/Spinner";
import { providerInfo } from "../accounts/providers";
import { AlertLine, ConfirmButton, DialogFooter, EmptyState, ListRow, PanelDialog, ProfilesLink, RefreshButton, StateTabs } from "../hosting/panelKit";
import { useServiceRemoteUrl } from "../hosting/useHostingOpening";
import styles from "./BitbucketPr.module.css";
import { useBitbucketStore } from "./bitbucketStore";
import { pipelineTone, relativeTime, stateLabel } from "./format";
import { parseBitbucketRemote } from "./remote";
import type { BitbucketCiStatus, BitbucketComment, BitbucketMergeStrategy, BitbucketPrState, BitbucketPullRequest } from "./types";
import { ValueOptions } from "../../views/shared/Options";

const STATES: BitbucketPrState[] = ["OPEN", "MERGED", "DECLINED"];
const STRATEGIES: { value: BitbucketMergeStrategy; label: string }[] = [
  { value: "merge_commit", label: "Merge commit" },
  { value: "squash", label: "Squash" },
  { value: "fast_forward", label: "Fast forward" },
];
const FALLBACK_DESTINATION = "main";
const NO_COMMENTS: BitbucketComment[] = [];

const onBitbucket = (url: string) => parseBitbucketRemote(url) !== null;

interface ProfileBitbucket {
  id: string;
  bitbucket_username?: string | null;
  has_bitbucket_token?: boolean;
}

interface Target {
  profileId: string;
  workspace: string;
  repoSlug: string;
}

export function BitbucketPrPanel({ remoteUrl, onReviewPrep }: { remoteUrl: string; onReviewPrep?: () => void }) {
  const profile = useAppStore((s) => s.currentProfile) as unknown as ProfileBitbucket | null;
  const url = useServiceRemoteUrl(onBitbucket, remoteUrl || undefined);

  const account = profile?.has_bitbucket_token ? (profile.bitbucket_username ?? null) : null;
  if (!profile || !account) return <SetupHint />;
  if (url === null)
    return (
      <div className={styles.loading}>
        <Spinner />
      </div>
    );
  const coords = parseBitbucketRemote(url);
  if (!coords)
    return (
      <EmptyState className={styles.empty} icon="repo" size={32} testId="bitbucket-no-remote">
        <strong>Not a Bitbucket repository</strong>
        <p>This repository has no remote on bitbucket.org.</p>
      </EmptyState>
    );
  const target = { profileId: profile.id, ...coords };
  return <Connected key={`${target.profileId}/${target.workspace}/${target.repoSlug}`} target={target} account={account} onReviewPrep={onReviewPrep} />;
}

function SetupHint() {
  const permissions = providerInfo("bitbucket")?.permissions ?? [];
  return (
    <EmptyState className={styles.empty} icon="pr" size={32} testId="bitbucket-setup-hint">
      <strong>Connect Bitbucket to see its pull requests</strong>
      <ol className={styles.steps}>
        <li>
          Go to <ProfilesLink className={styles.link} />
        </li>
        <li>Open the accounts of your profile</li>
        <li>Connect Bitbucket</li>
      </ol>
      <div>
        Required permissions:{" "}
        {permissions.map((p, i) => (
          <span key={p}>
            {i > 0 && ", "}
            <code>{p.split(" ")[0]}</code>
          </span>
        ))}
      </div>
    </EmptyState>
  );
}

function StateBadge({ state }: { state: string }) {
  const cls = state === "OPEN" ? styles.stateOpen : state === "MERGED" ? styles.stateMerged : state === "DECLINED" ? styles.stateDeclined : styles.stateBadge;
  return (
    <span className={cls} data-state={state}>
      {stateLabel(state)}
    </span>
  );
}

function PipelineIcon({ state, result }: { state: string; result: string | null }) {
  const tone = pipelineTone(state, result);
  if (tone === "running") return <Spinner size={12} />;
  const glyph = { success: "✓", failure: "✗", stopped: "■", pending: "◷", unknown: "•" }[tone];
  return (
    <span className={styles[tone]} data-tone={tone} aria-hidden>
      {glyph}
    </span>
  );
}

function Connected({ target, account, onReviewPrep }: { target: Target; account: string; onReviewPrep?: () => void }) {
  const selectedId = useBitbucketStore((s) => s.selectedId);
  const [creating, setCreating] = useState(false);
  const loadProfiles = useAppStore((s) => s.loadProfiles);
  useEffect(() => {
    void useBitbucketStore.getState().openRepo(target);
    return () => useBitbucketStore.getState().reset();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const disconnect = async () => {
    // The hint comes back either way: a failed removal shows as still connected on reload.
    await invokeCommand("remove_bitbucket_token", { profileId: target.profileId }).catch(() => {});
    await loadProfiles();
  };
  return (
    <div className={styles.panel} data-testid="bitbucket-pr-panel">
      <div className={styles.connectedBadge}>
        <span className={styles.dot} aria-hidden />
        <span className={styles.account}>
          {account}
          <span className={styles.repoName}>
            {" · "}
            {target.workspace}/{target.repoSlug}
          </span>
        </span>
        <button className={styles.disconnectBtn} onClick={() => void disconnect()}>
          Disconnect
        </button>
      </div>
      {selectedId === null ? <PrList onCreate={() => setCreating(true)} onReviewPrep={onReviewPrep} /> : <PrDetail id={selectedId} />}
      {creating && <CreatePrDialog onClose={() => setCreating(false)} />}
    </div>
  );
}

function PrList({ onCreate, onReviewPrep }: { onCreate: () => void; onReviewPrep?: () => void }) {
  const { filter, prs, loading, error } = useBitbucketStore();
  const store = useBitbucketStore.getState;
  return (
    <>
      <div className={styles.header}>
        <span className={styles.title}>Pull Requests</span>
        <div className={styles.headerActions}>
          {onReviewPrep && (
            <button className={styles.iconBtn} onClick={onReviewPrep}>
              Review prep
            </button>
          )}
          <button className={styles.primaryBtn} onClick={onCreate} disabled={loading}>
            Create PR
          </button>
          <RefreshButton className={styles.iconBtn} onRefresh={() => void store().loadList()} loading={loading} aria-label="Refresh" title="Refresh">
            ↻
          </RefreshButton>
        </div>
      </div>
      <StateTabs<BitbucketPrState>
        label="Pull request state"
        states={STATES}
        value={filter}
        words={stateLabel}
        onChange={(s) => void store().setFilter(s)}
        classes={{ bar: styles.filterTabs, tab: styles.filterTab, active: styles.filterTabActive }}
      />
      <AlertLine className={styles.error} text={error} />
      <div className={styles.list} data-testid="bitbucket-pr-list">
        {loading && (
          <div className={styles.loading}>
            <Spinner />
          </div>
        )}
        {!loading && !error && prs.length === 0 && <div className={styles.emptyLine}>No {filter.toLowerCase()} pull requests</div>}
        {!loading &&
          prs.map((pr) => (
            <ListRow key={pr.id} className={styles.prCard} data-pr={pr.id} onOpen={() => void store().select(pr.id)}>
              <span className={styles.prRow}>
                <span className={styles.prId}>#{pr.id}</span>
                <span className={styles.prTitle}>{pr.title}</span>
                <StateBadge state={pr.state} />
              </span>
              <span className={styles.prMeta}>
                <span className={styles.branchTag}>{pr.source_branch}</span>→<span className={styles.branchTag}>{pr.destination_branch}</span>
              </span>
              <span className={styles.prMeta}>
                <span>{pr.author_display_name || pr.author_username}</span>
                <span>{relativeTime(pr.updated_on || pr.created_on)}</span>
                <span>{pr.comment_count} comments</span>
              </span>
            </ListRow>
          ))}
      </div>
    </>
  );
}

function PrDetail({ id }: { id: number }) {
  const { detail, prs, busy, actionError } = useBitbucketStore();
  const store = useBitbucketStore.getState;
  // The list's copy stands in while the pull request is read again.
  const pr: BitbucketPullRequest | undefined = detail?.pr ?? prs.find((p) => p.id === id);
  const [closeSource, setCloseSource] = useState(false);
  const [strategy, setStrategy] = useState<BitbucketMergeStrategy>("merge_commit");
  const [merging, setMerging] = useState(false);
  useEffect(() => {
    if (pr) setCloseSource(pr.close_source_branch);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pr?.id, detail !== null]);

  const finish = async (done: Promise<boolean>) => {
    if (!(await done)) return;
    await store().select(null);
    await store().loadList();
  };
  const merge = async () => {
    setMerging(true);
    await finish(store().merge({ strategy, closeSource }));
    setMerging(false);
  };

  const back = (
    <button className={styles.backBtn} onClick={() => void store().select(null)}>
      ← Back
    </button>
  );
  if (!pr)
    return (
      <div className={styles.detail}>
        {back}
        {actionError ? <div className={styles.error}>{actionError}</div> : <Spinner />}
      </div>
    );
  const loading = detail === null;
  const open = pr.state === "OPEN";
  return (
    <div className={styles.detail} data-testid="bitbucket-pr-detail" data-loaded={!loading}>
      <div className={styles.detailTop}>
        {back}
        <h3 className={styles.detailTitle}>
          #{pr.id} {pr.title}
        </h3>
        {pr.web_url && (
          <button className={styles.iconBtn} aria-label="Open in browser" title="Open in browser" onClick={() => openExternal(pr.web_url)}>
            <Icon name="globe" size={14} />
          </button>
        )}
      </div>
      <div className={styles.detailMeta}>
        <StateBadge state={pr.state} />
        <span>{pr.author_display_name || pr.author_username}</span>
        <span>{relativeTime(pr.updated_on || pr.created_on)}</span>
      </div>
      <AlertLine className={styles.error} text={actionError} />
      <section className={styles.detailSection}>
        <div className={styles.sectionTitle}>Branches</div>
        <div className={styles.prMeta}>
          <span className={styles.branchTag}>{pr.source_branch}</span>→<span className={styles.branchTag}>{pr.destination_branch}</span>
        </div>
      </section>
      {pr.description && <div className={styles.description}>{pr.description}</div>}
      <div className={styles.counts} data-testid="bitbucket-pr-counts">
        <span>❝ Comments: {pr.comment_count}</span>
        <span>☑ Tasks: {pr.task_count}</span>
      </div>
      <section className={styles.detailSection} data-testid="bitbucket-reviewers">
        <div className={styles.sectionTitle}>Reviewers</div>
        {pr.reviewers.length === 0 && <div className={styles.muted}>No reviewers</div>}
        {pr.reviewers.map((r) => (
          <div key={r.username || r.display_name} className={styles.reviewerItem} data-reviewer={r.username} data-approved={r.approved}>
            <span>{r.display_name || r.username}</span>
            {r.approved ? <span className={styles.approvedBadge}>✓ Approved</span> : <span className={styles.pendingBadge}>Pending</span>}
          </div>
        ))}
      </section>
      <CiSection ci={detail?.ci ?? null} loading={loading} />
      {open && (
        <section className={styles.detailSection}>
          <div className={styles.sectionTitle}>Merge</div>
          <div className={styles.mergeOptions}>
            <label className={styles.check}>
              <input type="checkbox" name="closeSource" checked={closeSource} disabled={busy || loading} onChange={(e) => setCloseSource(e.target.checked)} /> Close source branch
            </label>
            <select aria-label="Merge strategy" value={strategy} disabled={busy || loading} onChange={(e) => setStrategy(e.target.value as BitbucketMergeStrategy)}>
              <ValueOptions items={STRATEGIES} />
            </select>
          </div>
        </section>
      )}
      <div className={styles.actions}>
        {open && (
          <>
            <button className={styles.openBtn} disabled={busy || loading} onClick={() => void merge()}>
              {merging ? "Merging..." : "Merge"}
            </button>
            <button className={styles.actionBtn} disabled={busy || loading} onClick={() => void store().approve(true)}>
              Approve
            </button>
            <button className={styles.actionBtn} disabled={busy || loading} onClick={() => void store().approve(false)}>
              Unapprove
            </button>
            <ConfirmButton
              className={styles.dangerBtn}
              disabled={busy || loading}
              ask={{ title: "Decline pull request", message: `Decline pull request #${pr.id} "${pr.title}" on Bitbucket? A declined pull request cannot be reopened.`, confirmText: "Decline" }}
              onConfirm={() => void finish(store().decline())}
            >
              Decline
            </ConfirmButton>
          </>
        )}
        {pr.web_url && (
          <button className={styles.actionBtn} disabled={busy} onClick={() => openExternal(pr.web_url)}>
            Open in Bitbucket
          </button>
        )}
      </div>
      <Comments loading={loading} />
    </div>
  );
}

function CiSection({ ci, loading }: { ci: BitbucketCiStatus | null; loading: boolean }) {
  const first = ci?.pipelines[0];
  return (
    <section className={styles.detailSection} data-testid="bitbucket-ci">
      <div className={styles.sectionTitle}>CI status</div>
      {loading && <Spinner size={14} />}
      {!loading && !first && <div className={styles.muted}>No pipelines</div>}
      {first && (
        <>
          <div className={styles.ciState} data-pipeline={first.uuid}>
            <PipelineIcon state={first.state_name} result={first.state_result} />
            <span>
              #{first.build_number} {stateLabel(first.state_result ?? first.state_name)}
            </span>
            {first.target_ref_name && <span className={styles.branchTag}>{first.target_ref_name}</span>}
          </div>
          {ci!.steps.map((s) => (
            <div key={s.uuid} className={styles.stepItem} data-step={s.name ?? s.uuid}>
              <PipelineIcon state={s.state_name} result={s.state_result} />
              <span className={styles.stepName}>{s.name ?? "Step"}</span>
              {s.duration_in_seconds !== null && <span className={styles.muted}>{s.duration_in_seconds}s</span>}
            </div>
          ))}
        </>
      )}
    </section>
  );
}

function Comments({ loading }: { loading: boolean }) {
  const comments = useBitbucketStore((s) => s.detail?.comments ?? NO_COMMENTS);
  const [text, setText] = useState("");
  const [sending, setSending] = useState(false);
  const send = async () => {
    if (!text.trim() || sending) return;
    setSending(true);
    if (await useBitbucketStore.getState().comment(text.trim())) setText("");
    setSending(false);
  };
  return (
    <section className={styles.detailSection} data-testid="bitbucket-comments">
      <div className={styles.sectionTitle}>
        Comments ({comments.length}) {loading && <Spinner size={12} />}
      </div>
      <div className={styles.commentList}>
        {comments.map((c) => (
          <div
            key={c.id}
            className={c.is_deleted ? `${styles.commentItem} ${styles.commentDeleted}` : styles.commentItem}
            data-comment={c.id}
            data-deleted={c.is_deleted}
          >
            <div className={styles.prMeta}>
              <strong>{c.author_display_name || c.author_username}</strong>
              <span>{relativeTime(c.created_on)}</span>
              {c.is_deleted && <span className={styles.deletedTag}>deleted</span>}
            </div>
            <div className={styles.commentBody}>{c.is_deleted && !c.content_raw ? "This comment was deleted." : c.content_raw}</div>
          </div>
        ))}
      </div>
      {comments.some((c) => c.list_cut) && (
        <div className={styles.muted} data-testid="bitbucket-comments-cut">
          Only the first 1,000 comments are shown.
        </div>
      )}
      <textarea
        className={styles.commentInput}
        rows={2}
        placeholder="Add a comment..."
        aria-label="Add a comment"
        value={text}
        onChange={(e) => setText(e.target.value)}
      />
      <div className={styles.actions}>
        <button className={styles.submitBtn} disabled={!text.trim() || sending || loading} onClick={() => void send()}>
          {sending ? "Sending..." : "Comment"}
        </button>
      </div>
    </section>
  );
}

function CreatePrDialog({ onClose }: { onClose: () => void }) {
  const branches = useAppStore((s) => s.branches);
  const names = branches?.local.map((b) => b.name) ?? [];
  const current = branches?.local.find((b) => b.is_head)?.name ?? "";
  const usual = ["main", "master"].find((n) => names.includes(n)) ?? FALLBACK_DESTINATION;
  const [source, setSource] = useState(current);
  const [destination, setDestination] = useState(usual);
  const [title, setTitle] = useState("");
  const [description, setDescription] = useState("");
  const [closeSource, setCloseSource] = useState(false);
  const { busy, loading, actionError } = useBitbucketStore();
  const ready = title.trim() !== "" && source !== "" && destination !== "" && source !== destination && !busy && !loading;
  const submit = async () => {
    if (!ready) return;
    const store = useBitbucketStore.getState();
    const pr = await store.createPr({
      source_branch: source,
      destination_branch: destination,
      title: title.trim(),
      ...(description.trim() ? { description: description.trim() } : {}),
      close_source_branch: closeSource,
      reviewers: [],
    });
    if (!pr) return;
    onClose();
    await store.loadList();
  };
  // Both lists hold the chosen names even when the branch list has not come in yet.
  const options = (chosen: string) => [...new Set([chosen, ...names].filter(Boolean))];
  // Over the whole window, not only the tool's column, so that a click anywhere beside it closes it.
  return (
    <PanelDialog title="Create pull request" onClose={onClose} backdrop={styles.backdrop} className={styles.dialog} portal>
      <div className={styles.formRow}>
        <label className={styles.formField}>
          Source branch
          <select aria-label="Source branch" value={source} onChange={(e) => setSource(e.target.value)}>
            {options(source).map((b) => (
              <option key={b}>{b}</option>
            ))}
          </select>
        </label>
        <label className={styles.formField}>
          Destination branch
          <select aria-label="Destination branch" value={destination} onChange={(e) => setDestination(e.target.value)}>
            {options(destination).map((b) => (
              <option key={b}>{b}</option>
            ))}
          </select>
        </label>
      </div>
      {source !== "" && source === destination && <div className={styles.muted}>Choose two different branches.</div>}
      <label className={styles.formField}>
        Title
        <input autoFocus value={title} onChange={(e) => setTitle(e.target.value)} onKeyDown={(e) => e.key === "Enter" && void submit()} />
      </label>
      <label className={styles.formField}>
        Description
        <textarea rows={4} placeholder="Describe the changes..." value={description} onChange={(e) => setDescription(e.target.value)} />
      </label>
      <label className={styles.check}>
        <input type="checkbox" checked={closeSource} onChange={(e) => setCloseSource(e.target.checked)} /> Close source branch after merge
      </label>
      <AlertLine className={styles.error} text={actionError} />
      <DialogFooter className={styles.actions} cancelClass={styles.actionBtn} submitClass={styles.submitBtn} onCancel={onClose} onSubmit={() => void submit()} submitDisabled={!ready}>
        {busy ? "Creating..." : "Create PR"}
      </DialogFooter>
    </PanelDialog>
  );
}
