// The assistant's commands for the page: every action resolves to its value, or to null with the
// error text in `error` (silent reads stay quiet).
import { useMemo } from "react";
import { commandErrorMessage, invokeCommand } from "../../core/client";
import { useCommandRunner } from "../../core/hooks/convention";
import type { AiSettings, AiSettingsInput, DecomposeGroup, DecomposeResult, PrScanResult, SquashPlan } from "./types";

// Whether the features can be offered: a provider that needs a key must have one stored.
export function aiUsable(s: AiSettings | null): boolean {
  if (!s) return false;
  return s.provider === "ollama" || s.provider === "openai_compatible" || s.api_key_stored;
}

export interface TestResult {
  success: boolean;
  message: string;
}

export function useAi() {
  const r = useCommandRunner();
  const actions = useMemo(
    () => ({
      getSettings: () => r.run<AiSettings | null>("get_ai_settings", {}, { silent: true, neutral: null }),
      saveSettings: (input: AiSettingsInput) =>
        r.run<boolean>("save_ai_settings", { input }, { tracked: true, neutral: false, map: () => true }),
      // The sentence either way: the success text, or the error text of the test.
      testConnection: async (input: Omit<AiSettingsInput, "max_diff_length" | "language">): Promise<TestResult> => {
        try {
          return { success: true, message: await invokeCommand<string>("test_ai_connection", { input }) };
        } catch (e) {
          return { success: false, message: commandErrorMessage(e) };
        }
      },
      generateCommitMessage: (repoId: string) => r.run<string | null>("generate_commit_message", { repoId }, { tracked: true, neutral: null }),
      explainCommit: (repoId: string, commitOid: string) =>
        r.run<string | null>("explain_commit", { repoId, commitOid }, { tracked: true, neutral: null }),
      decomposeChanges: (repoId: string) =>
        r.run<DecomposeResult | null>("decompose_changes", { repoId }, { tracked: true, neutral: null }),
      executeDecomposedCommits: (repoId: string, groups: DecomposeGroup[]) =>
        r.run<string[] | null>(
          "execute_decomposed_commits",
          {
            repoId,
            groups: groups.map((g) => (g.description.trim() ? g : { message: g.message, files: g.files })),
          },
          { tracked: true, neutral: null },
        ),
      generatePrDescription: (repoId: string, baseBranch: string, headBranch: string) =>
        r.run<string | null>("generate_pr_description", { repoId, baseBranch, headBranch }, { tracked: true, neutral: null }),
      generateBranchStoryline: (repoId: string, branchName: string, baseBranch: string) =>
        r.run<string | null>("generate_branch_storyline", { repoId, branchName, baseBranch }, { tracked: true, neutral: null }),
      suggestSquashPlan: (repoId: string, branchName: string) =>
        r.run<SquashPlan | null>("suggest_squash_plan", { repoId, branchName }, { tracked: true, neutral: null }),
      suggestConflictResolution: (filePath: string, oursContent: string, theirsContent: string) =>
        r.run<string | null>("suggest_conflict_resolution", { filePath, oursContent, theirsContent }, { tracked: true, neutral: null }),
      scanPrIssues: (repoId: string, sourceBranch: string, targetBranch: string) =>
        r.run<PrScanResult | null>("scan_pr_issues", { repoId, sourceBranch, targetBranch }, { tracked: true, neutral: null }),
    }),
    [r.run],
  );
  return { loading: r.loading, error: r.error, setError: r.setError, ...actions };
}
