// The merge requests of a repository whose remote is on GitLab (the public service or the
// profile's own server): the list by state, one merge request with its pipeline's jobs and its
// notes, adding a note, merging (squashed, or once the pipeline succeeds), closing, and the
// creation form. Descriptions and notes are other people's text and show as plain text.
import { useEffect, useMemo, useState } from "react";
import { useAppStore } from "../../core/appStore";
import { invokeCommand, openExternal } from "../../core/client";
import { Spinner } from "../../views/shared/Spinner";
import { AlertLine, ConfirmButton, ListRow, RefreshButton, StateTabs } from "../hosting/panelKit";
import { useHostingProfileId, useProfileIntegration } from "../hosting/useHostingOpening";
import { CreateGitlabMrDialog } from "./CreateGitlabMrDialog";
import { canMerge, useGitlabStore } from "./gitlabStore";
import { GitlabHint, GitlabNotice } from "./GitlabNotice";
import { GitlabPipelineBadge } from "./GitlabPipelineBadge";
import { parseGitlabRemote } from "./remote";
import { capitalised, relativeTime } from "./time";
import styles from "./Gitlab.module.css";
import type { GitlabMergeRequest, GitlabMrState } from "./types";
import { currentBranchName } from "../../core/appChoice";

const STATES: GitlabMrState[] = ["opened", "merged", "closed"];
const USUAL_DEFAULTS = ["main", "master"];

type Context =
  | { kind: "loading" }
  | { kind: "no-token" }
  | { kind: "no-project" }
  | { kind: "ready"; profileId: string; path: string; username: string | null };

function useGitlabContext(remoteUrl: string): Context {
  const profileId = useHostingProfileId();
  const gitlab = useProfileIntegration("gitlab");
  return useMemo((): Context => {
    if (!profileId) return { kind: "no-token" };
    if (gitlab === undefined) return { kind: "loading" };
    if (!gitlab) return { kind: "no-token" };
    const path = parseGitlabRemote(remoteUrl, gitlab.base_url);
    return path ? { kind: "ready", profileId, path, username: gitlab.username } : { kind: "no-project" };
  }, [profileId, gitlab, remoteUrl]);
}

export function GitlabMrPanel({ remoteUrl, onReviewPrep }: { remoteUrl: string; onReviewPrep?: () => void }) {
  const ctx = useGitlabContext(remoteUrl);
  if (ctx.kind === "loading") return null;
  if (ctx.kind === "no-token") return <GitlabNotice />;
  if (ctx.kind === "no-project")
    return (
      <GitlabHint icon="info" testId="gitlab-no-project">
        <div>This remote is not a GitLab project of the profile's GitLab server.</div>
      </GitlabHint>
    );
  return <MergeRequests key={`${ctx.profileId}/${ctx.path}`} ctx={ctx} onReviewPrep={onReviewPrep} />;
}

function MergeRequests({ ctx, onReviewPrep }: { ctx: Extract<Context, { kind: "ready" }>; onReviewPrep?: () => void }) {
  const project = useGitlabStore((s) => s.project);
  const selectedIid = useGitlabStore((s) => s.selectedIid);
  const [creating, setCreating] = useState(false);
  useEffect(() => {
    void useGitlabStore.getState().openProject(ctx.profileId, ctx.path);
    return () => useGitlabStore.getState().reset();
  }, [ctx.profileId, ctx.path]);

  return (
    <div className={styles.panel} data-testid="gitlab-mrs">
      <Connection ctx={ctx} projectPath={project?.path_with_namespace ?? ctx.path} />
      {selectedIid === null ? <MrList onCreate={() => setCreating(true)} onReviewPrep={onReviewPrep} /> : <MrDetail iid={selectedIid} />}
      {creating && project && <CreateDialog profileId={ctx.profileId} projectId={project.id} onClose={() => setCreating(false)} />}
    </div>
  );
}

function Connection({ ctx, projectPath }: { ctx: Extract<Context, { kind: "ready" }>; projectPath: string }) {
  const disconnect = async () => {
    try {
      await invokeCommand("remove_gitlab_token", { profileId: ctx.profileId });
      await useAppStore.getState().loadProfiles();
    } catch {
      // the hint shows on the next opening either way
    }
    useGitlabStore.getState().reset();
  };
  return (
    <div className={styles.connection}>
      <span aria-hidden style={{ color: "var(--accent-green)" }}>●</span>
      <span>Connected to GitLab as</span>
      <strong>{ctx.username ?? "your account"}</strong>
      <span className={styles.path}>· {projectPath}</span>
      <button className={styles.button} onClick={() => void disconnect()}>
        Disconnect
      </button>
    </div>
  );
}

function CreateDialog({ profileId, projectId, onClose }: { profileId: string; projectId: number; onClose(): void }) {
  const branches = useAppStore((s) => s.branches);
  useEffect(() => {
    if (!useAppStore.getState().branches) void useAppStore.getState().loadBranches();
  }, []);
  const names = (branches?.local ?? []).map((b) => b.name);
  const current = currentBranchName(branches);
  const defaultBranch = USUAL_DEFAULTS.find((n) => names.includes(n)) ?? "main";
  return (
    <CreateGitlabMrDialog
      key={current}
      profileId={profileId}
      projectId={projectId}
      currentBranch={current}
      defaultBranch={defaultBranch}
      branches={names}
      onClose={onClose}
      onCreated={() => {
        onClose();
        void useGitlabStore.getState().loadList();
      }}
    />
  );
}

function MrList({ onCreate, onReviewPrep }: { onCreate(): void; onReviewPrep?: () => void }) {
  const { mrs, loading, error, filter, setFilter, loadList, select } = useGitlabStore();
  return (
    <>
      <div className={styles.toolbar}>
        <span className={styles.heading}>Merge Requests</span>
        {onReviewPrep && (
          <button className={styles.button} onClick={onReviewPrep}>
            Review prep
          </button>
        )}
        <button className={styles.primary} onClick={onCreate}>
          New merge request
        </button>
        <RefreshButton className={styles.button} loading={loading} onRefresh={() => void loadList()}>
          Refresh
        </RefreshButton>
      </div>
      <StateTabs<GitlabMrState>
        label="Merge request state"
        states={STATES}
        value={filter}
        words={capitalised}
        onChange={(s) => void setFilter(s)}
        classes={{ bar: styles.tabs, tab: styles.stateTab, active: styles.stateTabActive }}
      />
      <AlertLine className={styles.error} text={error} />
      <div className={styles.scroll} data-testid="gitlab-mr-list">
        {loading && mrs.length === 0 && (
          <div className={styles.empty}>
            <Spinner size={14} /> Loading merge requests…
          </div>
        )}
        {!loading && !error && mrs.length === 0 && <div className={styles.empty}>No {filter} merge requests found.</div>}
        {mrs.map((mr) => (
          <ListRow key={mr.iid} className={styles.row} data-mr={mr.iid} onOpen={() => void select(mr.iid)}>
            <MrRow mr={mr} />
          </ListRow>
        ))}
        {mrs.some((mr) => mr.list_cut) && <div className={styles.empty}>Only the first 1,000 merge requests are listed.</div>}
      </div>
    </>
  );
}

function MrRow({ mr }: { mr: GitlabMergeRequest }) {
  return (
    <>
      <span className={styles.rowTop}>
        <span className={styles.iid}>!{mr.iid}</span>
        <span className={styles.title}>{mr.title}</span>
        {mr.draft && <span className={styles.draft}>Draft</span>}
        {mr.pipeline_status && <GitlabPipelineBadge status={mr.pipeline_status} />}
        {mr.has_conflicts && <span className={styles.conflict}>Conflicts</span>}
      </span>
      <span className={styles.meta}>
        <span>
          {mr.source_branch} → {mr.target_branch}
        </span>
        <span>·</span>
        <span>{mr.author_name}</span>
        <span>·</span>
        <span>{relativeTime(mr.updated_at || mr.created_at)}</span>
        {mr.user_notes_count > 0 && (
          <>
            <span>·</span>
            <span>{mr.user_notes_count} notes</span>
          </>
        )}
      </span>
      {mr.labels.length > 0 && (
        <span className={styles.labels}>
          {mr.labels.map((l) => (
            <span key={l} className={styles.label}>
              {l}
            </span>
          ))}
        </span>
      )}
    </>
  );
}

const STATE_CLASSES: Record<string, string> = { opened: styles.opened, merged: styles.merged, closed: styles.closed, locked: styles.locked };

function MrDetail({ iid }: { iid: number }) {
  const { detail, busy, actionError, mrs, select, loadList, merge, close } = useGitlabStore();
  const listed = mrs.find((m) => m.iid === iid) ?? null;
  const mr = detail?.mr ?? listed;
  const [squash, setSquash] = useState(false);
  const [whenGreen, setWhenGreen] = useState(false);
  const back = () => void select(null);
  const finish = async (done: Promise<boolean>) => {
    if (await done) {
      await select(null);
      await loadList();
    }
  };
  if (!mr)
    return (
      <div className={styles.empty}>
        <Spinner size={14} /> Loading merge request…
      </div>
    );
  const opened = mr.state === "opened";
  return (
    <>
      <div className={styles.toolbar}>
        <button className={styles.button} onClick={back}>
          ← Back
        </button>
        <span className={styles.detailTitle}>
          !{mr.iid} {mr.title}
        </span>
        <button className={styles.button} aria-label="Open in GitLab" onClick={() => openExternal(mr.web_url)}>
          Open in browser
        </button>
      </div>
      <div className={styles.scroll} data-testid="gitlab-mr-detail">
        <div className={styles.meta}>
          <span className={STATE_CLASSES[mr.state] ?? styles.badge} data-state={mr.state}>
            {capitalised(mr.state)}
          </span>
          {mr.draft && <span className={styles.draft}>Draft</span>}
          {mr.has_conflicts && <span className={styles.conflict}>Conflicts</span>}
          {mr.pipeline_status && <GitlabPipelineBadge status={mr.pipeline_status} />}
          <span>
            {mr.source_branch} → {mr.target_branch}
          </span>
        </div>
        {mr.description && (
          <div className={styles.section}>
            <div className={styles.description}>{mr.description}</div>
          </div>
        )}
        <div className={styles.section}>
          <div className={styles.sectionTitle}>Info</div>
          <div className={styles.meta}>
            <span>Author: {mr.author_name}</span>
            <span>·</span>
            <span>Opened {relativeTime(mr.created_at)}</span>
            {mr.user_notes_count > 0 && (
              <>
                <span>·</span>
                <span>{mr.user_notes_count} notes</span>
              </>
            )}
          </div>
          {mr.labels.length > 0 && (
            <div className={styles.labels} style={{ marginTop: 4 }}>
              {mr.labels.map((l) => (
                <span key={l} className={styles.label}>
                  {l}
                </span>
              ))}
            </div>
          )}
        </div>
        {detail && detail.jobs.length > 0 && (
          <div className={styles.section} data-testid="gitlab-jobs">
            <div className={styles.sectionTitle}>Pipeline Jobs</div>
            {detail.jobs.map((j) => (
              <div key={j.id} className={styles.job} data-job={j.id}>
                <GitlabPipelineBadge status={j.status} />
                <span className={styles.name}>{j.name}</span>
                <span className={styles.meta}>{j.stage}</span>
                {j.duration !== null && <span className={styles.meta}>{Math.round(j.duration)}s</span>}
              </div>
            ))}
            {detail.jobs.some((j) => j.list_cut) && <div className={styles.meta}>Only the first 1,000 jobs are listed.</div>}
          </div>
        )}
        {opened && (
          <div className={styles.section}>
            <div className={styles.options}>
              <label className={styles.check}>
                <input id="squash" type="checkbox" checked={squash} onChange={(e) => setSquash(e.target.checked)} />
                Squash commits
              </label>
              <label className={styles.check}>
                <input id="mwps" type="checkbox" checked={whenGreen} onChange={(e) => setWhenGreen(e.target.checked)} />
                Merge when pipeline succeeds
              </label>
            </div>
            {mr.has_conflicts && <div className={styles.warning}>This merge request has conflicts: resolve them before merging.</div>}
            <div className={styles.actions}>
              <button
                className={styles.primary}
                disabled={busy || !detail || !canMerge(mr)}
                onClick={() => void finish(merge({ squash, mergeWhenPipelineSucceeds: whenGreen }))}
              >
                {busy ? "Working…" : "Merge"}
              </button>
              <ConfirmButton
                className={styles.danger}
                disabled={busy || !detail}
                ask={{ title: "Close merge request", message: `Close merge request !${mr.iid} "${mr.title}" on GitLab without merging it?`, confirmText: "Close merge request" }}
                onConfirm={() => void finish(close())}
              >
                Close merge request
              </ConfirmButton>
              <button className={styles.button} onClick={() => openExternal(mr.web_url)}>
                Open in browser
              </button>
            </div>
          </div>
        )}
        <AlertLine className={styles.error} text={actionError} />
        <Notes opened={opened} />
      </div>
    </>
  );
}

function Notes({ opened }: { opened: boolean }) {
  const detail = useGitlabStore((s) => s.detail);
  const addNote = useGitlabStore((s) => s.addNote);
  const [text, setText] = useState("");
  const [posting, setPosting] = useState(false);
  const notes = detail?.notes ?? [];
  const post = async () => {
    setPosting(true);
    const ok = await addNote(text.trim());
    setPosting(false);
    if (ok) setText("");
  };
  return (
    <div className={styles.section} data-testid="gitlab-notes">
      <div className={styles.sectionTitle}>Notes ({notes.length})</div>
      {!detail && (
        <div className={styles.meta}>
          <Spinner size={12} /> Loading notes…
        </div>
      )}
      {notes.map((n) => (
        <div key={n.id} className={n.system ? styles.systemNote : styles.note} data-note={n.id}>
          <div className={styles.meta}>
            <strong>{n.author_name}</strong>
            <span>{relativeTime(n.created_at)}</span>
          </div>
          <div className={styles.noteBody}>{n.body}</div>
        </div>
      ))}
      {notes.some((n) => n.list_cut) && <div className={styles.meta}>Only the first 1,000 notes are listed.</div>}
      {opened && detail && (
        <div>
          <textarea
            className={styles.input}
            style={{ width: "100%", boxSizing: "border-box" }}
            rows={2}
            aria-label="New note"
            placeholder="Write a note..."
            value={text}
            onChange={(e) => setText(e.target.value)}
          />
          <div className={styles.actions}>
            <button className={styles.primary} disabled={posting || !text.trim()} onClick={() => void post()}>
              {posting ? "Sending…" : "Add note"}
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
