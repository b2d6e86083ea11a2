import { useCallback, useEffect, useMemo, useState } from "react";
import { useAppStore } from "../../core/appStore";
import { commandErrorMessage, invokeCommand } from "../../core/client";
import { useUiStore } from "../../core/uiStore";
import type { Repository } from "../../core/types";
import { Icon } from "../../views/shared/icons";
import type { RepoStats } from "../stats/stats";
import { CardStats } from "./RepoCardStats";
import { statsWithoutHistory } from "./cardStats";
import {
  ageText,
  bulkFailureText,
  bulkTargets,
  changeCount,
  filterAndSort,
  pullableBranch,
  shortMessage,
  statusKind,
  summaryCounts,
  summaryLine,
  type RepoStatusSummary,
  type SortKey,
} from "./overview";
import styles from "./Overview.module.css";

const REFRESH_MS = 30000;
type BulkKind = "fetch" | "pull";
interface Bulk {
  kind: BulkKind;
  current: number;
  total: number;
}

// The cards' statistics cover the newest commits only, so that opening them stays quick.
const CARD_STATS_COMMITS = 500;
interface CardStatsState {
  open: boolean;
  data: RepoStats | null;
  loading: boolean;
  error: string | null;
}

const SORT_LABELS: Record<SortKey, string> = { name: "Sort: Name", modified: "Sort: Last commit", status: "Sort: Status" };

export function RepositoryOverview() {
  const openRepoTabs = useAppStore((s) => s.openRepoTabs);
  const repositories = useAppStore((s) => s.repositories);
  const currentProfile = useAppStore((s) => s.currentProfile);
  const currentCollection = useAppStore((s) => s.currentCollection);
  const currentRepo = useAppStore((s) => s.currentRepo);
  const setActiveView = useUiStore((s) => s.setActiveView);
  const [statuses, setStatuses] = useState<Record<string, RepoStatusSummary>>({});
  const [search, setSearch] = useState("");
  const [sort, setSort] = useState<SortKey>("name");
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [bulk, setBulk] = useState<Bulk | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [busy, setBusy] = useState<Record<string, BulkKind>>({});
  const [cardStats, setCardStats] = useState<Record<string, CardStatsState>>({});

  const repos: Repository[] = openRepoTabs.length > 0 ? openRepoTabs : repositories;
  const listed = useMemo(() => filterAndSort(repos, statuses, search, sort), [repos, statuses, search, sort]);

  const load = useCallback(async () => {
    try {
      const cards = currentCollection
        ? await invokeCommand<RepoStatusSummary[]>("get_collection_status", { collectionId: currentCollection.id })
        : currentProfile
          ? await invokeCommand<RepoStatusSummary[]>("get_all_repos_status", { profileId: currentProfile.id })
          : [];
      setStatuses(Object.fromEntries(cards.map((c) => [c.repo_id, c])));
    } catch (e) {
      // a failed refresh keeps the cards already shown
      console.warn("dashboard status failed", e);
    }
  }, [currentCollection, currentProfile]);

  useEffect(() => {
    void load();
    const timer = window.setInterval(() => void load(), REFRESH_MS);
    return () => window.clearInterval(timer);
  }, [load]);

  const reloadCurrent = useCallback((ids: string[]) => {
    const s = useAppStore.getState();
    if (s.currentRepo && ids.includes(s.currentRepo.id)) {
      void s.loadBranches();
      void s.loadCommitGraph();
    }
  }, []);

  const runOne = useCallback(
    async (repo: Repository, kind: BulkKind): Promise<boolean> => {
      const profileId = currentProfile?.id ?? null;
      try {
        if (kind === "fetch") await invokeCommand("fetch_all_remotes", { repoId: repo.id, profileId });
        else {
          const branchName = pullableBranch(statuses[repo.id]);
          if (!branchName) return true;
          await invokeCommand("pull_branch", { repoId: repo.id, branchName, remoteName: "origin", profileId });
        }
        return true;
      } catch (e) {
        console.warn(`${kind} of ${repo.name} failed`, commandErrorMessage(e));
        return false;
      }
    },
    [currentProfile, statuses],
  );

  const runBulk = async (kind: BulkKind) => {
    const targets = bulkTargets(listed, selected, kind, statuses);
    setFailure(null);
    const failed: string[] = [];
    for (let i = 0; i < targets.length; i++) {
      setBulk({ kind, current: i + 1, total: targets.length });
      if (!(await runOne(targets[i], kind))) failed.push(targets[i].name);
    }
    setBulk(null);
    setFailure(bulkFailureText(kind, failed));
    await load();
    reloadCurrent(targets.map((t) => t.id));
  };

  const runCard = async (repo: Repository, kind: BulkKind) => {
    setBusy((b) => ({ ...b, [repo.id]: kind }));
    setFailure(null);
    const ok = await runOne(repo, kind);
    setBusy((b) => {
      const next = { ...b };
      delete next[repo.id];
      return next;
    });
    if (!ok) setFailure(bulkFailureText(kind, [repo.name]));
    await load();
    reloadCurrent([repo.id]);
  };

  // The first opening loads the statistics; later ones show what was loaded. A failed load is
  // tried again on the next opening.
  const toggleStats = (repo: Repository) => {
    const was = cardStats[repo.id];
    const opening = !was?.open;
    const load = opening && !was?.data && !was?.loading;
    setCardStats((all) => {
      const prev: CardStatsState = all[repo.id] ?? { open: false, data: null, loading: false, error: null };
      return { ...all, [repo.id]: load ? { ...prev, open: opening, loading: true, error: null } : { ...prev, open: opening } };
    });
    if (!load) return;
    invokeCommand<RepoStats>("get_repo_stats", { repoId: repo.id, maxCommits: CARD_STATS_COMMITS }).then(
      (data) => setCardStats((all) => ({ ...all, [repo.id]: { ...all[repo.id], data, loading: false, error: null } })),
      (e: unknown) => {
        const empty = statsWithoutHistory(statuses[repo.id]);
        setCardStats((all) => ({ ...all, [repo.id]: { ...all[repo.id], data: empty, loading: false, error: empty ? null : commandErrorMessage(e) } }));
      },
    );
  };

  const openRepo = (repo: Repository) => {
    useAppStore.getState().openRepoTab(repo);
    setActiveView("repo");
  };

  const toggle = (id: string) =>
    setSelected((s) => {
      const next = new Set(s);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  if (repos.length === 0) {
    return (
      <div className={styles.empty} data-testid="repo-overview">
        <Icon name="dashboard" size={48} />
        <h2>No repositories yet</h2>
        <button className="btn btn-primary" onClick={() => setActiveView("repo")}>
          Go to repositories
        </button>
      </div>
    );
  }

  const allSelected = listed.length > 0 && listed.every((r) => selected.has(r.id));
  const hasStatuses = Object.keys(statuses).length > 0;
  const now = Math.floor(Date.now() / 1000);

  return (
    <div className={styles.overview} data-testid="repo-overview">
      <div className={styles.header}>
        <h2>Repositories</h2>
        <span className={styles.count}>{repos.length}</span>
        {hasStatuses && (
          <span className={styles.summary} data-testid="overview-summary">
            {summaryLine(summaryCounts(listed, statuses))}
          </span>
        )}
      </div>
      <div className={styles.toolbar} role="toolbar" aria-label="All repositories">
        <label className={styles.selectAll}>
          <input
            type="checkbox"
            checked={allSelected}
            onChange={() => setSelected(allSelected ? new Set() : new Set(listed.map((r) => r.id)))}
          />
          {`${selected.size} selected`}
        </label>
        <button
          className="btn btn-secondary"
          disabled={bulk !== null}
          data-tooltip={selected.size > 0 ? `Fetch ${selected.size} selected repos` : "Fetch all repos"}
          onClick={() => void runBulk("fetch")}
        >
          Fetch
        </button>
        <button
          className="btn btn-secondary"
          disabled={bulk !== null}
          data-tooltip={selected.size > 0 ? `Pull ${selected.size} selected repos` : "Pull all repos"}
          onClick={() => void runBulk("pull")}
        >
          Pull All
        </button>
        <button className="btn btn-secondary" disabled={bulk !== null} aria-label="Refresh" onClick={() => void load()}>
          Refresh
        </button>
        <input
          className={styles.search}
          placeholder="Search repos..."
          aria-label="Search repos"
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        <select aria-label="Sort" value={sort} onChange={(e) => setSort(e.target.value as SortKey)}>
          {(Object.keys(SORT_LABELS) as SortKey[]).map((k) => (
            <option key={k} value={k}>
              {SORT_LABELS[k]}
            </option>
          ))}
        </select>
      </div>
      {bulk && (
        <div className={styles.progress} role="progressbar" aria-valuenow={bulk.current} aria-valuemax={bulk.total}>
          <span>
            {bulk.kind === "fetch" ? "Fetching" : "Pulling"} {bulk.current}/{bulk.total}
          </span>
          <div className={styles.bar}>
            <div style={{ width: `${(bulk.current / bulk.total) * 100}%` }} />
          </div>
        </div>
      )}
      {failure && (
        <div className={styles.failure} role="alert">
          {failure}
          <button className={styles.dismiss} aria-label="Dismiss" onClick={() => setFailure(null)}>
            <Icon name="close" size={10} />
          </button>
        </div>
      )}
      <div className={styles.grid}>
        {listed.map((repo) => {
          const s = statuses[repo.id];
          const kind = statusKind(s);
          const changes = s ? changeCount(s) : 0;
          const cardBusy = busy[repo.id];
          const inaccessible = s ? !s.accessible : false;
          const st = cardStats[repo.id];
          return (
            <div
              key={repo.id}
              className={`${styles.card} ${currentRepo?.id === repo.id ? styles.current : ""}`}
              data-testid="repo-card"
              data-repo={repo.name}
              data-status={kind}
              role="button"
              tabIndex={0}
              onClick={() => openRepo(repo)}
              onKeyDown={(e) => e.key === "Enter" && openRepo(repo)}
            >
              <div className={styles.cardTop}>
                <input
                  type="checkbox"
                  aria-label={`Select ${repo.name}`}
                  checked={selected.has(repo.id)}
                  onClick={(e) => e.stopPropagation()}
                  onChange={() => toggle(repo.id)}
                />
                <span className={`${styles.dot} ${styles[kind] ?? ""}`} title={kind} />
                <span className={styles.name}>{repo.name}</span>
              </div>
              <div className={styles.branch}>
                <Icon name="branch" size={12} /> {s?.current_branch ?? "—"}
                {s && s.ahead > 0 && s.behind > 0 ? (
                  <span className={styles.badge} title={`${s.ahead} ahead, ${s.behind} behind`}>
                    +{s.ahead} -{s.behind}
                  </span>
                ) : (
                  <>
                    {s && s.ahead > 0 && (
                      <span className={styles.badge} title={`${s.ahead} commits to push`}>
                        +{s.ahead}
                      </span>
                    )}
                    {s && s.behind > 0 && (
                      <span className={styles.badge} title={`${s.behind} commits to pull`}>
                        -{s.behind}
                      </span>
                    )}
                  </>
                )}
              </div>
              <div className={styles.state}>
                {s && s.conflict_count > 0 && (
                  <span className={styles.conflictText}>
                    {s.conflict_count} conflict{s.conflict_count === 1 ? "" : "s"}
                  </span>
                )}
                {s?.is_merging && <span className={styles.badge}>Merging</span>}
                {s?.is_rebasing && <span className={styles.badge}>Rebasing</span>}
                {changes > 0 && (
                  <span>
                    {changes} change{changes === 1 ? "" : "s"}
                    {s && s.staged_count > 0 ? ` (${s.staged_count} staged)` : ""}
                  </span>
                )}
                {kind === "clean" && <span className={styles.clean}>Clean</span>}
                {inaccessible && <span className={styles.conflictText}>Folder not accessible</span>}
              </div>
              {s && s.accessible && (
                <div className={styles.commit}>
                  {s.last_commit_message !== null && s.last_commit_timestamp !== null ? (
                    <>
                      <span className={styles.message}>{shortMessage(s.last_commit_message)}</span>
                      <span className={styles.age}>{ageText(s.last_commit_timestamp, now)}</span>
                    </>
                  ) : (
                    <span className={styles.age}>No commits</span>
                  )}
                </div>
              )}
              <div className={styles.path}>{repo.path}</div>
              <div className={styles.actions} onClick={(e) => e.stopPropagation()}>
                <button
                  className="btn btn-secondary"
                  disabled={!!cardBusy || inaccessible}
                  onClick={() => void runCard(repo, "fetch")}
                >
                  {cardBusy === "fetch" ? "Fetching…" : "Fetch"}
                </button>
                <button
                  className="btn btn-secondary"
                  disabled={!!cardBusy || inaccessible || !pullableBranch(s)}
                  onClick={() => void runCard(repo, "pull")}
                >
                  {cardBusy === "pull" ? "Pulling…" : "Pull"}
                </button>
                <button className="btn btn-secondary" onClick={() => openRepo(repo)}>
                  Open in repo view
                </button>
                <button
                  className={`btn ${st?.open ? "btn-primary" : "btn-secondary"}`}
                  aria-label="Statistics"
                  aria-pressed={!!st?.open}
                  data-tooltip={st?.open ? "Hide statistics" : "Show statistics"}
                  onClick={() => toggleStats(repo)}
                >
                  <Icon name="stats" size={12} />
                </button>
              </div>
              {st?.open && (
                <div className={styles.statsBox} onClick={(e) => e.stopPropagation()}>
                  {st.data ? (
                    <CardStats stats={st.data} nowSeconds={now} />
                  ) : st.loading ? (
                    <span className={styles.age}>Reading the history…</span>
                  ) : (
                    <span className={styles.conflictText}>{st.error ?? "No statistics"}</span>
                  )}
                </div>
              )}
            </div>
          );
        })}
      </div>
    </div>
  );
}
