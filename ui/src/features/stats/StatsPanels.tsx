// The repository statistics and "File Ownership" full panels: who committed how much, commits
// per week, the most changed files; and for every file its owners, bus factor and risk.
import { useEffect, useState } from "react";
import { invokeCommand } from "../../core/client";
import { commitColor } from "../blame/blame";
import {
  shareText,
  spanText,
  visibleFiles,
  weekHeights,
  type FileOwnershipReport,
  type OwnershipFilter,
  type RepoStats,
} from "./stats";
import styles from "./Stats.module.css";

const AUTHOR_ROWS = 50;
const CHURN_ROWS = 30;

// The bounds the panels ask for first, and how much further each "more…" reaches: the statistics
// read the newest commits of HEAD and stop at the bound, so a long history is summarised in part.
export const STATS_LIMIT = 2000;
export const OWNERSHIP_LIMIT = 1000;
const MORE_FACTOR = 5;

// One command's answer for the repository shown, read with `maxCommits` = limit; an answer for
// another repository is dropped, and while a larger read runs the last answer stays on screen.
function useRepoAnswer<T>(command: string, repoId: string, limit: number) {
  const [state, setState] = useState<{ repoId: string; limit: number; data: T | null; error: string | null } | null>(null);
  const [pending, setPending] = useState(false);
  useEffect(() => {
    let live = true;
    setPending(true);
    invokeCommand<T>(command, { repoId, maxCommits: limit }).then(
      (data) => live && setState({ repoId, limit, data, error: null }),
      (e: unknown) => live && setState({ repoId, limit, data: null, error: typeof e === "string" ? e : String(e) }),
    ).finally(() => live && setPending(false));
    return () => {
      live = false;
    };
  }, [command, repoId, limit]);
  if (!state || state.repoId !== repoId) return { data: null, error: null, readLimit: limit, pending };
  return { data: state.data, error: state.error, readLimit: state.limit, pending };
}

// What a bounded read says about itself: "newest 2,000 commits" and a way to read further back.
function Bound({ count, limit, pending, onMore }: { count: number; limit: number; pending: boolean; onMore(): void }) {
  if (count < limit) return null;
  return (
    <div className={styles.bound} data-testid="stats-bound">
      newest {limit.toLocaleString("en-US")} commits
      <button className="btn btn-ghost" disabled={pending} onClick={onMore} title="Read further back">
        {pending ? "reading…" : "more…"}
      </button>
    </div>
  );
}

function Card({ value, label }: { value: string | number; label: string }) {
  return (
    <div className={styles.card}>
      <div className={styles.cardValue}>{value}</div>
      <div className={styles.cardLabel}>{label}</div>
    </div>
  );
}

export function RepoStatsView({ repoId }: { repoId: string }) {
  const [limit, setLimit] = useState(STATS_LIMIT);
  const { data, error, readLimit, pending } = useRepoAnswer<RepoStats>("get_repo_stats", repoId, limit);
  if (error) return <div className={`${styles.view} ${styles.error}`}>{error}</div>;
  if (!data) return <div className={styles.view}>Reading the history…</div>;
  const heights = weekHeights(data.timeline);
  const bounded = data.total_commits >= readLimit;
  return (
    <div className={styles.view} data-testid="repo-stats">
      <Bound count={data.total_commits} limit={readLimit} pending={pending} onMore={() => setLimit(readLimit * MORE_FACTOR)} />
      <div className={styles.cards}>
        <Card value={data.total_commits.toLocaleString("en-US")} label={bounded ? "Newest commits" : "Commits"} />
        <Card value={data.authors.length} label="Authors" />
        <Card value={data.timeline.length} label="Active weeks" />
        <Card value={spanText(data.first_commit_time, data.last_commit_time) || "—"} label={bounded ? "Span of these" : "Span"} />
      </div>
      <div>
        <div className={styles.section}>Commits per week</div>
        <div className={styles.timeline} aria-label="Commits per week">
          {data.timeline.map((w, i) => (
            <div
              key={w.week_start}
              className={styles.week}
              style={{ height: `${Math.max(2, heights[i] * 100)}%` }}
              title={`${new Date(w.week_start * 1000).toISOString().slice(0, 10)}: ${w.commit_count}`}
            />
          ))}
        </div>
      </div>
      <div className={styles.two}>
        <div>
          <div className={styles.section}>Contributors</div>
          <table className={styles.table} aria-label="Contributors">
            <thead>
              <tr>
                <th>Author</th>
                <th className={styles.num}>Commits</th>
                <th className={styles.num}>Added</th>
                <th className={styles.num}>Removed</th>
              </tr>
            </thead>
            <tbody>
              {data.authors.slice(0, AUTHOR_ROWS).map((a) => (
                <tr key={a.email || a.name}>
                  <td title={a.email}>
                    {a.name} <span className={styles.muted}>{a.email}</span>
                  </td>
                  <td className={styles.num}>{a.commit_count}</td>
                  <td className={`${styles.num} ${styles.added}`}>+{a.insertions}</td>
                  <td className={`${styles.num} ${styles.removed}`}>-{a.deletions}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
        <div>
          <div className={styles.section}>Most changed files</div>
          <table className={styles.table} aria-label="Most changed files">
            <tbody>
              {data.file_churn.slice(0, CHURN_ROWS).map((f) => (
                <tr key={f.path}>
                  <td className={styles.path} title={f.path}>
                    {f.path}
                  </td>
                  <td className={styles.num}>{f.change_count}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      </div>
    </div>
  );
}

export function FileOwnershipView({ repoId }: { repoId: string }) {
  const [limit, setLimit] = useState(OWNERSHIP_LIMIT);
  const { data, error, readLimit, pending } = useRepoAnswer<FileOwnershipReport>("get_file_ownership", repoId, limit);
  const [filter, setFilter] = useState<OwnershipFilter>("all");
  const [query, setQuery] = useState("");
  if (error) return <div className={`${styles.view} ${styles.error}`}>{error}</div>;
  if (!data) return <div className={styles.view}>Reading the history…</div>;
  const files = visibleFiles(data.files, filter, query);
  return (
    <div className={styles.view} data-testid="file-ownership">
      <Bound count={data.commits_analyzed} limit={readLimit} pending={pending} onMore={() => setLimit(readLimit * MORE_FACTOR)} />
      <div className={styles.cards}>
        <Card value={data.files.length} label="Files" />
        <Card value={data.commits_analyzed} label="Commits analysed" />
        <Card value={data.total_authors} label="Authors" />
        <Card value={data.bus_risk_count} label="Bus risks" />
      </div>
      <div className={styles.toolbar}>
        <input className="input" placeholder="Filter by path" aria-label="Filter by path" value={query} onChange={(e) => setQuery(e.target.value)} />
        <label>
          <input type="checkbox" checked={filter === "risk"} onChange={(e) => setFilter(e.target.checked ? "risk" : "all")} /> Bus risks only
        </label>
      </div>
      <table className={styles.table} aria-label="File owners">
        <thead>
          <tr>
            <th>File</th>
            <th className={styles.num}>Commits</th>
            <th>Owners</th>
            <th className={styles.num}>Bus factor</th>
          </tr>
        </thead>
        <tbody>
          {files.map((f) => (
            <tr key={f.path} data-testid="ownership-row" data-path={f.path}>
              <td className={styles.path} title={f.path}>
                {f.path}
              </td>
              <td className={styles.num}>{f.total_commits}</td>
              <td>
                <div className={styles.shares} title={f.contributors.map((c) => `${c.name} ${shareText(c.percentage)}`).join(", ")}>
                  {f.contributors.map((c) => (
                    <div key={c.email || c.name} style={{ width: `${c.percentage}%`, background: commitColor(c.email || c.name) }} />
                  ))}
                </div>
                <span className={styles.muted}>
                  {f.contributors[0]?.name} {f.contributors[0] ? shareText(f.contributors[0].percentage) : ""}
                </span>
              </td>
              <td className={`${styles.num} ${f.is_bus_risk ? styles.risk : ""}`}>
                {f.bus_factor}
                {f.is_bus_risk ? " · risk" : ""}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}
