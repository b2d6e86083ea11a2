// The right-hand view of the working tree: operation and conflict banners, the conflict list,
// the unstaged and staged lists (flat and virtualised, or as a folder tree), their context menu
// and confirmations, and the commit area below them, in three resizable areas.
import { useVirtualizer } from "@tanstack/react-virtual";
import { useLayer } from "../../core/layers";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { createPortal } from "react-dom";
import type { FileStatusEntry, RepoStatus } from "../../core/types";
import { Icon } from "../../views/shared/icons";
import {
  INITIAL_WEIGHTS,
  ROW_HEIGHT,
  ROW_OVERSCAN,
  STATUS_COLORS,
  TREE_BASE,
  TREE_INDENT,
  allFolderPaths,
  buildTree,
  bulkDiscardPlan,
  discardText,
  emptyListText,
  filesUnder,
  flattenTree,
  rerereLine,
  resizeWeights,
  splitConflicts,
  statusLetter,
  type TreeRow,
} from "./changeLists";
import styles from "./StagingPanel.module.css";

export type ViewMode = "name" | "path" | "tree";

// What the panel needs from the working-tree hook and the stores; each action resolves to
// false (or null) on failure after reporting it.
export interface StagingPanelActions {
  stageFiles(paths: string[]): Promise<boolean>;
  unstageFiles(paths: string[]): Promise<boolean>;
  stageAll(): Promise<boolean>;
  unstageAll(): Promise<boolean>;
  discardChanges(paths: string[]): Promise<boolean>;
  discardAllChanges(): Promise<boolean>;
  deleteFiles(paths: string[]): Promise<boolean>;
  abortOperation(kind: OperationKind): Promise<boolean>;
  // present only for the operations whose abort the back end offers
  canAbort(kind: OperationKind): boolean;
  markConflictResolved(path: string): Promise<boolean>;
  isRerereEnabled(): Promise<boolean>;
  setRerereEnabled(flag: boolean): Promise<boolean>;
  runRerere(): Promise<string[]>;
  getFileFullPath(path: string): Promise<string | null>;
  openInFileManager(path: string): Promise<boolean>;
  copyText(text: string): unknown;
  addToGitignore?(path: string): Promise<unknown>;
  reloadStatus(): unknown;
  reloadGraph(): unknown;
  reloadBranches(): unknown;
}

export type OperationKind = "merge" | "rebase" | "cherry-pick" | "revert";

export interface StagingPanelProps {
  status: RepoStatus;
  actions: StagingPanelActions;
  selectedPath: string | null;
  selectedStaged: boolean;
  onSelectFile(path: string, staged: boolean): void;
  onOpenConflict(path: string, rerereResolved: boolean): void;
  commitArea: ReactNode;
}

interface MenuState {
  x: number;
  y: number;
  file: FileStatusEntry;
  isStaged: boolean;
  isConflicted: boolean;
}

function operationOf(m: RepoStatus["merge_state"]): OperationKind | null {
  if (!m) return null;
  if (m.is_rebasing) return "rebase";
  if (m.is_cherry_picking) return "cherry-pick";
  if (m.is_reverting) return "revert";
  if (m.is_merging) return "merge";
  return null;
}

const OPERATION_TITLE: Record<OperationKind, string> = {
  merge: "Merge in progress",
  rebase: "Rebase in progress",
  "cherry-pick": "Cherry-pick in progress",
  revert: "Revert in progress",
};

function fileName(path: string) {
  const i = path.lastIndexOf("/");
  return i < 0 ? path : path.slice(i + 1);
}

export function StatusMark({ status }: { status: string }) {
  const c = STATUS_COLORS[status] ?? { color: "var(--text-muted)", background: "var(--bg-tertiary)" };
  return (
    <span className={styles.mark} style={{ color: c.color, background: c.background }} title={status} data-status={status}>
      {statusLetter(status)}
    </span>
  );
}

// A flat list with fixed rows: only the rows in view (and 20 either side) exist in the page.
function FlatList({
  files,
  render,
  label,
}: {
  files: readonly FileStatusEntry[];
  render: (f: FileStatusEntry) => ReactNode;
  label: string;
}) {
  const parent = useRef<HTMLDivElement>(null);
  const v = useVirtualizer({
    count: files.length,
    getScrollElement: () => parent.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: ROW_OVERSCAN,
    getItemKey: (i) => files[i].path,
  });
  return (
    <div ref={parent} className={styles.list} role="list" aria-label={label} data-testid={`list-${label}`}>
      <div style={{ height: v.getTotalSize(), position: "relative" }}>
        {v.getVirtualItems().map((item) => (
          <div
            key={item.key}
            role="listitem"
            className={styles.rowWrap}
            style={{ height: ROW_HEIGHT, transform: `translateY(${item.start}px)` }}
          >
            {render(files[item.index])}
          </div>
        ))}
      </div>
    </div>
  );
}

function TreeList({
  rows,
  renderFile,
  onToggle,
  onFolderAction,
  folderActionLabel,
  label,
}: {
  rows: TreeRow[];
  renderFile: (path: string, status: string, depth: number) => ReactNode;
  onToggle: (path: string) => void;
  onFolderAction: (path: string) => void;
  folderActionLabel: string;
  label: string;
}) {
  const parent = useRef<HTMLDivElement>(null);
  const v = useVirtualizer({
    count: rows.length,
    getScrollElement: () => parent.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: ROW_OVERSCAN,
    getItemKey: (i) => `${rows[i].kind}:${rows[i].path}`,
  });
  return (
    <div ref={parent} className={styles.list} role="tree" aria-label={label} data-testid={`list-${label}`}>
      <div style={{ height: v.getTotalSize(), position: "relative" }}>
        {v.getVirtualItems().map((item) => {
          const row = rows[item.index];
          return (
            <div key={item.key} className={styles.rowWrap} style={{ height: ROW_HEIGHT, transform: `translateY(${item.start}px)` }}>
              {row.kind === "folder" ? (
                <div
                  className={styles.row}
                  style={{ paddingLeft: row.depth * TREE_INDENT + TREE_BASE }}
                  role="treeitem"
                  aria-expanded={row.expanded}
                  data-folder={row.path}
                  onClick={() => onToggle(row.path)}
                >
                  <span className={`${styles.chevron} ${row.expanded ? styles.chevronOpen : ""}`}>›</span>
                  <span className={styles.folderIcon}>▣</span>
                  <span className={styles.name}>{row.name}</span>
                  <span className={styles.childCount}>{row.childCount}</span>
                  <span className={styles.rowActions}>
                    <button
                      className={styles.quick}
                      title={`${folderActionLabel} folder`}
                      aria-label={`${folderActionLabel} folder ${row.path}`}
                      onClick={(e) => {
                        e.stopPropagation();
                        onFolderAction(row.path);
                      }}
                    >
                      {folderActionLabel === "Stage" ? "+" : "−"}
                    </button>
                  </span>
                </div>
              ) : (
                renderFile(row.path, row.status, row.depth)
              )}
            </div>
          );
        })}
      </div>
    </div>
  );
}

function ContextMenu({ menu, onClose, children }: { menu: MenuState; onClose: () => void; children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: menu.x, top: menu.y });
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    setPos({
      left: Math.max(4, Math.min(menu.x, window.innerWidth - r.width - 4)),
      top: Math.max(4, Math.min(menu.y, window.innerHeight - r.height - 4)),
    });
  }, [menu.x, menu.y]);
  useEffect(() => {
    const down = (e: MouseEvent) => {
      if (!ref.current?.contains(e.target as Node)) onClose();
    };
    document.addEventListener("mousedown", down);
    return () => document.removeEventListener("mousedown", down);
  }, [onClose]);
  return createPortal(
    <div ref={ref} className={styles.menu} role="menu" style={pos} onContextMenu={(e) => e.preventDefault()}>
      {children}
    </div>,
    document.body,
  );
}

// A question before a change that cannot be undone. Cancel has the focus, so Enter does not
// confirm by accident, and Escape answers no here without closing the panel behind.
function DangerConfirm({
  label,
  title,
  confirm,
  onCancel,
  onConfirm,
  children,
}: {
  label: string;
  title: string;
  confirm: string;
  onCancel: () => void;
  onConfirm: () => void;
  children: ReactNode;
}) {
  const layer = useLayer(true, onCancel);
  return (
    <div className="modal-overlay" onClick={onCancel}>
      <div
        ref={layer}
        aria-modal="true"
        className="modal"
        role="dialog"
        aria-label={label}
        onClick={(e) => e.stopPropagation()}
      >
        <div className="modal-header">
          <h3 className="modal-title">{title}</h3>
        </div>
        <div className="modal-body">{children}</div>
        <div className="modal-footer">
          <button className="btn btn-secondary" autoFocus onClick={onCancel}>
            Cancel
          </button>
          <button className="btn btn-danger" onClick={onConfirm}>
            {confirm}
          </button>
        </div>
      </div>
    </div>
  );
}

export function StagingPanel({ status, actions, selectedPath, selectedStaged, onSelectFile, onOpenConflict, commitArea }: StagingPanelProps) {
  const [viewMode, setViewMode] = useState<ViewMode>("path");
  const [expandedUnstaged, setExpandedUnstaged] = useState<Set<string>>(new Set());
  const [expandedStaged, setExpandedStaged] = useState<Set<string>>(new Set());
  const [menu, setMenu] = useState<MenuState | null>(null);
  const [deletePath, setDeletePath] = useState<string | null>(null);
  const [discardPath, setDiscardPath] = useState<string | null>(null);
  const [bulk, setBulk] = useState<"abort" | "discard" | null>(null);
  const [rerereResolved, setRerereResolved] = useState<string[]>([]);
  const [rerereEnabled, setRerereEnabledFlag] = useState(false);
  const [weights, setWeights] = useState<number[]>([...INITIAL_WEIGHTS]);
  const panelRef = useRef<HTMLDivElement>(null);

  const { unstaged, conflicted } = useMemo(() => splitConflicts(status.unstaged_files), [status.unstaged_files]);
  const staged = status.staged_files;
  const m = status.merge_state ?? null;
  const operation = operationOf(m);
  const conflictCount = conflicted.length;

  const unstagedTree = useMemo(() => (viewMode === "tree" ? buildTree(unstaged) : null), [viewMode, unstaged]);
  const stagedTree = useMemo(() => (viewMode === "tree" ? buildTree(staged) : null), [viewMode, staged]);

  // Rerere: asked whenever an operation has conflicts; what it resolves is remembered.
  const conflictKey = operation && conflictCount > 0 ? conflicted.map((c) => c.path).join("\n") : "";
  useEffect(() => {
    if (!conflictKey) return;
    let live = true;
    void (async () => {
      const enabled = await actions.isRerereEnabled();
      if (!live) return;
      setRerereEnabledFlag(enabled);
      if (!enabled) return;
      const resolved = await actions.runRerere();
      if (!live || !Array.isArray(resolved) || resolved.length === 0) return;
      setRerereResolved(resolved);
      actions.reloadStatus();
    })();
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [conflictKey]);

  const setMode = (mode: ViewMode) => {
    if (mode === "tree") {
      // entering the tree shows every folder open, whatever was collapsed before
      setExpandedUnstaged(allFolderPaths(buildTree(unstaged)));
      setExpandedStaged(allFolderPaths(buildTree(staged)));
    }
    setViewMode(mode);
  };

  const after = (ok: boolean, ...reloads: Array<() => unknown>) => {
    if (ok) for (const r of reloads) r();
    return ok;
  };
  const reloadStatus = () => actions.reloadStatus();
  const stage = async (paths: string[]) => after(await actions.stageFiles(paths), reloadStatus);
  const unstage = async (paths: string[]) => after(await actions.unstageFiles(paths), reloadStatus);
  const discard = async (paths: string[]) => after(await actions.discardChanges(paths), reloadStatus);

  const abort = async () => {
    if (!operation) return;
    after(await actions.abortOperation(operation), reloadStatus, actions.reloadGraph, actions.reloadBranches);
  };

  const confirmBulk = async () => {
    const kind = bulk;
    setBulk(null);
    if (kind === "abort") {
      after(await actions.discardAllChanges(), reloadStatus, actions.reloadGraph);
    } else if (kind === "discard") {
      const plan = bulkDiscardPlan(unstaged);
      let ok = true;
      if (plan.discard.length) ok = (await actions.discardChanges(plan.discard)) && ok;
      if (plan.remove.length) ok = (await actions.deleteFiles(plan.remove)) && ok;
      actions.reloadStatus();
    }
  };

  const copyPath = async (path: string) => {
    const full = await actions.getFileFullPath(path);
    if (full) actions.copyText(full);
  };
  const openFolder = async (path: string) => {
    const full = await actions.getFileFullPath(path);
    if (!full) return;
    const slash = full.lastIndexOf("/");
    await actions.openInFileManager(slash > 0 ? full.slice(0, slash) : full);
  };
  const ignore = async (path: string) => {
    if (!actions.addToGitignore) return;
    try {
      await actions.addToGitignore(path);
      actions.reloadStatus();
    } catch (e) {
      console.error("Failed to add to .gitignore:", e);
    }
  };

  const select = (f: FileStatusEntry, isStaged: boolean, isConflicted: boolean) => {
    if (isConflicted) onOpenConflict(f.path, rerereResolved.includes(f.path));
    else onSelectFile(f.path, isStaged);
  };

  const fileRow = (f: FileStatusEntry, isStaged: boolean, isConflicted: boolean, depth?: number) => {
    const selected = selectedPath === f.path && selectedStaged === isStaged && !isConflicted;
    const label = viewMode === "path" ? f.path : fileName(f.path);
    return (
      <div
        className={`${styles.row} ${selected ? styles.selected : ""}`}
        style={depth !== undefined ? { paddingLeft: depth * TREE_INDENT + TREE_BASE } : undefined}
        data-path={f.path}
        data-side={isConflicted ? "conflicted" : isStaged ? "staged" : "unstaged"}
        aria-selected={selected}
        title={f.path}
        onClick={() => select(f, isStaged, isConflicted)}
        onContextMenu={(e) => {
          e.preventDefault();
          setMenu({ x: e.clientX, y: e.clientY, file: f, isStaged, isConflicted });
        }}
      >
        <StatusMark status={f.status} />
        <span className={styles.name}>{label}</span>
        {isConflicted && <span className={styles.dim}>{f.path}</span>}
        {!isConflicted && (
          <span className={styles.rowActions}>
            {!isStaged && (
              <button
                className={`${styles.quick} ${styles.quickDanger}`}
                title="Discard"
                aria-label={`Discard ${f.path}`}
                onClick={(e) => {
                  e.stopPropagation();
                  if (f.status === "untracked") setDeletePath(f.path);
                  else setDiscardPath(f.path);
                }}
              >
                Discard
              </button>
            )}
            <button
              className={styles.quick}
              title={isStaged ? "Unstage" : "Stage"}
              aria-label={`${isStaged ? "Unstage" : "Stage"} ${f.path}`}
              onClick={(e) => {
                e.stopPropagation();
                void (isStaged ? unstage([f.path]) : stage([f.path]));
              }}
            >
              {isStaged ? "−" : "+"}
            </button>
          </span>
        )}
      </div>
    );
  };

  const statusOf = (list: readonly FileStatusEntry[]) => {
    const map = new Map(list.map((f) => [f.path, f] as const));
    return (path: string, st: string) => map.get(path) ?? { path, status: st };
  };

  const list = (files: readonly FileStatusEntry[], isStaged: boolean) => {
    const kind = isStaged ? "staged" : "unstaged";
    if (files.length === 0) return <div className={styles.empty}>{emptyListText(kind)}</div>;
    if (viewMode === "tree") {
      const tree = isStaged ? stagedTree! : unstagedTree!;
      const expanded = isStaged ? expandedStaged : expandedUnstaged;
      const setExpanded = isStaged ? setExpandedStaged : setExpandedUnstaged;
      const lookup = statusOf(files);
      return (
        <TreeList
          label={kind}
          rows={flattenTree(tree, expanded)}
          renderFile={(path, st, depth) => fileRow(lookup(path, st), isStaged, false, depth)}
          onToggle={(path) =>
            setExpanded((prev) => {
              const next = new Set(prev);
              if (next.has(path)) next.delete(path);
              else next.add(path);
              return next;
            })
          }
          onFolderAction={(path) => void (isStaged ? unstage(filesUnder(files, path)) : stage(filesUnder(files, path)))}
          folderActionLabel={isStaged ? "Unstage" : "Stage"}
        />
      );
    }
    return <FlatList label={kind} files={files} render={(f) => fileRow(f, isStaged, false)} />;
  };

  // Dragging a handle moves weight between the two areas beside it.
  const startResize = useCallback((handle: number, startY: number) => {
    const height = panelRef.current?.getBoundingClientRect().height ?? 0;
    let last = startY;
    const body = document.body.style;
    const saved = { cursor: body.cursor, userSelect: body.userSelect };
    body.cursor = "row-resize";
    body.userSelect = "none";
    const move = (e: MouseEvent) => {
      const delta = e.clientY - last;
      last = e.clientY;
      setWeights((w) => resizeWeights(w, handle, delta * w.reduce((a, b) => a + b, 0), height));
    };
    const up = () => {
      body.cursor = saved.cursor;
      body.userSelect = saved.userSelect;
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
  }, []);

  const handle = (i: number) => (
    <div className={styles.handle} role="separator" aria-orientation="horizontal" onMouseDown={(e) => (e.preventDefault(), startResize(i, e.clientY))}>
      <span className={styles.grip} />
    </div>
  );

  const menuItem = (label: string, run: () => unknown, danger = false) => (
    <button
      role="menuitem"
      className={`${styles.menuItem} ${danger ? styles.menuDanger : ""}`}
      onClick={() => {
        setMenu(null);
        void run();
      }}
    >
      {label}
    </button>
  );

  return (
    <div className={styles.panel} ref={panelRef} data-testid="staging-panel">
      {operation && (
        <div className={`${styles.banner} ${conflictCount ? styles.bannerWarn : ""}`} role="status">
          <span className={styles.bannerIcon}>{conflictCount ? "⚠" : <Icon name="branch" size={16} />}</span>
          <div className={styles.bannerText}>
            <div className={styles.bannerTitle}>{OPERATION_TITLE[operation]}</div>
            {conflictCount > 0 && (
              <div className={styles.dim}>
                {conflictCount} conflict{conflictCount === 1 ? "" : "s"} to resolve
              </div>
            )}
          </div>
          {actions.canAbort(operation) && (
            <button className="btn btn-secondary btn-sm" onClick={() => void abort()}>
              Abort
            </button>
          )}
        </div>
      )}
      {!operation && conflictCount > 0 && (
        <div className={`${styles.banner} ${styles.bannerWarn}`} role="status">
          <span className={styles.bannerIcon}>⚠</span>
          <div className={styles.bannerText}>
            <div className={styles.bannerTitle}>
              {conflictCount} conflicted file{conflictCount === 1 ? "" : "s"}
            </div>
            <div className={styles.dim}>No merge is in progress; the conflicts come from an earlier step.</div>
          </div>
          <button className="btn btn-secondary btn-sm" onClick={() => setBulk("abort")}>
            Reset
          </button>
        </div>
      )}
      {rerereResolved.length > 0 && <div className={styles.rerereLine}>{rerereLine(rerereResolved.length)}</div>}

      <div className={styles.viewModes} role="radiogroup" aria-label="View mode">
        {(
          [
            ["name", "Names"],
            ["path", "Paths"],
            ["tree", "Tree"],
          ] as const
        ).map(([mode, label]) => (
          <button key={mode} role="radio" aria-checked={viewMode === mode} className={`${styles.mode} ${viewMode === mode ? styles.modeOn : ""}`} onClick={() => setMode(mode)}>
            {label}
          </button>
        ))}
      </div>

      <div className={styles.area} style={{ flexGrow: weights[0] }}>
        {conflictCount > 0 && (
          <div className={styles.conflicts}>
            <div className={styles.sectionHeader}>
              <span className={styles.sectionTitle}>Conflicts</span>
              <span className={styles.count}>{conflictCount}</span>
              <span className={styles.spacer} />
              <label className={styles.rerereToggle} title="Reuse recorded resolutions">
                <input
                  type="checkbox"
                  checked={rerereEnabled}
                  onChange={async () => {
                    if (await actions.setRerereEnabled(!rerereEnabled)) setRerereEnabledFlag(!rerereEnabled);
                  }}
                />
                Rerere
              </label>
            </div>
            <div className={styles.conflictList} role="list" aria-label="conflicted">
              {conflicted.map((f) => (
                <div key={f.path} role="listitem">
                  {fileRow(f, false, true)}
                </div>
              ))}
            </div>
          </div>
        )}
        <div className={styles.sectionHeader}>
          <span className={styles.sectionTitle}>Changes</span>
          <span className={styles.count}>{unstaged.length}</span>
          <span className={styles.spacer} />
          {unstaged.length > 0 && (
            <button className={`${styles.headerBtn} ${styles.quickDanger}`} title="Discard all changes" onClick={() => setBulk("discard")}>
              Discard All
            </button>
          )}
          <button
            className={styles.headerBtn}
            title="Stage all changes"
            disabled={unstaged.length === 0}
            onClick={async () => after(await actions.stageAll(), reloadStatus)}
          >
            Stage All
          </button>
        </div>
        {list(unstaged, false)}
      </div>
      {handle(0)}
      <div className={styles.area} style={{ flexGrow: weights[1] }}>
        <div className={styles.sectionHeader}>
          <span className={styles.sectionTitle}>Staged</span>
          <span className={styles.count}>{staged.length}</span>
          <span className={styles.spacer} />
          <button
            className={styles.headerBtn}
            title="Unstage all changes"
            disabled={staged.length === 0}
            onClick={async () => after(await actions.unstageAll(), reloadStatus)}
          >
            Unstage All
          </button>
        </div>
        {list(staged, true)}
      </div>
      {handle(1)}
      <div className={`${styles.area} ${styles.commitArea}`} style={{ flexGrow: weights[2] }} data-testid="commit-area">
        {commitArea}
      </div>

      {menu && (
        <ContextMenu menu={menu} onClose={() => setMenu(null)}>
          {menu.isConflicted ? (
            <>
              {menuItem("Mark as Resolved", async () => after(await actions.markConflictResolved(menu.file.path), reloadStatus))}
              {menuItem("Open Conflict Editor", () => onOpenConflict(menu.file.path, rerereResolved.includes(menu.file.path)))}
              {menuItem("Copy Full Path", () => copyPath(menu.file.path))}
              {menuItem("Open containing folder", () => openFolder(menu.file.path))}
              {actions.addToGitignore && menuItem("Add to .gitignore", () => ignore(menu.file.path))}
            </>
          ) : menu.isStaged ? (
            <>
              {menuItem("Unstage", () => unstage([menu.file.path]))}
              {menuItem("Copy path", () => copyPath(menu.file.path))}
              {menuItem("Open containing folder", () => openFolder(menu.file.path))}
              {actions.addToGitignore && menuItem("Add to .gitignore", () => ignore(menu.file.path))}
            </>
          ) : (
            <>
              {menuItem("Stage", () => stage([menu.file.path]))}
              {menuItem("Copy path", () => copyPath(menu.file.path))}
              {menuItem("Open containing folder", () => openFolder(menu.file.path))}
              {actions.addToGitignore && menuItem("Add to .gitignore", () => ignore(menu.file.path))}
              <div className={styles.menuSep} />
              {menu.file.status === "untracked"
                ? menuItem("Delete File…", () => setDeletePath(menu.file.path), true)
                : menuItem("Discard Changes…", () => setDiscardPath(menu.file.path), true)}
            </>
          )}
        </ContextMenu>
      )}

      {deletePath && (
        <DangerConfirm
          label="Delete file"
          title="⚠ Delete file"
          confirm="Delete"
          onCancel={() => setDeletePath(null)}
          onConfirm={async () => {
            const path = deletePath;
            setDeletePath(null);
            after(await actions.deleteFiles([path]), reloadStatus);
          }}
        >
          <p className={styles.confirmPath}>{deletePath}</p>
          <p>This action cannot be undone.</p>
        </DangerConfirm>
      )}

      {discardPath && (
        <DangerConfirm
          label="Discard changes"
          title="Discard changes"
          confirm="Discard"
          onCancel={() => setDiscardPath(null)}
          onConfirm={() => {
            const path = discardPath;
            setDiscardPath(null);
            void discard([path]);
          }}
        >
          <p className={styles.confirmPath}>{discardPath}</p>
          <p>{discardText([{ path: discardPath, status: "modified" }], staged)}</p>
          <p className={styles.warn}>This action cannot be undone.</p>
        </DangerConfirm>
      )}

      {bulk && (
        <DangerConfirm
          label={bulk === "abort" ? "Reset conflicts" : "Discard all changes"}
          title={bulk === "abort" ? "Reset conflicted files" : "Discard all changes"}
          confirm={bulk === "abort" ? "Reset" : "Discard All"}
          onCancel={() => setBulk(null)}
          onConfirm={() => void confirmBulk()}
        >
          <p>
            {bulk === "abort"
              ? "Every uncommitted change, the conflicted files included, goes back to the last commit."
              : discardText(unstaged, staged)}
          </p>
          <p className={styles.warn}>This action cannot be undone.</p>
        </DangerConfirm>
      )}
    </div>
  );
}
