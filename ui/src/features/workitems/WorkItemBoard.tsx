// The board: one section per state, "Resolved" and "Closed" folded at first, cards with their
// state and board column to change in place, children under their parents in a section.
import { useState } from "react";
import styles from "./WorkItems.module.css";
import { useAzureWorkItemStore } from "./azureWorkItemStore";
import { PinStar, Select, StateBadge, TypeBadge } from "./parts";
import type { AzureConn, AzureWorkItem } from "./types";
import { allStates, boardSections, COLLAPSED_STATES, initials, nestWorkItems, statesForType } from "./workItems";

export function WorkItemBoard({
  conn,
  items,
  pinned,
  onTogglePin,
}: {
  conn: AzureConn;
  items: AzureWorkItem[];
  pinned: ReadonlySet<number>;
  onTogglePin: (i: AzureWorkItem) => void;
}) {
  const types = useAzureWorkItemStore((s) => s.workItemTypes);
  const [collapsed, setCollapsed] = useState<Set<string>>(() => new Set(COLLAPSED_STATES));
  const sections = boardSections(items, allStates(types));
  if (sections.length === 0) return <div className={styles.empty}>No work items to show</div>;
  return (
    <div data-testid="work-item-board">
      {sections.map((sec) => {
        const shut = collapsed.has(sec.state);
        const { top, children } = nestWorkItems(sec.items);
        return (
          <div key={sec.state} className={styles.section} data-board-section={sec.state}>
            <button
              className={styles.sectionHeader}
              aria-expanded={!shut}
              onClick={() => {
                const next = new Set(collapsed);
                if (shut) next.delete(sec.state);
                else next.add(sec.state);
                setCollapsed(next);
              }}
            >
              <span>{shut ? "▸" : "▾"}</span>
              <StateBadge state={sec.state} />
              <span>({sec.items.length})</span>
            </button>
            {!shut &&
              top.map((item) => (
                <div key={item.id}>
                  <WorkItemCard conn={conn} item={item} pinned={pinned} onTogglePin={onTogglePin} />
                  {(children.get(item.id) ?? []).map((c) => (
                    <div key={c.id} className={styles.nested}>
                      <WorkItemCard conn={conn} item={c} pinned={pinned} onTogglePin={onTogglePin} />
                    </div>
                  ))}
                </div>
              ))}
          </div>
        );
      })}
    </div>
  );
}

function WorkItemCard({
  conn,
  item,
  pinned,
  onTogglePin,
}: {
  conn: AzureConn;
  item: AzureWorkItem;
  pinned: ReadonlySet<number>;
  onTogglePin: (i: AzureWorkItem) => void;
}) {
  const { workItemTypes, boardColumns, loading, updateState, updateWorkItem, setCurrentWorkItem } = useAzureWorkItemStore();
  const states = statesForType(workItemTypes, item.work_item_type);
  const stateOptions = (states.includes(item.state) ? states : [item.state, ...states]).map((st) => ({ value: st, label: st }));
  return (
    <div className={styles.card} data-card={item.id} onClick={() => setCurrentWorkItem(item)}>
      <div className={styles.cardRow}>
        <TypeBadge type={item.work_item_type} />
        <span className={styles.id}>#{item.id}</span>
        <span className={styles.grow} />
        <Select label="State" value={item.state} options={stateOptions} disabled={loading} onChange={(st) => void updateState(conn, item.id, st)} />
      </div>
      <div className={styles.title}>{item.title}</div>
      <div className={styles.cardRow}>
        {boardColumns.length > 0 ? (
          <Select
            label="Board column"
            value={item.board_column ?? ""}
            options={boardColumns.map((c) => ({ value: c, label: c }))}
            disabled={loading}
            onChange={(col) => void updateWorkItem(conn, item.id, { "System.BoardColumn": col })}
          >
            {!item.board_column && <option value="">—</option>}
          </Select>
        ) : (
          item.board_column && <span className={styles.muted}>{item.board_column}</span>
        )}
        <span className={styles.grow} />
        {item.assigned_to && (
          <span className={styles.avatar} data-tooltip={item.assigned_to}>
            {initials(item.assigned_to)}
          </span>
        )}
        <PinStar pinned={pinned.has(item.id)} onToggle={() => onTogglePin(item)} />
      </div>
    </div>
  );
}
