// The user's own git command lines: listing, creating, editing, deleting and running them.
import { useMemo } from "react";
import { useCommandRunner } from "./convention";

export interface CustomAction {
  id: string;
  repo_id: string | null;
  name: string;
  command: string;
  description: string;
  show_output: boolean;
  confirm_before_run: boolean;
  sort_order: number;
  created_at: number;
}

export interface CommandOutput {
  success: boolean;
  stdout: string;
  stderr: string;
}

export interface ActionFields {
  name: string;
  command: string;
  description: string;
  showOutput: boolean;
  confirmBeforeRun: boolean;
}

export function useCustomActions() {
  const r = useCommandRunner();
  const actions = useMemo(
    () => ({
      getCustomActions: (repoId: string | null) =>
        r.run<CustomAction[]>("get_custom_actions", { repoId }, { tracked: true, neutral: [] }),
      createCustomAction: (repoId: string | null, f: ActionFields) =>
        r.run<CustomAction | null>("create_custom_action", { repoId, ...f }, { tracked: true, neutral: null }),
      updateCustomAction: (id: string, f: ActionFields) =>
        r.run<boolean>("update_custom_action", { id, ...f }, { tracked: true, neutral: false }),
      deleteCustomAction: (id: string) => r.run<boolean>("delete_custom_action", { id }, { tracked: true, neutral: false }),
      runCustomAction: (repoId: string, actionId: string, variableValues: Record<string, string>) =>
        r.run<CommandOutput | null>("run_custom_action", { repoId, actionId, variableValues }, { tracked: true, neutral: null }),
    }),
    [r.run],
  );
  return { loading: r.loading, error: r.error, ...actions };
}
