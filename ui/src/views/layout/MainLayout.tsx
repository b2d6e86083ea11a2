import { DropZone } from "./DropZone";
import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { useAppStore } from "../../core/appStore";
import { commandErrorMessage, invokeCommand } from "../../core/client";
import { refsApi } from "../../features/refs/api";
import { useGitOperations } from "../../core/hooks/useGitOperations";
import { effectiveShortcuts, readOverrides, useShortcutListener, type ShortcutDefinition } from "../../core/shortcuts";
import { DEFAULT_SETTINGS_PAGE, SETTINGS_TOOL, useUiStore } from "../../core/uiStore";
import { RepoStatusBar } from "../rail/RepoStatusBar";
import { ToolRail } from "../rail/ToolRail";
import { toolTitle } from "../rail/tools";
import { TOOL_VIEWS } from "../rail/toolViews";
import { SettingsPanel } from "../settings/SettingsPanel";
import { isSettingsTab } from "../settings/settingsTabs";
import { Icon } from "../shared/icons";
import { RepoFullPanel } from "./RepoFullPanel";
import { BranchCompareDialog } from "../../features/compare/BranchCompareDialog";
import { RepoTabs } from "../tabs/RepoTabs";
import { InitRepoDialog } from "../tabs/InitRepoDialog";
import { useOpenFolder } from "../tabs/useOpenFolder";
import { HistoryView } from "../../features/history/HistoryView";
import { RepositoryOverview } from "../../features/dashboard/RepositoryOverview";
import { StagingDiffHost } from "../../features/staging/StagingDiffHost";
import { ConflictEditorHost } from "../../features/conflicts/ConflictEditorHost";
import { CloneDialog } from "../../features/clone/CloneDialog";
import { BottomPanel } from "../../features/bottom/BottomPanel";
import { useCloneDialog } from "../../features/clone/cloneModel";
import { Header } from "./Header";
import { OperationOverlay } from "./OperationOverlay";
import { PathPromptHost } from "./PathPromptHost";
import { ProfilesDialog } from "./ProfilesDialog";
import { Toasts } from "./Toasts";
import { UndoToasts } from "../../features/undo/UndoToasts";
import styles from "./MainLayout.module.css";
import panel from "./ToolPanel.module.css";

// the cross-repository search is an overlay of its own, not a tool panel
const SEARCH_TOOL = "search";

const PANEL_MIN = 220;
const PANEL_MAX = 500;
const RAIL_WIDTH = 48;

async function confirmNative(message: string, title: string): Promise<boolean> {
  try {
    return !!(await invokeCommand<boolean>("plugin:dialog|confirm", { message, title, kind: "warning" }));
  } catch {
    return window.confirm(message);
  }
}

function ToolPanel({ tool, onClose, children }: { tool: string; onClose: () => void; children: ReactNode }) {
  const [width, setWidth] = useState(360);
  const [resizing, setResizing] = useState(false);
  useEffect(() => {
    if (!resizing) return;
    const move = (e: MouseEvent) => setWidth(Math.min(PANEL_MAX, Math.max(PANEL_MIN, e.clientX - RAIL_WIDTH)));
    const up = () => setResizing(false);
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
    return () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
    };
  }, [resizing]);
  return (
    <aside className={`${panel.panel} ${resizing ? panel.resizing : ""}`} style={{ width }} aria-label={toolTitle(tool)}>
      <div className={panel.header}>
        <span className={panel.headerTitle}>{toolTitle(tool)}</span>
        <div className={panel.headerActions}>
          <button className={panel.closeBtn} aria-label="Close panel" onClick={onClose}>
            <Icon name="close" size={10} />
          </button>
        </div>
      </div>
      <div className={panel.body}>{children}</div>
      <div className={panel.resizeHandle} onMouseDown={(e) => (e.preventDefault(), setResizing(true))} />
    </aside>
  );
}

export function MainLayout() {
  const currentRepo = useAppStore((s) => s.currentRepo);
  const currentProfile = useAppStore((s) => s.currentProfile);
  const ui = useUiStore();
  const [profilesOpen, setProfilesOpen] = useState(false);
  const [shortcutRevision, setShortcutRevision] = useState(0);
  const ops = useGitOperations();
  const welcome = useOpenFolder();
  const opsRef = useRef(ops);
  opsRef.current = ops;

  const cloneOpen = useCloneDialog((s) => s.open);
  const [compareOpen, setCompareOpen] = useState(false);
  const closeDialogs = useCallback(() => {
    setProfilesOpen(false);
    setCompareOpen(false);
    useCloneDialog.getState().setOpen(false);
  }, []);
  const dialogOpen = profilesOpen || cloneOpen || compareOpen;
  const settingsSubPage = ui.activeRailTool === SETTINGS_TOOL && ui.settingsSubView !== DEFAULT_SETTINGS_PAGE;

  const definitions = useMemo<ShortcutDefinition[]>(() => {
    const app = () => useAppStore.getState();
    const uiState = () => useUiStore.getState();
    const goTo = (n: number): ShortcutDefinition => ({
      id: `go-to-repo-${n}`,
      defaultBinding: { key: String(n), ctrl: true },
      description: `Go to repository ${n}`,
      category: "Navigation",
      action: () => {
        const repo = app().repositories[n - 1];
        if (repo) app().setCurrentRepo(repo);
      },
    });
    return [
      {
        id: "show-shortcuts",
        defaultBinding: { key: "?", shift: true },
        description: "Show keyboard shortcuts",
        category: "General",
        action: () => uiState().openSettingsSubView("shortcuts"),
      },
      {
        id: "close",
        defaultBinding: { key: "Escape" },
        description: "Close dialogs and panels",
        category: "General",
        action: () => {
          closeDialogs();
          uiState().setActiveRailTool(null);
        },
      },
      // listed so that the key shows and no other shortcut takes it; the palette handles the key itself
      { id: "command-palette", defaultBinding: { key: "k", ctrl: true }, description: "Command palette", category: "General", action: () => {} },
      {
        id: "toggle-sidebar",
        defaultBinding: { key: "b", ctrl: true },
        description: "Toggle sidebar",
        category: "General",
        action: () => {
          // with no tool open the side bar to show is the branch list
          if (uiState().activeRailTool === null) uiState().setActiveRailTool("branches");
          else uiState().toggleSidebar();
        },
      },
      {
        id: "toggle-bottom-panel",
        defaultBinding: { key: "l", ctrl: true },
        description: "Toggle bottom panel",
        category: "General",
        action: () => uiState().toggleBottomPanel(),
      },
      goTo(1),
      goTo(2),
      goTo(3),
      goTo(4),
      goTo(5),
      {
        id: "profiles",
        defaultBinding: { key: "p", ctrl: true },
        description: "Profiles",
        category: "Navigation",
        action: () => {
          closeDialogs();
          setProfilesOpen(true);
        },
      },
      {
        id: "clone",
        defaultBinding: { key: "n", ctrl: true },
        description: "Clone repository",
        category: "Navigation",
        action: () => {
          closeDialogs();
          useCloneDialog.getState().setOpen(true);
        },
      },
      {
        id: "open-settings",
        defaultBinding: { key: ",", ctrl: true },
        description: "Open settings",
        category: "Navigation",
        action: () => {
          closeDialogs();
          uiState().openSettingsSubView(DEFAULT_SETTINGS_PAGE);
        },
      },
      {
        id: "manage-remotes",
        defaultBinding: { key: "r", ctrl: true },
        description: "Manage remotes",
        category: "Navigation",
        action: () => {
          if (!app().currentRepo) return;
          closeDialogs();
          uiState().openSettingsSubView("remotes");
        },
      },
      ...(["fetch", "pull", "push"] as const).map(
        (action): ShortcutDefinition => ({
          id: action,
          defaultBinding: { key: action === "fetch" ? "f" : action === "pull" ? "p" : "u", ctrl: true, shift: true },
          description: action === "fetch" ? "Fetch" : action === "pull" ? "Pull" : "Push",
          category: "Git",
          action: () => {
            if (app().currentRepo) uiState().setPendingGitAction(action);
          },
        }),
      ),
      {
        id: "compare-branches",
        defaultBinding: { key: "d", ctrl: true, shift: true },
        description: "Compare branches",
        category: "Git",
        action: () => {
          if (!app().currentRepo) return;
          closeDialogs();
          setCompareOpen(true);
        },
      },
      {
        id: "stash",
        defaultBinding: { key: "s", ctrl: true, shift: true },
        description: "Stash changes",
        category: "Git",
        action: async () => {
          const repo = app().currentRepo;
          if (!repo) return;
          try {
            if (await refsApi.createStash(repo.id, null)) {
              void app().loadCommitGraph();
              void app().loadRepoStatus();
            }
          } catch (e) {
            app().setError(commandErrorMessage(e));
          }
        },
      },
      {
        id: "stage-all",
        defaultBinding: null,
        description: "Stage all changes",
        category: "Git",
        action: async () => {
          const repo = app().currentRepo;
          if (!repo) return;
          if (await opsRef.current.stageAll(repo.id)) void app().loadRepoStatus();
        },
      },
      {
        id: "discard-all",
        defaultBinding: null,
        description: "Discard all changes",
        category: "Git",
        action: async () => {
          const repo = app().currentRepo;
          if (!repo) return;
          if (!(await confirmNative(`Discard all uncommitted changes in ${repo.name}? This cannot be undone.`, "Discard all changes"))) return;
          if (await opsRef.current.discardAllChanges(repo.id)) {
            void app().loadRepoStatus();
            void app().loadCommitGraph();
          }
        },
      },
    ];
  }, [closeDialogs]);

  // eslint-disable-next-line react-hooks/exhaustive-deps
  const shortcuts = useMemo(() => effectiveShortcuts(definitions, readOverrides()), [definitions, shortcutRevision]);
  useShortcutListener(shortcuts, !dialogOpen && !settingsSubPage);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      // an inline edit that cancelled itself on this Escape keeps the tool open
      if (e.key !== "Escape" || e.defaultPrevented) return;
      const u = useUiStore.getState();
      const subPage = u.activeRailTool === SETTINGS_TOOL && u.settingsSubView !== DEFAULT_SETTINGS_PAGE;
      if (subPage && !dialogOpen && isSettingsTab(u.settingsSubView) && u.settingsOpenedOn === u.settingsSubView) {
        // settings opened straight onto a tab (Shift+? onto the shortcuts): the user never saw
        // their main page, so Escape closes them
        e.preventDefault();
        u.setActiveRailTool(null);
      } else if (dialogOpen || subPage) {
        e.preventDefault();
        closeDialogs();
        if (subPage) u.openSettingsSubView(DEFAULT_SETTINGS_PAGE);
      } else if (u.activeRailTool) {
        e.preventDefault();
        u.setActiveRailTool(null);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [dialogOpen, closeDialogs]);

  const tool = ui.activeRailTool;
  const ToolView = tool !== null && currentRepo ? TOOL_VIEWS.get(tool) : undefined;

  const main = ui.activeView === "dashboard" ? (
    <RepositoryOverview />
  ) : (
    <>
      <RepoTabs />
      <div className={styles.content}>
        {currentRepo && ui.conflictFile ? (
          <ConflictEditorHost key={`conflict-${currentRepo.id}`} />
        ) : currentRepo && (ui.repoStatsOpen || ui.fileOwnershipOpen) ? (
          <RepoFullPanel repoId={currentRepo.id} />
        ) : currentRepo ? (
          <div className={styles.repoView} data-repo-view={currentRepo.id}>
            <HistoryView key={currentRepo.id} />
            <StagingDiffHost key={`diff-${currentRepo.id}`} />
          </div>
        ) : (
          <div className={styles.welcome}>
            <div className={styles.welcomeContent}>
              <Icon name="repo" size={64} />
              <h2>{currentProfile ? "No repository open" : "Welcome to Sarovel"}</h2>
              <p>
                {currentProfile
                  ? "Clone a repository, open one from disk, or pick a folder to initialize a new one."
                  : "Create a profile with your Git identity to start working with repositories."}
              </p>
              <div className={styles.welcomeActions}>
                {currentProfile ? (
                  <>
                    <button className="btn btn-primary" onClick={() => useCloneDialog.getState().setOpen(true)}>
                      <Icon name="plus" size={14} /> Clone repository
                    </button>
                    <button className="btn btn-secondary" onClick={() => void welcome.openFolder()}>
                      <Icon name="folder" size={14} /> Open local folder
                    </button>
                  </>
                ) : (
                  <button className="btn btn-primary" onClick={() => setProfilesOpen(true)}>
                    Create profile
                  </button>
                )}
              </div>
            </div>
          </div>
        )}
      </div>
    </>
  );

  return (
    <div className={styles.layout}>
      <Header
        onOpenProfiles={() => setProfilesOpen(true)}
        onCompareBranches={() => {
          if (!useAppStore.getState().currentRepo) return;
          closeDialogs();
          setCompareOpen(true);
        }}
      />
      <div className={styles.shell}>
        <ToolRail />
        {tool !== null && tool !== SEARCH_TOOL && ToolView && !ui.sidebarCollapsed && (
          <ToolPanel tool={tool} onClose={() => ui.setActiveRailTool(null)}>
            <ToolView />
          </ToolPanel>
        )}
        {tool === SEARCH_TOOL && ToolView && <ToolView />}
        {tool === SETTINGS_TOOL ? (
          <SettingsPanel definitions={definitions} onShortcutsChanged={() => setShortcutRevision((n) => n + 1)} />
        ) : (
          <div className={styles.center}>
            <main className={styles.main}>{main}</main>
            <BottomPanel />
          </div>
        )}
      </div>
      <RepoStatusBar />
      {profilesOpen && <ProfilesDialog onClose={() => setProfilesOpen(false)} />}
      {cloneOpen && <CloneDialog onClose={() => useCloneDialog.getState().setOpen(false)} />}
      {compareOpen && currentRepo && <BranchCompareDialog onClose={() => setCompareOpen(false)} />}
      {welcome.initPath && (
        <InitRepoDialog path={welcome.initPath} loading={welcome.ops.loading} onCancel={() => welcome.setInitPath(null)} onConfirm={welcome.initialise} />
      )}
      <OperationOverlay />
      {currentProfile && <DropZone />}
      <PathPromptHost />
      <Toasts />
      <UndoToasts />
    </div>
  );
}
