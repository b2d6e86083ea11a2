// The branches tool: local branches in folders, remotes with their branches, and stashes; search,
// checkout (with the automatic pull), inline rename, delete, hiding from the graph, drag and drop
// for merge or rebase, and managing the remotes.
import { useCallback, useEffect, useMemo, useState } from "react";
import { LayerBox } from "../../views/shared/LayerBox";
import { useAppStore } from "../../core/appStore";
import { commandErrorMessage, copyText, invokeCommand } from "../../core/client";
import { useNotificationStore } from "../../core/notifications";
import { ConfirmFor } from "../../views/shared/ConfirmDialog";
import { ContextMenuBox } from "../history/ContextMenuBox";
import { readKey, writeKey } from "../../core/storage";
import { refsApi } from "../refs/api";
import { STASH_MOVED_TEXT, sameStash, shortTime, stashTitle } from "../refs/format";
import type { StashInfo } from "../refs/types";
import {
  convertRemoteUrl,
  folderCount,
  groupBranchesByFolder,
  matchesSearch,
  renameTarget,
  sidebarDropPosition,
  sidebarPullTarget,
  urlKind,
  viewModeOf,
  VIEW_MODE_KEY,
  withoutRemote,
  type BranchFolder,
  type SidebarBranch,
} from "./sidebarModel";
import styles from "./BranchSidebar.module.css";
import { CiStateBadge } from "../github/CiStateBadge";
import { SnapshotsView } from "../snapshots/SnapshotsView";
import { useGithubPrStore } from "../github/prStore";
import { parseGithubRemote } from "../github/remote";
import { RemoteIntegrationPicker, detectServiceFromUrl, integrationTooltip, serviceName, type RemoteIntegration } from "./RemoteIntegrationPicker";
import { AlertLine } from "../../views/shared/AlertLine";
import { remoteCopyNote, splitRemoteBranchName } from "../history/names";
import { errorNotice } from "../history/gitErrors";

interface Remote {
  name: string;
  url: string;
  integration_id?: string | null;
}

type Menu =
  | { kind: "branch"; branch: SidebarBranch; x: number; y: number }
  | { kind: "remote"; remote: Remote; x: number; y: number }
  | { kind: "stash"; stash: StashInfo; x: number; y: number }
  | { kind: "drop"; source: string; target: string; x: number; y: number }
  | { kind: "credentials"; remote: Remote; x: number; y: number };

type RemoteForm = { mode: "add" | "edit" | "rename"; remote: Remote | null; name: string; url: string; error: string | null };

const lastPart = (name: string) => name.split("/").filter(Boolean).pop() ?? name;

function notifyError(title: string, e: unknown) {
  useNotificationStore.getState().addNotification({ type: "error", ...errorNotice(title, commandErrorMessage(e) || String(e)) });
}

function reloadAll() {
  const app = useAppStore.getState();
  void app.loadBranches();
  void app.loadCommitGraph(undefined, true);
  void app.loadRepoStatus();
}

// The side bar's menus are the history's menu box in the side bar's look: placed once at the
// pointer, on the layer stack, and walked by the keyboard.
function PopupMenu({ x, y, label, onClose, children }: { x: number; y: number; label: string; onClose(): void; children: React.ReactNode }) {
  return (
    <ContextMenuBox position={{ x, y }} label={label} onClose={onClose} className={styles.menu}>
      {children}
    </ContextMenuBox>
  );
}

function MenuItem({ onClick, danger, disabled, children }: { onClick(): void; danger?: boolean; disabled?: boolean; children: string }) {
  return (
    <button type="button" role="menuitem" className={`${styles.menuItem} ${danger ? styles.danger : ""}`} disabled={disabled} onClick={onClick}>
      {children}
    </button>
  );
}

export function BranchSidebar() {
  const repo = useAppStore((s) => s.currentRepo);
  const branches = useAppStore((s) => s.branches);
  const stashes = useAppStore((s) => s.stashes);
  const hidden = useAppStore((s) => s.hiddenBranches);
  const selected = useAppStore((s) => s.selectedBranchName);
  const profile = useAppStore((s) => s.currentProfile);
  const gitConfig = useAppStore((s) => s.gitConfig);
  const repoId = repo?.id ?? null;

  const [query, setQuery] = useState("");
  const [mode, setMode] = useState(() => viewModeOf(readKey(VIEW_MODE_KEY)));
  // In the accordion only the local pane starts open.
  const [open, setOpen] = useState<Record<string, boolean>>(() =>
    mode === "accordion" ? { local: true, remote: false, stashes: true } : { local: true, remote: true, stashes: true },
  );
  const chooseMode = (m: "tree" | "accordion") => {
    setMode(m);
    writeKey(VIEW_MODE_KEY, m);
    if (m === "accordion") setOpen((o) => ({ ...o, remote: false, local: true }));
  };
  const [openFolders, setOpenFolders] = useState<Set<string>>(new Set());
  const [remotes, setRemotes] = useState<Remote[]>([]);
  const [newBranch, setNewBranch] = useState<string | null>(null);
  const [renaming, setRenaming] = useState<{ name: string; text: string } | null>(null);
  const [menu, setMenu] = useState<Menu | null>(null);
  const [confirm, setConfirm] = useState<{ title: string; message: string; action: string; run(): Promise<void> } | null>(null);
  const [remoteForm, setRemoteForm] = useState<RemoteForm | null>(null);
  const [picker, setPicker] = useState<{ branch: string; chosen: Set<string> } | null>(null);
  const [dragging, setDragging] = useState<string | null>(null);
  const [over, setOver] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [stashRename, setStashRename] = useState<{ stash: StashInfo; text: string } | null>(null);
  const [integrations, setIntegrations] = useState<RemoteIntegration[]>([]);
  useEffect(() => {
    if (!profile) return setIntegrations([]);
    let live = true;
    invokeCommand<RemoteIntegration[]>("get_profile_integrations", { profileId: profile.id }).then(
      (list) => live && setIntegrations(list ?? []),
      () => live && setIntegrations([]),
    );
    return () => {
      live = false;
    };
  }, [profile]);
  // the CI state of the current branch, when the repository lives on GitHub
  const ciStatus = useGithubPrStore((s) => s.ciStatus);
  const githubRepo = useMemo(() => {
    const origin = remotes.find((r) => r.name === "origin")?.url ?? remotes[0]?.url ?? null;
    const parsed = parseGithubRemote(repo?.remote_url || origin || "");
    return parsed && parsed.host === "github.com" ? parsed : null;
  }, [repo, remotes]);
  const currentBranch = branches?.current ?? null;
  useEffect(() => {
    if (!githubRepo || !profile || !currentBranch) return;
    void useGithubPrStore.getState().loadCiStatus({ profileId: profile.id, owner: githubRepo.owner, repo: githubRepo.repo }, currentBranch);
  }, [githubRepo, profile, currentBranch]);
  const integrationOf = (r: Remote | undefined) => (r?.integration_id ? (integrations.find((i) => i.id === r.integration_id) ?? null) : null);
  const badge = (r: Remote | undefined) => {
    const i = integrationOf(r);
    return i ? (
      <span className={styles.meta} data-testid="remote-integration" data-tooltip={integrationTooltip(i)} aria-label={integrationTooltip(i)}>
        🔑 {serviceName(i.integration_type)}
      </span>
    ) : null;
  };

  const loadRemotes = useCallback(async () => {
    if (!repoId) return;
    try {
      setRemotes(await invokeCommand<Remote[]>("get_remotes", { repoId }));
    } catch {
      setRemotes([]);
    }
  }, [repoId]);
  useEffect(() => {
    void loadRemotes();
    if (repoId) {
      void useAppStore.getState().loadStashes();
      if (!useAppStore.getState().branches) void useAppStore.getState().loadBranches();
    }
  }, [repoId, loadRemotes]);

  const act = useCallback(async (title: string, run: () => Promise<unknown>, after: () => void = reloadAll) => {
    setBusy(true);
    try {
      await run();
      after();
      return true;
    } catch (e) {
      notifyError(title, e);
      return false;
    } finally {
      setBusy(false);
    }
  }, []);

  const local = useMemo(
    () => (branches?.local ?? []).filter((b) => matchesSearch(b.name, query)) as SidebarBranch[],
    [branches, query],
  );
  const remote = useMemo(
    () => (branches?.remote ?? []).filter((b) => matchesSearch(b.name, query)) as SidebarBranch[],
    [branches, query],
  );
  const shownStashes = useMemo(
    () => stashes.filter((s) => matchesSearch(s.message, query) || matchesSearch(s.branch_name ?? "", query)),
    [stashes, query],
  );

  if (!repoId) return <div className={styles.empty}>Open a repository to see its branches.</div>;
  if (!branches) return <div className={styles.empty}>Loading...</div>;

  const checkout = async (name: string) => {
    const ok = await act("Checkout", () => invokeCommand("checkout_branch", { repoId, branchName: name }));
    if (!ok || !gitConfig?.auto_pull_on_checkout) return;
    const target = await sidebarPullTarget(name, remotes, async (b) => {
      const up = await invokeCommand<{ remote_name?: string | null } | null>("get_branch_upstream", { repoId, branchName: b });
      return up?.remote_name ?? null;
    });
    if (!target) {
      setPicker({ branch: name, chosen: new Set(remotes.length === 1 ? [remotes[0].name] : []) });
      return;
    }
    try {
      await invokeCommand("pull_branch", { repoId, branchName: target.branch, remoteName: target.remote, profileId: profile?.id ?? null });
    } catch {
      // the checkout stands even when the pull does not
    }
    reloadAll();
  };

  const confirmRename = (name: string, text: string) => {
    setRenaming(null);
    const target = renameTarget(name, text);
    if (target) void act("Rename branch", () => invokeCommand("rename_branch", { repoId, oldName: name, newName: target }));
  };

  const row = (b: SidebarBranch, depth: number, inFolder: boolean) => {
    const display = inFolder ? lastPart(b.name) : b.is_remote ? withoutRemote(b.name) : b.name;
    const isHidden = hidden.has(b.name);
    const classes = [
      styles.row,
      b.is_head ? styles.current : "",
      selected === b.name ? styles.selected : "",
      isHidden ? styles.hiddenRow : "",
      over === b.name && dragging !== b.name ? styles.dropTarget : "",
    ].join(" ");
    return (
      <div
        key={b.name}
        className={classes}
        style={{ paddingLeft: depth * 16 + 10 }}
        data-testid="branch-row"
        data-branch={b.name}
        draggable={renaming?.name !== b.name}
        onClick={() => useAppStore.getState().setSelectedBranch(b.name)}
        onDoubleClick={() => !b.is_head && void checkout(b.name)}
        onContextMenu={(e) => {
          e.preventDefault();
          setMenu({ kind: "branch", branch: b, x: e.clientX, y: e.clientY });
        }}
        onDragStart={(e) => {
          e.dataTransfer.setData("text/plain", b.name);
          e.dataTransfer.effectAllowed = "move";
          setDragging(b.name);
        }}
        onDragOver={(e) => {
          if (!dragging || dragging === b.name) return;
          e.preventDefault();
          setOver(b.name);
        }}
        onDragLeave={() => setOver((o) => (o === b.name ? null : o))}
        onDrop={(e) => {
          e.preventDefault();
          const source = dragging;
          setOver(null);
          setDragging(null);
          if (source && source !== b.name) {
            const at = sidebarDropPosition({ x: e.clientX, y: e.clientY }, { width: window.innerWidth, height: window.innerHeight });
            setMenu({ kind: "drop", source, target: b.name, ...at });
          }
        }}
        onDragEnd={() => {
          setDragging(null);
          setOver(null);
        }}
      >
        {renaming?.name === b.name ? (
          <input
            className={`input ${styles.inlineInput}`}
            aria-label="New branch name"
            autoFocus
            value={renaming.text}
            onChange={(e) => setRenaming({ name: b.name, text: e.target.value })}
            onKeyDown={(e) => {
              if (e.key === "Enter") confirmRename(b.name, renaming.text);
              if (e.key === "Escape") {
                // the edit takes this Escape: the view around it stays open
                e.preventDefault();
                setRenaming(null);
              }
            }}
            onBlur={() => confirmRename(b.name, renaming.text)}
          />
        ) : (
          <span className={styles.name} title={b.name}>
            {display}
          </span>
        )}
        {!b.is_head && (
          <button
            className={styles.eye}
            aria-label={isHidden ? `Show ${b.name} in graph` : `Hide ${b.name} from graph`}
            onClick={(e) => {
              e.stopPropagation();
              useAppStore.getState().toggleBranchVisibility(b.name);
            }}
          >
            {isHidden ? "◌" : "●"}
          </button>
        )}
        {!b.is_remote && ciStatus[b.name] && <CiStateBadge state={ciStatus[b.name].state} size={12} />}
        {b.is_head && <span className={styles.badge}>current</span>}
        {b.ahead > 0 && <span className={styles.meta}>↑{b.ahead}</span>}
        {b.behind > 0 && <span className={styles.meta}>↓{b.behind}</span>}
      </div>
    );
  };

  const folderTree = (folders: BranchFolder[], depth: number, keyPrefix: string): React.ReactNode =>
    folders.map((f) => {
      const key = `${keyPrefix}-${f.path}`;
      const isOpen = openFolders.has(key) || query !== "";
      return (
        <div key={key}>
          <div
            className={`${styles.row} ${f.hasHead ? styles.current : ""}`}
            style={{ paddingLeft: depth * 16 + 10 }}
            data-testid="branch-folder"
            data-folder={f.path}
            onClick={() => {
              const next = new Set(openFolders);
              if (next.has(key)) next.delete(key);
              else next.add(key);
              setOpenFolders(next);
            }}
          >
            <span>{isOpen ? "▾" : "▸"}</span>
            <span className={styles.name}>{f.name}</span>
            <span className={styles.meta}>{folderCount(f)}</span>
          </div>
          {isOpen && (
            <>
              {f.branches.map((b) => row(b, depth + 1, true))}
              {folderTree(f.children, depth + 1, keyPrefix)}
            </>
          )}
        </div>
      );
    });

  const section = (id: string, title: string, count: number, body: React.ReactNode, extra?: React.ReactNode) => (
    <div data-testid={`section-${id}`}>
      <div className={styles.sectionHeader} onClick={() => setOpen({ ...open, [id]: !open[id] })}>
        <span>{open[id] ? "▾" : "▸"}</span>
        <span className={styles.grow}>
          {title} <span className={styles.count}>({count})</span>
        </span>
        {extra}
      </div>
      {open[id] && body}
    </div>
  );

  const localGroups = groupBranchesByFolder(local, selected);
  const byRemote = new Map<string, SidebarBranch[]>();
  for (const b of remote) {
    const r = b.name.split("/")[0];
    byRemote.set(r, [...(byRemote.get(r) ?? []), b]);
  }
  const remoteNames = [...byRemote.keys()].sort((a, b) => a.localeCompare(b));
  const remotesWithout = remotes.filter((r) => !byRemote.has(r.name));

  const submitRemote = async (f: RemoteForm) => {
    const name = f.name.trim();
    const url = f.url.trim();
    if (name === "") return setRemoteForm({ ...f, error: "Enter a remote name." });
    if (f.mode !== "rename" && url === "") return setRemoteForm({ ...f, error: "Enter the remote's URL." });
    const taken = remotes.some((r) => r.name === name && r.name !== f.remote?.name);
    if ((f.mode === "add" || f.mode === "rename") && taken) return setRemoteForm({ ...f, error: `A remote named "${name}" already exists.` });
    if (f.mode === "rename" && name === f.remote?.name) return setRemoteForm(null);
    const call =
      f.mode === "add"
        ? () => invokeCommand("add_remote", { repoId, name, url })
        : f.mode === "edit"
          ? () => invokeCommand("set_remote_url", { repoId, name: f.remote!.name, url })
          : () => invokeCommand("rename_remote", { repoId, oldName: f.remote!.name, newName: name });
    try {
      await call();
      setRemoteForm(null);
      await loadRemotes();
      reloadAll();
    } catch (e) {
      setRemoteForm({ ...f, error: commandErrorMessage(e) || String(e) });
    }
  };

  const stashChecked = async (s: StashInfo, title: string, run: () => Promise<unknown>) => {
    const fresh = await refsApi.getStashes(repoId).catch(() => null);
    if (!fresh || !sameStash(s, fresh)) {
      void useAppStore.getState().loadStashes();
      notifyError(title, STASH_MOVED_TEXT);
      return;
    }
    await act(title, run, () => {
      reloadAll();
      void useAppStore.getState().loadStashes();
    });
  };

  const stashSection = () =>
    section(
          "stashes",
          "Stashes",
          shownStashes.length,
          <>
            {shownStashes.map((s) =>
              stashRename?.stash.index === s.index ? (
                <div key={`${s.index}-${s.timestamp}`} className={styles.formRow}>
                  <input
                    className="input"
                    aria-label="New stash message"
                    autoFocus
                    value={stashRename.text}
                    onChange={(e) => setStashRename({ stash: s, text: e.target.value })}
                    onKeyDown={(e) => {
                      if (e.key === "Escape") {
                        // the edit takes this Escape: the view around it stays open
                        e.preventDefault();
                        setStashRename(null);
                      }
                      if (e.key === "Enter" && stashRename.text.trim() !== "") {
                        const text = stashRename.text.trim();
                        setStashRename(null);
                        void act("Rename stash", () => refsApi.renameStash(repoId, s.index, text), () => {
                          reloadAll();
                          void useAppStore.getState().loadStashes();
                        });
                      }
                    }}
                  />
                </div>
              ) : (
                <div
                  key={`${s.index}-${s.timestamp}`}
                  className={styles.row}
                  style={{ paddingLeft: 26 }}
                  data-testid="sidebar-stash"
                  onContextMenu={(e) => {
                    e.preventDefault();
                    setMenu({ kind: "stash", stash: s, x: e.clientX, y: e.clientY });
                  }}
                >
                  <span className={styles.name} title={s.message}>
                    {stashTitle(s.message)}
                  </span>
                  {s.branch_name && <span className={styles.meta}>{s.branch_name}</span>}
                  <span className={styles.meta}>{shortTime(s.timestamp)}</span>
                </div>
              ),
            )}
            {shownStashes.length === 0 && <div className={styles.empty}>{query ? "No search results" : "No stashes"}</div>}
          </>,
        );

  return (
    <div className={styles.sidebar} data-testid="branches-panel">
      <div className={styles.search}>
        <input className="input" placeholder="Search branches..." aria-label="Search branches" value={query} onChange={(e) => setQuery(e.target.value)} />
        {query !== "" && (
          <button className="btn btn-ghost" aria-label="Clear search" onClick={() => setQuery("")}>
            ×
          </button>
        )}
        <button
          className={`btn ${mode === "tree" ? "btn-secondary" : "btn-ghost"}`}
          aria-label="Tree view"
          aria-pressed={mode === "tree"}
          onClick={() => chooseMode("tree")}
        >
          ☰
        </button>
        <button
          className={`btn ${mode === "accordion" ? "btn-secondary" : "btn-ghost"}`}
          aria-label="Accordion view"
          aria-pressed={mode === "accordion"}
          onClick={() => chooseMode("accordion")}
        >
          ▤
        </button>
      </div>
      <div className={styles.scroll}>
        {section(
          "local",
          "Local",
          local.length,
          <>
            <div className={styles.bar}>
              {hidden.size > 0 && (
                <button className="btn btn-secondary" onClick={() => useAppStore.getState().showAllBranches()}>
                  Show all ({hidden.size})
                </button>
              )}
              <button className="btn btn-secondary" onClick={() => setNewBranch(newBranch === null ? "" : null)}>
                New branch
              </button>
            </div>
            {newBranch !== null && (
              <div className={styles.formRow}>
                <input
                  className="input"
                  aria-label="New branch"
                  autoFocus
                  value={newBranch}
                  onChange={(e) => setNewBranch(e.target.value)}
                  onKeyDown={(e) => {
                    if (e.key === "Enter" && newBranch.trim() !== "" && !busy)
                      void act("Create branch", () => invokeCommand("create_branch", { repoId, branchName: newBranch.trim() }), () => {
                        setNewBranch(null);
                        reloadAll();
                      });
                  }}
                />
                <button
                  className="btn btn-primary"
                  disabled={busy || newBranch.trim() === ""}
                  onClick={() =>
                    void act("Create branch", () => invokeCommand("create_branch", { repoId, branchName: newBranch.trim() }), () => {
                      setNewBranch(null);
                      reloadAll();
                    })
                  }
                >
                  Create
                </button>
              </div>
            )}
            {localGroups.ungrouped.map((b) => row(b, 0, false))}
            {folderTree(localGroups.folders, 0, "local")}
            {local.length === 0 && <div className={styles.empty}>{query ? "No search results" : "No local branches"}</div>}
          </>,
        )}
        {section(
          "remote",
          "Remote",
          remote.length,
          <>
            <div className={styles.bar}>
              <button className="btn btn-secondary" onClick={() => setRemoteForm({ mode: "add", remote: null, name: "", url: "", error: null })}>
                Add remote
              </button>
            </div>
            {remoteForm && (
              <div className={styles.formCol} data-testid="remote-form">
                <input
                  className="input"
                  aria-label="Remote name"
                  placeholder="Name"
                  disabled={remoteForm.mode === "edit"}
                  value={remoteForm.name}
                  onChange={(e) => setRemoteForm({ ...remoteForm, name: e.target.value, error: null })}
                />
                {remoteForm.mode !== "rename" && (
                  <input
                    className="input"
                    aria-label="Remote URL"
                    placeholder="URL"
                    value={remoteForm.url}
                    onChange={(e) => setRemoteForm({ ...remoteForm, url: e.target.value, error: null })}
                  />
                )}
                <AlertLine className={styles.error} text={remoteForm.error} />
                <div className={styles.bar} style={{ padding: 0 }}>
                  <button className="btn btn-primary" onClick={() => void submitRemote(remoteForm)}>
                    Save
                  </button>
                  <button className="btn btn-secondary" onClick={() => setRemoteForm(null)}>
                    Cancel
                  </button>
                </div>
              </div>
            )}
            {remoteNames.map((r) => {
              const key = `remote:${r}`;
              const isOpen = !openFolders.has(key);
              const info = remotes.find((x) => x.name === r);
              const groups = groupBranchesByFolder(byRemote.get(r) ?? [], selected);
              return (
                <div key={r} data-testid="remote-group" data-remote={r}>
                  <div
                    className={styles.row}
                    style={{ paddingLeft: 10 }}
                    title={info?.url ?? r}
                    onClick={() => {
                      const next = new Set(openFolders);
                      if (next.has(key)) next.delete(key);
                      else next.add(key);
                      setOpenFolders(next);
                    }}
                    onContextMenu={(e) => {
                      e.preventDefault();
                      if (info) setMenu({ kind: "remote", remote: info, x: e.clientX, y: e.clientY });
                    }}
                  >
                    <span>{isOpen ? "▾" : "▸"}</span>
                    <span className={styles.name}>{r}</span>
                    {badge(info)}
                    <span className={styles.meta}>{byRemote.get(r)?.length ?? 0}</span>
                  </div>
                  {isOpen && (
                    <>
                      {groups.ungrouped.map((b) => row(b, 1, false))}
                      {folderTree(groups.folders, 1, key)}
                    </>
                  )}
                </div>
              );
            })}
            {remotesWithout.map((r) => (
              <div
                key={r.name}
                className={styles.row}
                style={{ paddingLeft: 10 }}
                title={r.url}
                data-testid="remote-group"
                data-remote={r.name}
                onContextMenu={(e) => {
                  e.preventDefault();
                  setMenu({ kind: "remote", remote: r, x: e.clientX, y: e.clientY });
                }}
              >
                <span className={styles.name}>{r.name}</span>
                {badge(r)}
                <span className={styles.meta}>(no branches)</span>
              </div>
            ))}
            {remoteNames.length === 0 && remotesWithout.length === 0 && (
              <div className={styles.empty}>{query ? "No search results" : "No remotes"}</div>
            )}
          </>,
        )}
        {mode === "tree" && stashSection()}
        {mode === "tree" && <SnapshotsView collapsible />}
      </div>
      {mode === "accordion" && (
        <div className={styles.footer}>
          {stashSection()}
          <SnapshotsView collapsible />
        </div>
      )}
      {menu?.kind === "branch" && (
        <PopupMenu x={menu.x} y={menu.y} label="Branch" onClose={() => setMenu(null)}>
          <div className={styles.menuHeader}>{menu.branch.name}</div>
          {!menu.branch.is_head && <MenuItem onClick={() => (setMenu(null), void checkout(menu.branch.name))}>Checkout</MenuItem>}
          <MenuItem onClick={() => (setMenu(null), void copyText(menu.branch.name))}>Copy name</MenuItem>
          {!menu.branch.is_head && (
            <MenuItem onClick={() => (setMenu(null), useAppStore.getState().toggleBranchVisibility(menu.branch.name))}>
              {hidden.has(menu.branch.name) ? "Show in graph" : "Hide from graph"}
            </MenuItem>
          )}
          {!menu.branch.is_remote && !menu.branch.is_head && (
            <MenuItem onClick={() => (setMenu(null), setRenaming({ name: menu.branch.name, text: menu.branch.name }))}>Rename</MenuItem>
          )}
          {!menu.branch.is_head && (
            <MenuItem
              danger
              onClick={() => {
                const b = menu.branch;
                setMenu(null);
                setConfirm({
                  title: "Delete branch",
                  message: b.is_remote
                    ? `${remoteCopyNote(splitRemoteBranchName(b).remote)} Delete the remote-tracking branch "${b.name}"?`
                    : `Delete the branch "${b.name}"?`,
                  action: "Delete",
                  run: async () => {
                    await act("Delete branch", () => invokeCommand("delete_branch", { repoId, branchName: b.name, isRemote: b.is_remote }));
                  },
                });
              }}
            >
              Delete
            </MenuItem>
          )}
        </PopupMenu>
      )}
      {menu?.kind === "remote" && (
        <PopupMenu x={menu.x} y={menu.y} label="Remote" onClose={() => setMenu(null)}>
          <div className={styles.menuHeader}>{menu.remote.name}</div>
          <MenuItem onClick={() => (setMenu(null), setRemoteForm({ mode: "edit", remote: menu.remote, name: menu.remote.name, url: menu.remote.url, error: null }))}>
            Edit URL
          </MenuItem>
          <MenuItem onClick={() => (setMenu(null), setRemoteForm({ mode: "rename", remote: menu.remote, name: menu.remote.name, url: "", error: null }))}>
            Rename
          </MenuItem>
          <MenuItem onClick={() => (setMenu(null), void copyText(menu.remote.url))}>Copy URL</MenuItem>
          {convertRemoteUrl(menu.remote.url) && (
            <MenuItem
              onClick={() => {
                const r = menu.remote;
                setMenu(null);
                void act("Convert remote URL", () => invokeCommand("set_remote_url", { repoId, name: r.name, url: convertRemoteUrl(r.url) }), () => void loadRemotes());
              }}
            >
              {`Convert to ${urlKind(menu.remote.url) === "SSH" ? "HTTPS" : "SSH"}`}
            </MenuItem>
          )}
          {(integrations.length > 0 || detectServiceFromUrl(menu.remote.url) !== "unknown") && (
            <MenuItem onClick={() => setMenu({ ...menu, kind: "credentials" })}>{`Credentials…${menu.remote.integration_id ? " ✓" : ""}`}</MenuItem>
          )}
          <MenuItem
            danger
            onClick={() => {
              const r = menu.remote;
              setMenu(null);
              setConfirm({
                title: "Delete remote",
                message: `Delete the remote "${r.name}"?`,
                action: "Delete",
                run: async () => {
                  await act("Delete remote", () => invokeCommand("remove_remote", { repoId, name: r.name }), () => {
                    void loadRemotes();
                    reloadAll();
                  });
                },
              });
            }}
          >
            Delete
          </MenuItem>
        </PopupMenu>
      )}
      {menu?.kind === "credentials" && (
        <RemoteIntegrationPicker
          remote={menu.remote}
          integrations={integrations}
          x={menu.x}
          y={menu.y}
          onClose={() => setMenu(null)}
          onChoose={(id) => {
            const r = menu.remote;
            setMenu(null);
            void act(
              "Remote credentials",
              () =>
                id === null
                  ? invokeCommand("clear_remote_integration", { repoId, remoteName: r.name })
                  : invokeCommand("set_remote_integration", { repoId, remoteName: r.name, integrationId: id }),
              () => void loadRemotes(),
            );
          }}
        />
      )}
      {menu?.kind === "stash" && (
        <PopupMenu x={menu.x} y={menu.y} label="Stash" onClose={() => setMenu(null)}>
          <div className={styles.menuHeader} title={menu.stash.message}>
            {stashTitle(menu.stash.message).length > 25 ? `${stashTitle(menu.stash.message).slice(0, 25)}…` : stashTitle(menu.stash.message)}
          </div>
          <MenuItem onClick={() => (setMenu(null), void act("Apply stash", () => refsApi.applyStash(repoId, menu.stash.index)))}>Apply (keeps the stash)</MenuItem>
          <MenuItem onClick={() => (setMenu(null), void stashChecked(menu.stash, "Pop stash", () => refsApi.popStash(repoId, menu.stash.index)))}>
            Pop (applies and removes)
          </MenuItem>
          <MenuItem onClick={() => (setMenu(null), setStashRename({ stash: menu.stash, text: stashTitle(menu.stash.message) }))}>Rename</MenuItem>
          <MenuItem
            danger
            onClick={() => {
              const s = menu.stash;
              setMenu(null);
              setConfirm({
                title: "Drop stash",
                message: `Drop the stash "${stashTitle(s.message)}"?`,
                action: "Drop",
                run: () => stashChecked(s, "Drop stash", () => refsApi.dropStash(repoId, s.index)),
              });
            }}
          >
            Drop
          </MenuItem>
        </PopupMenu>
      )}
      {menu?.kind === "drop" && (
        <PopupMenu x={menu.x} y={menu.y} label="Branch drop" onClose={() => setMenu(null)}>
          <div className={styles.menuHeader}>{`${lastPart(menu.source)} → ${lastPart(menu.target)}`}</div>
          <MenuItem disabled={busy} onClick={() => (setMenu(null), void act("Merge", () => invokeCommand("merge_branch", { repoId, branchName: menu.source })))}>
            Merge into current
          </MenuItem>
          <MenuItem disabled={busy} onClick={() => (setMenu(null), void act("Rebase", () => invokeCommand("rebase_branch", { repoId, ontoBranch: menu.source })))}>
            Rebase current onto it
          </MenuItem>
        </PopupMenu>
      )}
      <ConfirmFor
        subject={confirm}
        ask={(c) => ({ title: c.title, message: c.message, confirmText: c.action })}
        danger
        onClose={() => setConfirm(null)}
        onConfirm={(c) => void c.run()}
      />
      {picker && (
        <div className="modal-overlay" onClick={() => setPicker(null)}>
          <LayerBox onEscape={() => setPicker(null)} className="modal" role="dialog" aria-label="Pull after checkout" onClick={(e) => e.stopPropagation()}>
            <div className="modal-header">
              <h3 className="modal-title">Pull after checkout</h3>
            </div>
            <div className="modal-body">
              <p>Pull {picker.branch} from:</p>
              {remotes.length === 0 && <p>There are no remotes configured in this repository.</p>}
              {remotes.map((r) => (
                <label key={r.name} className={styles.row}>
                  <input
                    type="checkbox"
                    checked={picker.chosen.has(r.name)}
                    onChange={() => {
                      const next = new Set(picker.chosen);
                      if (next.has(r.name)) next.delete(r.name);
                      else next.add(r.name);
                      setPicker({ ...picker, chosen: next });
                    }}
                  />
                  <span className={styles.name}>
                    {r.name} <span className={styles.meta}>{r.url}</span>
                  </span>
                </label>
              ))}
            </div>
            <div className="modal-footer">
              <button className="btn btn-secondary" onClick={() => setPicker(null)}>
                Cancel
              </button>
              <button
                className="btn btn-primary"
                disabled={picker.chosen.size === 0}
                onClick={async () => {
                  const p = picker;
                  setPicker(null);
                  for (const r of p.chosen) {
                    try {
                      await invokeCommand("pull_branch", { repoId, branchName: p.branch, remoteName: r, profileId: profile?.id ?? null });
                    } catch (e) {
                      notifyError("Pull", e);
                    }
                  }
                  reloadAll();
                }}
              >
                Pull ({picker.chosen.size})
              </button>
            </div>
          </LayerBox>
        </div>
      )}
    </div>
  );
}
