// The search field and the filters of the work-item query: iteration (with the current one
// first), assignee, state, type and the change dates; chips show them while the panel is shut.
import { useState } from "react";
import { DateFilterInput } from "../../views/shared/DateFilterInput";
import styles from "./WorkItems.module.css";
import { useAzureWorkItemStore } from "./azureWorkItemStore";
import type { WorkItemFilters } from "./types";
import { activeFilterCount, allStates, CURRENT_ITERATION_PREFIX, currentIteration, iterationFromOption, lastSegment } from "./workItems";
import { NameOptions } from "../../views/shared/Options";

const shortDate = (iso: string | null) => (iso ? iso.slice(0, 10) : "…");

export function WorkItemFilterBar({
  search,
  onSearch,
  onChange,
  onClear,
}: {
  search: string;
  onSearch: (text: string) => void;
  onChange: (filters: WorkItemFilters) => void;
  onClear: () => void;
}) {
  const { filters, iterations, workItemTypes, workItems } = useAzureWorkItemStore();
  const [open, setOpen] = useState(false);
  const count = activeFilterCount(filters);
  const put = (patch: WorkItemFilters) => {
    const next = { ...filters, ...patch };
    for (const k of Object.keys(patch) as (keyof WorkItemFilters)[]) if (next[k] === "") delete next[k];
    onChange(next);
  };
  const current = currentIteration(iterations);
  const assignees = [...new Set(workItems.map((i) => i.assigned_to).filter((a): a is string => !!a))].sort();
  const states = [...new Set([...allStates(workItemTypes), ...workItems.map((i) => i.state)])];
  const chips: [keyof WorkItemFilters, string][] = [];
  if (filters.iteration_path) chips.push(["iteration_path", lastSegment(filters.iteration_path)]);
  if (filters.assigned_to) chips.push(["assigned_to", filters.assigned_to === "@Me" ? "Me" : filters.assigned_to]);
  if (filters.state) chips.push(["state", filters.state]);
  if (filters.work_item_type) chips.push(["work_item_type", filters.work_item_type]);
  return (
    <>
      <div className={styles.toolbar}>
        <input className={styles.search} placeholder="Search by ID or title..." value={search} onChange={(e) => onSearch(e.target.value)} />
        <button className={open ? styles.pressed : styles.button} aria-label="Toggle filters" aria-expanded={open} onClick={() => setOpen(!open)}>
          Filters{count > 0 && <span className={styles.count}>{count}</span>}
        </button>
      </div>
      {open ? (
        <div className={styles.filters} data-testid="work-item-filters">
          <select
            className={styles.input}
            aria-label="Iteration"
            value={filters.iteration_path ?? ""}
            onChange={(e) => put({ iteration_path: iterationFromOption(e.target.value) })}
          >
            <option value="">All iterations</option>
            {current && <option value={CURRENT_ITERATION_PREFIX + current.path}>Current iteration ({current.name})</option>}
            {iterations.map((it) => (
              <option key={it.id || it.path} value={it.path}>
                {it.path} ({shortDate(it.start_date)} – {shortDate(it.finish_date)})
              </option>
            ))}
          </select>
          <select className={styles.input} aria-label="Assignee" value={filters.assigned_to ?? ""} onChange={(e) => put({ assigned_to: e.target.value })}>
            <option value="">Anyone</option>
            <option value="@Me">Me</option>
            <NameOptions names={assignees} />
          </select>
          <select className={styles.input} aria-label="State" value={filters.state ?? ""} onChange={(e) => put({ state: e.target.value })}>
            <option value="">All States</option>
            <NameOptions names={states} />
          </select>
          <select className={styles.input} aria-label="Type" value={filters.work_item_type ?? ""} onChange={(e) => put({ work_item_type: e.target.value })}>
            <option value="">All Types</option>
            {workItemTypes.map((t) => (
              <option key={t.name} value={t.name}>
                {t.name}
              </option>
            ))}
          </select>
          <label className={styles.field}>
            Changed After
            <DateFilterInput className={styles.input} value={filters.date_from ?? ""} onValue={(v) => put({ date_from: v })} />
          </label>
          <label className={styles.field}>
            Changed Before
            <DateFilterInput className={styles.input} value={filters.date_to ?? ""} onValue={(v) => put({ date_to: v })} />
          </label>
          <button className={styles.button} disabled={count === 0 && !search} onClick={onClear}>
            Clear filters
          </button>
        </div>
      ) : (
        chips.length > 0 && (
          <div className={styles.chips}>
            {chips.map(([k, text]) => (
              <span key={k} className={styles.chip} data-chip={k}>
                {text}
                <button aria-label={`Remove ${k.split("_").join(" ")} filter`} onClick={() => put({ [k]: "" })}>
                  ×
                </button>
              </span>
            ))}
          </div>
        )
      )}
    </>
  );
}
