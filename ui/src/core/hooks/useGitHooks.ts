// The hook scripts of a repository. The three writes report their failure and throw it again, so
// the view keeps what it shows when a write did not happen.
import { useMemo, useState } from "react";
import { handleCommandError, invokeCommand } from "../client";
import { useCommandRunner } from "./convention";

export interface GitHook {
  name: string;
  enabled: boolean;
  content: string;
  file_path: string;
  is_framework_managed: boolean;
}

export interface HookFrameworkInfo {
  kind: "Husky" | "Lefthook" | "PreCommit";
  config_path: string;
}

export interface HooksStatus {
  hooks: GitHook[];
  framework: HookFrameworkInfo | null;
  hooks_dir: string;
}

export interface HookTemplate {
  hook_type: string;
  name: string;
  description: string;
  content: string;
}

export function useGitHooks() {
  const r = useCommandRunner();
  const [hooksStatus, setHooksStatus] = useState<HooksStatus | null>(null);
  const [templates, setTemplates] = useState<HookTemplate[]>([]);
  const actions = useMemo(() => {
    const write = async (command: string, args: Record<string, unknown>) => {
      r.setError(null);
      try {
        await invokeCommand(command, args);
      } catch (e) {
        handleCommandError(e, r.setError);
        throw e;
      }
    };
    return {
      loadHooksStatus: async (repoId: string) => {
        const s = await r.run<HooksStatus | null>("get_hooks_status", { repoId }, { tracked: true, neutral: null });
        if (s) setHooksStatus(s);
      },
      toggleHook: (repoId: string, hookName: string, enabled: boolean) =>
        write("toggle_hook", { repoId, hookName, enabled }),
      getHookContent: (repoId: string, hookName: string) =>
        r.run<string>("get_hook_content", { repoId, hookName }, { neutral: "" }),
      saveHook: (repoId: string, hookName: string, content: string) =>
        write("save_hook", { repoId, hookName, content }),
      deleteHook: (repoId: string, hookName: string) => write("delete_hook", { repoId, hookName }),
      loadTemplates: async () => {
        const t = await r.run<HookTemplate[] | null>("get_hook_templates", {}, { neutral: null });
        if (t) setTemplates(t);
      },
    };
  }, [r.run, r.setError]);
  return { hooksStatus, templates, loading: r.loading, error: r.error, ...actions };
}
