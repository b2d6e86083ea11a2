// One work item: title edited in place, state, board column, priority and iteration, the
// description (other people's HTML, shown only after sanitising), child tasks, linked pull
// requests, and a branch made for it.
import { useEffect, useRef, useState } from "react";
import { useAppStore } from "../../core/appStore";
import { openExternal } from "../../core/client";
import { sanitizeHtml } from "../../core/sanitize";
import { OutsideHtml } from "../../views/shared/OutsideHtml";
import styles from "./WorkItems.module.css";
import { useAzureWorkItemStore } from "./azureWorkItemStore";
import { PinStar, StateBadge, TypeBadge } from "./parts";
import type { AzureConn, AzureWorkItem } from "./types";
import { WorkItemBranchDialog } from "./WorkItemDialogs";
import { initials, PRIORITIES, statesForType } from "./workItems";
import { ValueOptions } from "../../views/shared/Options";

export function WorkItemDetail({
  conn,
  item,
  pinned,
  onTogglePin,
  onAddChild,
}: {
  conn: AzureConn;
  item: AzureWorkItem;
  pinned: boolean;
  onTogglePin: () => void;
  onAddChild: () => void;
}) {
  const s = useAzureWorkItemStore();
  const repo = useAppStore((st) => st.currentRepo);
  const [state, setState] = useState(item.state);
  const [column, setColumn] = useState(item.board_column ?? "");
  const [branching, setBranching] = useState(false);
  useEffect(() => {
    setState(item.state);
    setColumn(item.board_column ?? "");
  }, [item.id, item.state, item.board_column]);
  useEffect(() => {
    const st = useAzureWorkItemStore.getState();
    void st.loadChildItems(conn, item.id);
    void st.loadLinkedPrs(conn, item.id);
  }, [conn, item.id]);
  const states = statesForType(s.workItemTypes, item.work_item_type);
  const update = (fields: Record<string, unknown>) => void s.updateWorkItem(conn, item.id, fields);
  const iterations = s.iterations.map((i) => i.path);
  if (item.iteration_path && !iterations.includes(item.iteration_path)) iterations.unshift(item.iteration_path);

  return (
    <div className={styles.detail} data-testid="work-item-detail" data-id={item.id}>
      <div className={styles.detailTitle}>
        <button className={styles.button} onClick={() => s.setCurrentWorkItem(null)}>
          ← Back
        </button>
        <span className={styles.id}>#{item.id}</span>
        <TypeBadge type={item.work_item_type} />
        <EditableTitle key={item.id} title={item.title} onSave={(title) => update({ "System.Title": title })} />
        <button className={styles.icon} aria-label={s.detailExpanded ? "Collapse details" : "Expand details"} onClick={() => s.setDetailExpanded(!s.detailExpanded)}>
          {s.detailExpanded ? "⇥" : "⇤"}
        </button>
        <PinStar pinned={pinned} onToggle={onTogglePin} />
        <button className={styles.icon} aria-label="Open in Azure DevOps" onClick={() => openExternal(item.url)}>
          ↗
        </button>
      </div>
      <div className={styles.scroll}>
        <div className={`${styles.section} ${styles.inline}`}>
          <TypeBadge type={item.work_item_type} />
          <StateBadge state={item.state} />
          {item.board_column && <span className={styles.badge}>{item.board_column}</span>}
        </div>
        <div className={styles.section}>
          <div className={styles.label}>Change State</div>
          <div className={styles.inline}>
            <select className={styles.input} aria-label="New state" value={state} onChange={(e) => setState(e.target.value)}>
              {(states.includes(item.state) ? states : [item.state, ...states]).map((st) => (
                <option key={st}>{st}</option>
              ))}
            </select>
            <button className={styles.button} disabled={s.loading || state === item.state} onClick={() => void s.updateState(conn, item.id, state)}>
              Apply
            </button>
          </div>
        </div>
        {s.boardColumns.length > 0 && (
          <div className={styles.section}>
            <div className={styles.label}>Board Column</div>
            <div className={styles.inline}>
              <select className={styles.input} aria-label="New board column" value={column} onChange={(e) => setColumn(e.target.value)}>
                <option value="">—</option>
                {s.boardColumns.map((c) => (
                  <option key={c}>{c}</option>
                ))}
              </select>
              <button
                className={styles.button}
                disabled={s.loading || !column || column === (item.board_column ?? "")}
                onClick={() => update({ "System.BoardColumn": column })}
              >
                Apply
              </button>
            </div>
          </div>
        )}
        <div className={`${styles.section} ${styles.two}`}>
          <label className={styles.field}>
            Priority
            <select
              className={styles.input}
              value={item.priority ?? ""}
              disabled={s.loading}
              onChange={(e) => e.target.value && update({ "Microsoft.VSTS.Common.Priority": Number(e.target.value) })}
            >
              {item.priority === null && <option value="">—</option>}
              <ValueOptions items={PRIORITIES} />
            </select>
          </label>
          <label className={styles.field}>
            Iteration
            <select
              className={styles.input}
              value={item.iteration_path ?? ""}
              disabled={s.loading}
              onChange={(e) => e.target.value && update({ "System.IterationPath": e.target.value })}
            >
              {!item.iteration_path && <option value="">—</option>}
              {iterations.map((p) => (
                <option key={p}>{p}</option>
              ))}
            </select>
          </label>
          <div className={styles.field}>
            Assigned To
            <span className={styles.inline} style={{ color: "var(--text-primary)" }}>
              {item.assigned_to ? (
                <>
                  <span className={styles.avatar}>{initials(item.assigned_to)}</span>
                  {item.assigned_to}
                </>
              ) : (
                "Unassigned"
              )}
            </span>
          </div>
          <div className={styles.field}>
            Area
            <span style={{ color: "var(--text-primary)" }}>{item.area_path ?? "—"}</span>
          </div>
        </div>
        <Description key={item.id} html={item.description} onSave={(d) => update({ "System.Description": d })} />
        <div className={styles.section} data-testid="child-tasks">
          <div className={styles.inline}>
            <span className={styles.label}>Child Tasks ({s.childItems.length})</span>
            <span className={styles.grow} />
            <button className={styles.button} onClick={onAddChild}>
              + Add child
            </button>
          </div>
          {s.childItems.map((c) => (
            <div key={c.id} className={styles.link} role="button" data-child={c.id} onClick={() => s.setCurrentWorkItem(c)}>
              <div className={styles.rowTop}>
                <TypeBadge type={c.work_item_type} />
                <StateBadge state={c.state} />
                <span className={styles.id}>#{c.id}</span>
                <span className={styles.title}>{c.title}</span>
              </div>
            </div>
          ))}
        </div>
        <div className={styles.section} data-testid="linked-prs">
          <div className={styles.label}>Pull Requests ({s.linkedPrs.length})</div>
          {s.linkedPrs.length === 0 && <div className={styles.muted}>No linked pull requests</div>}
          {s.linkedPrs.map((pr) => (
            <div key={pr.id} className={styles.link} role="button" data-linked-pr={pr.id} onClick={() => openExternal(pr.url)}>
              <div className={styles.rowTop}>
                <StateBadge state={pr.status} />
                <span className={styles.title}>{pr.title}</span>
                <span className={styles.avatar} data-tooltip={pr.author}>
                  {initials(pr.author)}
                </span>
              </div>
              <div className={styles.muted}>
                {pr.source_branch} → {pr.target_branch}
              </div>
            </div>
          ))}
        </div>
        <div className={styles.section}>
          <button className={styles.primary} disabled={s.loading || !repo} onClick={() => setBranching(true)}>
            Create Branch
          </button>
        </div>
      </div>
      {branching && <WorkItemBranchDialog item={item} onClose={() => setBranching(false)} />}
    </div>
  );
}

function EditableTitle({ title, onSave }: { title: string; onSave: (title: string) => void }) {
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState(title);
  const cancelled = useRef(false);
  const finish = () => {
    setEditing(false);
    if (cancelled.current) return;
    const t = draft.trim();
    if (t && t !== title) onSave(t);
  };
  if (!editing)
    return (
      <strong
        data-tooltip="Click to edit title"
        title="Click to edit title"
        onClick={() => {
          cancelled.current = false;
          setDraft(title);
          setEditing(true);
        }}
      >
        {title}
      </strong>
    );
  return (
    <input
      autoFocus
      className={styles.search}
      aria-label="Title"
      value={draft}
      onChange={(e) => setDraft(e.target.value)}
      onBlur={finish}
      onKeyDown={(e) => {
        if (e.key === "Enter") e.currentTarget.blur();
        if (e.key === "Escape") {
          e.stopPropagation();
          cancelled.current = true;
          e.currentTarget.blur();
        }
      }}
    />
  );
}

function Description({ html, onSave }: { html: string | null; onSave: (html: string) => void }) {
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState(html ?? "");
  const clean = html ? sanitizeHtml(html) : null;
  return (
    <div className={styles.section}>
      <div className={styles.label}>Description</div>
      {editing ? (
        <>
          <textarea className={styles.input} style={{ width: "100%" }} rows={5} aria-label="Description" value={draft} onChange={(e) => setDraft(e.target.value)} />
          <div className={styles.actions}>
            <button className={styles.button} onClick={() => setEditing(false)}>
              Cancel
            </button>
            <button
              className={styles.primary}
              onClick={() => {
                setEditing(false);
                if (draft !== (html ?? "")) onSave(draft);
              }}
            >
              Save
            </button>
          </div>
        </>
      ) : (
        <div
          className={styles.description}
          data-testid="work-item-description"
          // a link's click stops inside the shown HTML and opens no editor
          onClick={() => {
            setDraft(html ?? "");
            setEditing(true);
          }}
        >
          {clean ? <OutsideHtml html={clean} /> : <span className={styles.muted}>No description. Click to add one.</span>}
        </div>
      )}
    </div>
  );
}
