// The Jira issues of the current profile, the open issue and its transitions.
import { create } from "zustand";
import { commandErrorMessage } from "../../core/client";
import { useNotificationStore } from "../../core/notifications";
import { jiraApi, type JiraApi } from "./jiraApi";
import { isNotConfigured } from "./jiraNames";
import type { JiraIssue, JiraTransition } from "./types";

export interface JiraState {
  issues: JiraIssue[];
  currentIssue: JiraIssue | null;
  transitions: JiraTransition[];
  loading: boolean;
  error: string | null;
  isConfigured: boolean;
  loadIssues(profileId: string, jql?: string | null): Promise<void>;
  loadIssue(profileId: string, key: string): Promise<void>;
  loadTransitions(profileId: string, key: string): Promise<void>;
  transitionIssue(profileId: string, key: string, transitionId: string): Promise<boolean>;
  setCurrentIssue(issue: JiraIssue | null): void;
  clearIssues(): void;
}

const INITIAL = {
  issues: [] as JiraIssue[],
  currentIssue: null as JiraIssue | null,
  transitions: [] as JiraTransition[],
  loading: false,
  error: null as string | null,
  isConfigured: false,
};

const notifyError = (message: string) => useNotificationStore.getState().addNotification({ type: "error", title: "Jira", message });

export function createJiraStore(api: JiraApi = jiraApi) {
  return create<JiraState>()((set, get) => {
    // Answers for an older request are dropped, so a slow reply cannot overwrite a newer list.
    let listGeneration = 0;
    return {
      ...INITIAL,
      async loadIssues(profileId, jql = null) {
        const generation = ++listGeneration;
        set({ loading: true, error: null });
        try {
          const issues = await api.listIssues(profileId, jql ?? null);
          if (generation !== listGeneration) return;
          set({ issues, loading: false, isConfigured: true });
        } catch (e) {
          if (generation !== listGeneration) return;
          const message = commandErrorMessage(e);
          if (isNotConfigured(message)) {
            set({ loading: false, isConfigured: false, issues: [], error: null });
            return;
          }
          set({ loading: false, error: message, isConfigured: true });
          notifyError(message);
        }
      },
      async loadIssue(profileId, key) {
        set({ loading: true, error: null });
        try {
          const issue = await api.getIssue(profileId, key);
          set({ currentIssue: issue, loading: false });
        } catch (e) {
          const message = commandErrorMessage(e);
          set({ loading: false, error: message });
          notifyError(message);
        }
      },
      async loadTransitions(profileId, key) {
        try {
          const transitions = await api.getTransitions(profileId, key);
          if (get().currentIssue?.key === key) set({ transitions });
        } catch (e) {
          console.warn("Could not load Jira transitions:", e);
          set({ transitions: [] });
        }
      },
      async transitionIssue(profileId, key, transitionId) {
        set({ loading: true, error: null });
        try {
          await api.transitionIssue(profileId, key, transitionId);
          const fresh = await api.getIssue(profileId, key);
          set((s) => ({
            loading: false,
            currentIssue: s.currentIssue?.key === key ? fresh : s.currentIssue,
            issues: s.issues.map((i) => (i.key === key ? fresh : i)),
          }));
          useNotificationStore
            .getState()
            .addNotification({ type: "success", title: "Jira", message: `${key} moved to ${fresh.status}` });
          return true;
        } catch (e) {
          const message = commandErrorMessage(e);
          set({ loading: false, error: message });
          notifyError(message);
          return false;
        }
      },
      setCurrentIssue(issue) {
        set({ currentIssue: issue, transitions: [] });
      },
      clearIssues() {
        listGeneration += 1;
        set({ ...INITIAL });
      },
    };
  });
}

export const useJiraStore = createJiraStore();
