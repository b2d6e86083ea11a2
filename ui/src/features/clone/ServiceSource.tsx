// One service's tab of the clone dialog: its filter (owner, project or workspace), a search box
// and the repositories, one of which the user picks.
import { useEffect, useState } from "react";
import { commandErrorMessage } from "../../core/client";
import {
  DEFAULT_FILTER,
  listCutNote,
  loadFilters,
  loadRepos,
  matchRepos,
  noMatchText,
  SERVICES,
  type CloneService,
  type ServiceProfile,
  type SourceFilter,
  type SourceRepo,
} from "./cloneSources";
import styles from "./CloneDialog.module.css";
import { AlertLine } from "../../views/shared/AlertLine";
import { ValueOptions } from "../../views/shared/Options";

const FILTER_LABELS: Partial<Record<CloneService, string>> = { github: "Owner", azure: "Project", bitbucket: "Workspace" };

export function ServiceSource({
  service,
  profile,
  picked,
  onPick,
}: {
  service: CloneService;
  profile: ServiceProfile;
  picked: SourceRepo | null;
  onPick: (repo: SourceRepo | null) => void;
}) {
  const [filters, setFilters] = useState<SourceFilter[]>([]);
  const [filter, setFilter] = useState(DEFAULT_FILTER[service]);
  const [repos, setRepos] = useState<SourceRepo[] | null>(null);
  const [query, setQuery] = useState("");
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    loadFilters(service, profile)
      .then((f) => live && setFilters(f))
      .catch((e) => live && setError(commandErrorMessage(e)));
    return () => {
      live = false;
    };
  }, [service, profile]);

  // A list answered after the filter changed again is dropped.
  useEffect(() => {
    let live = true;
    setRepos(null);
    setError(null);
    loadRepos(service, profile, filter)
      .then((r) => live && setRepos(r))
      .catch((e) => {
        if (!live) return;
        setRepos([]);
        setError(commandErrorMessage(e));
      });
    return () => {
      live = false;
    };
  }, [service, profile, filter]);

  const changeFilter = (value: string) => {
    setFilter(value);
    setQuery("");
    onPick(null);
  };

  return (
    <SourceView
      service={service}
      filters={filters}
      filter={filter}
      onFilter={changeFilter}
      query={query}
      onQuery={setQuery}
      repos={repos}
      error={error}
      picked={picked}
      onPick={onPick}
    />
  );
}

export function SourceView(props: {
  service: CloneService;
  filters: SourceFilter[];
  filter: string;
  onFilter: (value: string) => void;
  query: string;
  onQuery: (query: string) => void;
  repos: SourceRepo[] | null;
  error: string | null;
  picked: SourceRepo | null;
  onPick: (repo: SourceRepo) => void;
}) {
  const { service, filters, filter, query, repos, error, picked } = props;
  const label = SERVICES.find((s) => s.id === service)?.label ?? service;
  const shown = repos ? matchRepos(repos, query) : [];
  const filterLabel = FILTER_LABELS[service];
  const cutNote = listCutNote(service, label, repos);
  return (
    <div className={styles.source} data-service={service}>
      <div className={styles.sourceBar}>
        {filterLabel && filters.length > 0 && (
          <select className="input" aria-label={filterLabel} value={filter} onChange={(e) => props.onFilter(e.target.value)}>
            <ValueOptions items={filters} />
          </select>
        )}
        <div className={styles.search}>
          <input
            className="input"
            aria-label={`Search ${label} repositories`}
            placeholder="Search repositories..."
            value={query}
            onChange={(e) => props.onQuery(e.target.value)}
          />
          {query && (
            <button className={styles.clear} aria-label="Clear search" onClick={() => props.onQuery("")}>
              ×
            </button>
          )}
        </div>
      </div>
      <AlertLine className={styles.error} text={error} />
      {repos === null ? (
        <div className={styles.listNote}>Loading repositories...</div>
      ) : shown.length === 0 ? (
        !error && <div className={styles.listNote}>{noMatchText(service, query)}</div>
      ) : (
        <ul className={styles.repoList} role="listbox" aria-label={`${label} repositories`}>
          {shown.map((r) => (
            <li
              key={r.key}
              role="option"
              aria-selected={picked?.key === r.key}
              className={`${styles.repoRow} ${picked?.key === r.key ? styles.picked : ""}`}
              data-repo={r.name}
              tabIndex={0}
              onClick={() => props.onPick(r)}
              onKeyDown={(e) => (e.key === "Enter" || e.key === " ") && props.onPick(r)}
            >
              <div className={styles.repoName}>
                {r.isPrivate && (
                  <span aria-label="Private" title="Private">
                    🔒
                  </span>
                )}
                <span>{r.name}</span>
                {r.fork && <span className={styles.badge}>Fork</span>}
                {r.detail && <span className={styles.repoDetail}>{r.detail}</span>}
              </div>
              {(r.description || r.language) && (
                <div className={styles.repoMeta}>
                  {r.description && <span>{r.description}</span>}
                  {r.language && <span className={styles.language}>{r.language}</span>}
                </div>
              )}
            </li>
          ))}
        </ul>
      )}
      {cutNote !== null && (
        <div className={styles.listNote} role="note" data-testid="list-cut-note">
          {cutNote}
        </div>
      )}
    </div>
  );
}
