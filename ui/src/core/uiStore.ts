// Layout and view state that is not tied to a repository.
import { create } from "zustand";
import { readKey, writeKey } from "./storage";

export type MainView = "dashboard" | "repo";
export const DEFAULT_VIEW: MainView = "repo";
export const SETTINGS_TOOL = "settings";
export const DEFAULT_SETTINGS_PAGE = "main";
export const THEME_KEY = "sarovel_theme";
export const DEFAULT_THEME = "dark";

export interface UndoToast {
  id: string;
  [field: string]: unknown;
}

export interface UiState {
  activeView: MainView;
  sidebarCollapsed: boolean;
  bottomPanelOpen: boolean;
  bottomPanelTab: string;
  activeRailTool: string | null;
  settingsSubView: string;
  // the page the settings opened straight onto from outside them (a shortcut, the palette), or
  // null once the user moved within them: Escape there closes the settings, as there is no page
  // of theirs to go back to
  settingsOpenedOn: string | null;
  stagingFileDiff: unknown;
  stagingDiffContext: unknown;
  conflictFile: unknown;
  // `moreCommits`: the history goes on beyond the loaded rows, so the count is a lower bound
  commitStats: { totalCommits: number; moreCommits?: boolean; [k: string]: unknown } | null;
  pendingGitAction: string | null;
  themeId: string;
  repoStatsOpen: boolean;
  fileOwnershipOpen: boolean;
  undoToasts: UndoToast[];

  setActiveView(view: MainView): void;
  setSidebarCollapsed(flag: boolean): void;
  toggleSidebar(): void;
  setBottomPanelOpen(flag: boolean): void;
  toggleBottomPanel(): void;
  setBottomPanelTab(tab: string): void;
  setActiveRailTool(tool: string | null): void;
  toggleRailTool(tool: string): void;
  openSettingsSubView(page: string): void;
  setStagingFileDiff(diff: unknown, context?: unknown): void;
  clearStagingDiff(): void;
  setConflictFile(file: unknown): void;
  setCommitStats(stats: UiState["commitStats"]): void;
  setPendingGitAction(action: string | null): void;
  setTheme(id: string): void;
  toggleRepoStats(): void;
  toggleFileOwnership(): void;
  setRepoStatsOpen(flag: boolean): void;
  setFileOwnershipOpen(flag: boolean): void;
  addUndoToast(toast: Omit<UndoToast, "id">): string;
  dismissUndoToast(id: string): void;
}

export const useUiStore = create<UiState>()((set, get) => ({
  activeView: DEFAULT_VIEW,
  sidebarCollapsed: false,
  bottomPanelOpen: false,
  bottomPanelTab: "console",
  activeRailTool: null,
  settingsSubView: DEFAULT_SETTINGS_PAGE,
  settingsOpenedOn: null,
  stagingFileDiff: null,
  stagingDiffContext: null,
  conflictFile: null,
  commitStats: null,
  pendingGitAction: null,
  themeId: readKey(THEME_KEY) ?? DEFAULT_THEME,
  repoStatsOpen: false,
  fileOwnershipOpen: false,
  undoToasts: [],

  setActiveView: (activeView) => set({ activeView }),
  setSidebarCollapsed: (sidebarCollapsed) => set({ sidebarCollapsed }),
  toggleSidebar: () => set({ sidebarCollapsed: !get().sidebarCollapsed }),
  setBottomPanelOpen: (bottomPanelOpen) => set({ bottomPanelOpen }),
  toggleBottomPanel: () => set({ bottomPanelOpen: !get().bottomPanelOpen }),
  setBottomPanelTab: (bottomPanelTab) => set({ bottomPanelTab, bottomPanelOpen: true }),
  // choosing a tool unfolds the side bar that shows it
  setActiveRailTool: (activeRailTool) => set(activeRailTool === null ? { activeRailTool } : { activeRailTool, sidebarCollapsed: false }),
  toggleRailTool(tool) {
    const open = get().activeRailTool;
    if (open === tool) {
      // the folded side bar's own button unfolds it rather than closing a tool nobody sees
      set(get().sidebarCollapsed ? { sidebarCollapsed: false } : { activeRailTool: null });
      return;
    }
    if (tool === SETTINGS_TOOL) set({ activeRailTool: tool, settingsSubView: DEFAULT_SETTINGS_PAGE, settingsOpenedOn: null, sidebarCollapsed: false });
    else set({ activeRailTool: tool, sidebarCollapsed: false });
  },
  openSettingsSubView: (page) =>
    set({ activeRailTool: SETTINGS_TOOL, settingsSubView: page, settingsOpenedOn: get().activeRailTool === SETTINGS_TOOL ? null : page }),
  setStagingFileDiff: (diff, context = null) => set({ stagingFileDiff: diff, stagingDiffContext: context }),
  clearStagingDiff: () => set({ stagingFileDiff: null, stagingDiffContext: null }),
  setConflictFile: (conflictFile) => set({ conflictFile }),
  setCommitStats: (commitStats) => set({ commitStats }),
  setPendingGitAction: (pendingGitAction) => set({ pendingGitAction }),
  setTheme(id) {
    writeKey(THEME_KEY, id);
    set({ themeId: id });
  },
  toggleRepoStats: () => set({ repoStatsOpen: !get().repoStatsOpen, fileOwnershipOpen: false }),
  toggleFileOwnership: () => set({ fileOwnershipOpen: !get().fileOwnershipOpen, repoStatsOpen: false }),
  setRepoStatsOpen: (flag) => set(flag ? { repoStatsOpen: true, fileOwnershipOpen: false } : { repoStatsOpen: false }),
  setFileOwnershipOpen: (flag) =>
    set(flag ? { fileOwnershipOpen: true, repoStatsOpen: false } : { fileOwnershipOpen: false }),
  addUndoToast(toast) {
    const id = `undo-${Date.now()}-${Math.random().toString(36).slice(2, 6).padEnd(4, "0")}`;
    set({ undoToasts: [...get().undoToasts, { ...toast, id }] });
    return id;
  },
  dismissUndoToast: (id) => set({ undoToasts: get().undoToasts.filter((t) => t.id !== id) }),
}));
