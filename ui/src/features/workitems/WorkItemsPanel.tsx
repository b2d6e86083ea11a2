// The Azure DevOps work items of the current profile's project: connection set-up, then the
// list (children under their parents), the board by state, or the pinned items, with the
// filter bar, the open work item's details and the create dialog.
import { useEffect, useMemo, useState } from "react";
import { createPortal } from "react-dom";
import { useAppStore } from "../../core/appStore";
import { commandErrorMessage, invokeCommand } from "../../core/client";
import { relativeTime } from "../../core/relativeTime";
import styles from "./WorkItems.module.css";
import { useAzureWorkItemStore } from "./azureWorkItemStore";
import { PinStar, StateBadge, TypeBadge } from "./parts";
import type { AzureConn, AzureWorkItem } from "./types";
import { WorkItemBoard } from "./WorkItemBoard";
import { WorkItemDetail } from "./WorkItemDetail";
import { CreateWorkItemDialog } from "./WorkItemDialogs";
import { WorkItemFilterBar } from "./WorkItemFilterBar";
import { boardFilters, lastSegment, matchesSearch, nestWorkItems, readPinned, togglePinned, writePinned } from "./workItems";
import { AlertLine } from "../../views/shared/AlertLine";

interface ProfileAzure {
  id: string;
  azure_username?: string | null;
  has_azure_token?: boolean;
  azure_organization?: string | null;
  azure_project?: string | null;
}

type Mode = "list" | "board" | "pinned";

export function WorkItemsPanel() {
  const profile = useAppStore((s) => s.currentProfile) as unknown as ProfileAzure | null;
  const conn: AzureConn | null = useMemo(
    () =>
      profile?.has_azure_token && profile.azure_organization && profile.azure_project
        ? { token: profile.id, organization: profile.azure_organization, project: profile.azure_project }
        : null,
    [profile?.id, profile?.has_azure_token, profile?.azure_organization, profile?.azure_project],
  );
  if (!profile) return <div className={styles.empty}>Choose a profile to see its work items.</div>;
  if (!conn) return <AzureSetup profile={profile} />;
  return <WorkItems key={`${conn.token}/${conn.organization}/${conn.project}`} conn={conn} />;
}

function AzureSetup({ profile }: { profile: ProfileAzure }) {
  const [organization, setOrganization] = useState(profile.azure_organization ?? "");
  const [project, setProject] = useState(profile.azure_project ?? "");
  const [token, setToken] = useState("");
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const stored = !!profile.has_azure_token;
  const org = organization.trim();
  const proj = project.trim();
  const connect = async () => {
    setSaving(true);
    setError(null);
    try {
      if (token) {
        try {
          await invokeCommand("save_azure_token", {
            profileId: profile.id,
            token,
            azureUsername: profile.azure_username ?? "",
            azureOrganization: org,
            azureProject: proj,
          });
        } catch (e) {
          setError(commandErrorMessage(e));
          return;
        }
      } else {
        await invokeCommand("save_azure_project", { profileId: profile.id, organization: org, project: proj }).catch(() => {});
      }
      setToken("");
      await useAppStore.getState().loadProfiles();
    } finally {
      setSaving(false);
    }
  };
  return (
    <div className={styles.setup} data-testid="azure-setup">
      <div className={styles.setupHead}>
        <span className={styles.emptyIcon}>▦</span>
        <strong>Connect Azure DevOps to see your work items</strong>
      </div>
      <ol className={styles.steps}>
        <li>
          <strong>Create a Personal Access Token (PAT)</strong>
          <div>In Azure DevOps open User settings → Personal access tokens → New Token.</div>
        </li>
        <li>
          <strong>Give it these scopes</strong>
          <div className={styles.inline}>
            <span className={styles.badge}>Work Items (Read &amp; Write)</span>
            <span className={styles.badge}>Code (Read)</span>
            <span className={styles.badge}>Identity (Read)</span>
          </div>
        </li>
        <li>
          <strong>Enter your organisation, project and token below</strong>
        </li>
      </ol>
      <label className={styles.field}>
        Organisation
        <input className={styles.input} value={organization} onChange={(e) => setOrganization(e.target.value)} placeholder="your-organization" />
        <span className={styles.hint}>https://dev.azure.com/your-organization</span>
      </label>
      <label className={styles.field}>
        Project
        <input className={styles.input} value={project} onChange={(e) => setProject(e.target.value)} placeholder="your-project" />
        <span className={styles.hint}>
          {org || "your-organization"}/your-project
        </span>
      </label>
      <label className={styles.field}>
        Personal Access Token
        <input
          className={styles.input}
          type="password"
          autoComplete="off"
          value={token}
          onChange={(e) => setToken(e.target.value)}
          placeholder={stored ? "A token is stored; leave empty to keep it" : "Paste your token"}
        />
      </label>
      <AlertLine className={styles.error} text={error} />
      <div className={styles.actions}>
        <button className={styles.primary} disabled={!org || !proj || saving || (!stored && !token)} onClick={() => void connect()}>
          {saving ? "Connecting…" : "Connect"}
        </button>
      </div>
    </div>
  );
}

function WorkItems({ conn }: { conn: AzureConn }) {
  const s = useAzureWorkItemStore();
  const [mode, setMode] = useState<Mode>("list");
  const [search, setSearch] = useState("");
  const [pinned, setPinned] = useState<Set<number>>(readPinned);
  const [creating, setCreating] = useState<{ parent: AzureWorkItem | null } | null>(null);

  useEffect(() => {
    const st = useAzureWorkItemStore.getState();
    st.setConnection(conn);
    void st.loadWorkItems(conn);
    void st.loadIterations(conn);
    void st.loadWorkItemTypes(conn);
    void st.loadBoardColumns(conn);
  }, [conn]);

  const load = (m: Mode = mode, filters = s.filters) => void s.loadWorkItems(conn, m === "board" ? boardFilters(filters) : filters);
  const switchMode = (m: Mode) => {
    setMode(m);
    // The board's list holds closed items too: the list asks again with its own filters.
    if (m === "board" || (m === "list" && mode === "board")) load(m);
  };
  const togglePin = (item: AzureWorkItem) => {
    const next = togglePinned(pinned, item, s.workItems);
    writePinned(next);
    setPinned(next);
  };
  const shown = s.workItems.filter((i) => matchesSearch(i, search));
  const current = s.currentWorkItem;
  const detail = current && (
    <WorkItemDetail conn={conn} item={current} pinned={pinned.has(current.id)} onTogglePin={() => togglePin(current)} onAddChild={() => setCreating({ parent: current })} />
  );

  return (
    <div className={styles.panel} data-testid="work-items">
      {current && !s.detailExpanded ? (
        detail
      ) : (
        <>
          <div className={styles.toolbar}>
            {(["list", "board", "pinned"] as const).map((m) => (
              <button key={m} className={mode === m ? styles.pressed : styles.button} aria-pressed={mode === m} onClick={() => switchMode(m)}>
                {m === "list" ? "List" : m === "board" ? "Board" : "Pinned"}
                {m === "pinned" && pinned.size > 0 && <span className={styles.count}>{pinned.size}</span>}
              </button>
            ))}
            <span className={styles.grow} />
            <button className={styles.primary} onClick={() => setCreating({ parent: null })}>
              + New
            </button>
            <button className={styles.refresh} aria-label="Refresh" data-tooltip="Refresh" disabled={s.loading} onClick={() => load()}>
              <span className={s.loading ? styles.spin : undefined}>↻</span>
            </button>
          </div>
          <WorkItemFilterBar
            search={search}
            onSearch={setSearch}
            onChange={(filters) => {
              s.setFilters(filters);
              load(mode, filters);
            }}
            onClear={() => {
              setSearch("");
              s.setFilters({});
              load(mode, {});
            }}
          />
          <AlertLine className={styles.error} text={s.error} />
          <div className={styles.scroll}>
            {mode === "list" && <WorkItemList items={shown} pinned={pinned} onTogglePin={togglePin} onCreate={() => setCreating({ parent: null })} loading={s.loading} />}
            {mode === "board" && <WorkItemBoard conn={conn} items={shown} pinned={pinned} onTogglePin={togglePin} />}
            {mode === "pinned" &&
              (pinned.size === 0 ? (
                <div className={styles.empty} data-testid="pinned-empty">
                  <span className={styles.emptyIcon}>☆</span>
                  <div>No pinned work items</div>
                  <div className={styles.small}>Pin a work item with its star to keep it here.</div>
                </div>
              ) : (
                <WorkItemBoard conn={conn} items={shown.filter((i) => pinned.has(i.id))} pinned={pinned} onTogglePin={togglePin} />
              ))}
          </div>
        </>
      )}
      {current && s.detailExpanded && createPortal(<div className={styles.drawer}>{detail}</div>, document.body)}
      {creating && <CreateWorkItemDialog conn={conn} parent={creating.parent} onClose={() => setCreating(null)} />}
    </div>
  );
}

function WorkItemList({
  items,
  pinned,
  onTogglePin,
  onCreate,
  loading,
}: {
  items: AzureWorkItem[];
  pinned: ReadonlySet<number>;
  onTogglePin: (i: AzureWorkItem) => void;
  onCreate: () => void;
  loading: boolean;
}) {
  const { top, children } = useMemo(() => nestWorkItems(items), [items]);
  // Until the user folds or opens one, every parent starts open.
  const [expanded, setExpanded] = useState<Set<number> | null>(null);
  const open = (id: number) => (expanded === null ? true : expanded.has(id));
  const toggle = (id: number) => {
    const next = new Set(expanded ?? children.keys());
    if (next.has(id)) next.delete(id);
    else next.add(id);
    setExpanded(next);
  };
  if (items.length === 0 && !loading)
    return (
      <div className={styles.empty}>
        <span className={styles.emptyIcon}>▦</span>
        <div>No work items found</div>
        <button className={styles.primary} onClick={onCreate}>
          Create work item
        </button>
      </div>
    );
  const row = (item: AzureWorkItem, depth: number): React.ReactNode => {
    const kids = children.get(item.id) ?? [];
    return (
      <div key={item.id} className={depth ? styles.nested : undefined}>
        <div className={styles.row} role="button" tabIndex={0} data-work-item={item.id} data-depth={depth} onClick={() => useAzureWorkItemStore.getState().setCurrentWorkItem(item)}>
          <div className={styles.rowTop}>
            {kids.length > 0 ? (
              <button
                className={styles.icon}
                aria-label={open(item.id) ? "Collapse" : "Expand"}
                aria-expanded={open(item.id)}
                onClick={(e) => {
                  e.stopPropagation();
                  toggle(item.id);
                }}
              >
                {open(item.id) ? "▾" : "▸"}
              </button>
            ) : (
              <span style={{ width: 13 }} />
            )}
            <TypeBadge type={item.work_item_type} />
            <StateBadge state={item.state} />
            <span className={styles.title}>{item.title}</span>
            <span className={styles.id}>#{item.id}</span>
            <PinStar pinned={pinned.has(item.id)} onToggle={() => onTogglePin(item)} />
          </div>
          <div className={styles.meta}>
            <span>{item.assigned_to ?? "Unassigned"}</span>
            {item.board_column && <span>{item.board_column}</span>}
            {item.iteration_path && <span>{lastSegment(item.iteration_path)}</span>}
            {item.priority !== null && <span>P{item.priority}</span>}
            {item.changed_date && <span>{relativeTime(item.changed_date)}</span>}
          </div>
        </div>
        {open(item.id) && kids.map((k) => row(k, depth + 1))}
      </div>
    );
  };
  return <div data-testid="work-item-list">{top.map((i) => row(i, 0))}</div>;
}
