// "Cross-Repo Search": one query over every repository the profile has open, in three tabs
// (commits, file contents, branches). Typing waits 300 ms after the last key before it asks,
// and only the answers of the latest query are shown.
import { useEffect, useMemo, useRef, useState } from "react";
import { useLayer } from "../../core/layers";
import { useAppStore } from "../../core/appStore";
import { invokeCommand } from "../../core/client";
import { useUiStore } from "../../core/uiStore";
import { Icon } from "../../views/shared/icons";
import { EMPTY_ANSWERS, LatestOnly, type SearchAnswers } from "./search";
import styles from "./Search.module.css";

const DEBOUNCE_MS = 300;
// what the back end reads: the newest commits of each repository, and this many results a list
const COMMITS_WALKED = 1000;
const MAX_RESULTS = 50;
type Tab = "commits" | "files" | "branches";

export function GlobalSearch() {
  const profileId = useAppStore((s) => s.currentProfile?.id ?? null);
  const [query, setQuery] = useState("");
  const [tab, setTab] = useState<Tab>("commits");
  const [loading, setLoading] = useState(false);
  const [answers, setAnswers] = useState<SearchAnswers>(EMPTY_ANSWERS);
  const latest = useMemo(() => new LatestOnly(), []);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const close = () => useUiStore.getState().setActiveRailTool(null);

  useEffect(() => () => latest.cancel(), [latest]);
  const layer = useLayer(true, () => close());

  useEffect(() => {
    if (timer.current) clearTimeout(timer.current);
    if (!query.trim() || !profileId) {
      latest.cancel();
      setAnswers(EMPTY_ANSWERS);
      setLoading(false);
      return;
    }
    setLoading(true);
    timer.current = setTimeout(() => {
      const ticket = latest.next();
      const args = { profileId, query };
      Promise.all([
        invokeCommand<SearchAnswers["commits"]>("search_commits", { ...args, maxResults: MAX_RESULTS }),
        invokeCommand<SearchAnswers["files"]>("search_file_contents", { ...args, maxResults: MAX_RESULTS }),
        invokeCommand<SearchAnswers["branches"]>("search_branches", args),
      ])
        .then(([commits, files, branches]) => {
          if (latest.isLatest(ticket)) setAnswers({ commits: commits ?? [], files: files ?? [], branches: branches ?? [] });
        })
        .catch((e: unknown) => console.error("Search error:", e))
        .finally(() => {
          if (latest.isLatest(ticket)) setLoading(false);
        });
    }, DEBOUNCE_MS);
    return () => {
      if (timer.current) clearTimeout(timer.current);
    };
  }, [query, profileId, latest]);

  const openRepo = (repoId: string) => {
    const app = useAppStore.getState();
    const repo = app.repositories.find((r) => r.id === repoId);
    if (repo) void app.openRepoTab(repo);
    close();
  };

  const counts: Record<Tab, number> = { commits: answers.commits.length, files: answers.files.length, branches: answers.branches.length };
  const labels: Record<Tab, string> = { commits: "Commits", files: "Files", branches: "Branches" };

  return (
    <div className={styles.overlay} onClick={(e) => e.target === e.currentTarget && close()}>
      <div ref={layer} aria-modal="true" className={styles.panel} role="dialog" aria-label="Cross-Repo Search" data-testid="global-search">
        <div className={styles.header}>
          <div className={styles.headerLeft}>
            <Icon name="globe" size={18} /> Cross-Repo Search
          </div>
          <button className={styles.closeBtn} aria-label="Close search" onClick={close}>
            ✕
          </button>
        </div>
        <div className={styles.searchInputWrapper}>
          <input
            className={`input ${styles.searchInput}`}
            autoFocus
            aria-label="Search all repositories"
            placeholder="Search commits, files and branches in all open repositories"
            value={query}
            onChange={(e) => setQuery(e.target.value)}
          />
          {query && (
            <button className={styles.clearBtn} aria-label="Clear search" onClick={() => setQuery("")}>
              ✕
            </button>
          )}
        </div>
        <div className={styles.tabBar} role="tablist">
          {(Object.keys(labels) as Tab[]).map((t) => (
            <button key={t} role="tab" aria-selected={tab === t} className={`${styles.tab} ${tab === t ? styles.tabActive : ""}`} onClick={() => setTab(t)}>
              {labels[t]}
              <span className={styles.tabCount} data-testid={`count-${t}`}>
                {counts[t]}
              </span>
            </button>
          ))}
        </div>
        {query.trim() && !loading && tab !== "branches" && (
          <div className={styles.bound} data-testid="search-bound">
            {tab === "commits" ? `Searched the newest ${COMMITS_WALKED.toLocaleString("en-US")} commits of each repository` : "Searched the tracked files, at most 3 lines a file"}
            {counts[tab] >= MAX_RESULTS ? ` · first ${MAX_RESULTS} matches` : ""}
          </div>
        )}
        <div className={styles.resultsArea} data-testid="search-results">
          {loading ? (
            <div className={styles.loadingContainer}>Searching…</div>
          ) : !query.trim() ? (
            <div className={styles.emptyHint}>Type to search every open repository of this profile.</div>
          ) : counts[tab] === 0 ? (
            <div className={styles.emptyHint}>Nothing found.</div>
          ) : tab === "commits" ? (
            answers.commits.map((c) => (
              <button key={`${c.repo_id}-${c.oid}`} className={styles.result} data-testid="search-hit" onClick={() => openRepo(c.repo_id)}>
                <div className={styles.resultTopRow}>
                  <span>{c.repo_name}</span>
                  <code>{c.short_oid}</code>
                  <span>{c.author}</span>
                </div>
                <div className={styles.resultContent}>{c.message}</div>
              </button>
            ))
          ) : tab === "files" ? (
            answers.files.map((f, i) => (
              <button key={`${f.repo_id}-${f.file_path}-${f.line_number}-${i}`} className={styles.result} data-testid="search-hit" onClick={() => openRepo(f.repo_id)}>
                <div className={styles.resultTopRow}>
                  <span>{f.repo_name}</span>
                  <span className={styles.filePath}>
                    {f.file_path}:{f.line_number}
                  </span>
                </div>
                <div className={styles.resultContent}>{f.matching_line}</div>
              </button>
            ))
          ) : (
            answers.branches.map((b) => (
              <button key={`${b.repo_id}-${b.branch_name}-${b.is_remote}`} className={styles.result} data-testid="search-hit" onClick={() => openRepo(b.repo_id)}>
                <div className={styles.resultTopRow}>
                  <span>{b.repo_name}</span>
                  <span className={b.is_remote ? "" : styles.branchLocal}>{b.is_remote ? "remote" : "local"}</span>
                </div>
                <div className={styles.resultContent}>
                  {b.branch_name}
                  {b.is_head ? " (HEAD)" : ""}
                </div>
              </button>
            ))
          )}
        </div>
      </div>
    </div>
  );
}
