// The working-tree actions: staging and discarding files, hunks and lines, commits, the diffs of
// the working tree and the head commit; plus the operation actions that the staging panel and
// the diff viewer run (aborting a merge, conflicts and rerere, inline edits, the external tool).
// Commit and amend reject with the back end's text, because the commit form reads it (a signed
// commit may ask for a passphrase); every other action follows the hook convention.
import { useMemo } from "react";
import { invokeCommand } from "../client";
import { useCommandRunner } from "./convention";

export interface LinePick {
  side: "old" | "new";
  line: number;
}

const done = () => true;

export function useWorkingTree() {
  const r = useCommandRunner();
  const actions = useMemo(() => {
    const tracked = (command: string, args: Record<string, unknown>) =>
      r.run<boolean>(command, args, { tracked: true, neutral: false, map: done });
    return {
      stageFiles: (repoId: string, paths: string[]) => tracked("stage_files", { repoId, paths }),
      unstageFiles: (repoId: string, paths: string[]) => tracked("unstage_files", { repoId, paths }),
      stageAll: (repoId: string) => tracked("stage_all", { repoId }),
      unstageAll: (repoId: string) => tracked("unstage_all", { repoId }),
      discardChanges: (repoId: string, paths: string[]) => tracked("discard_changes", { repoId, paths }),
      discardAllChanges: (repoId: string) => tracked("discard_all_changes", { repoId }),
      deleteFiles: (repoId: string, paths: string[]) => tracked("delete_files", { repoId, paths }),
      stageHunk: (repoId: string, filePath: string, hunkIndex: number) =>
        tracked("stage_hunk", { repoId, filePath, hunkIndex }),
      unstageHunk: (repoId: string, filePath: string, hunkIndex: number) =>
        tracked("unstage_hunk", { repoId, filePath, hunkIndex }),
      discardHunk: (repoId: string, filePath: string, hunkIndex: number) =>
        tracked("discard_hunk", { repoId, filePath, hunkIndex }),
      // staged: the picks name lines of the index side, which go back out of the index
      stageLines: (repoId: string, filePath: string, lineNumbers: LinePick[], staged: boolean) =>
        tracked("stage_lines", { repoId, filePath, lineNumbers, staged }),
      discardLines: (repoId: string, filePath: string, lineNumbers: LinePick[]) =>
        tracked("discard_lines", { repoId, filePath, lineNumbers }),
      getWorkingFileDiff: <T = unknown>(repoId: string, filePath: string, staged: boolean, ignoreWhitespace?: boolean) =>
        r.run<T | null>(
          "get_working_file_diff",
          { repoId, filePath, staged, ignoreWhitespace: ignoreWhitespace ?? null },
          { tracked: true, neutral: null },
        ),
      getHeadCommit: <T = unknown>(repoId: string) => r.run<T | null>("get_head_commit", { repoId }, { neutral: null }),
      getFileFullPath: (repoId: string, relativePath: string) =>
        r.run<string | null>("get_file_full_path", { repoId, relativePath }, { neutral: null }),
      openInFileManager: (path: string) => r.run<boolean>("open_in_file_manager", { path }, { neutral: false, map: done }),
      createCommit: (repoId: string, message: string, description: string | null) =>
        invokeCommand<string>("create_commit", description === null ? { repoId, message } : { repoId, message, description }),
      amendCommit: (repoId: string, message: string, description: string | null) =>
        invokeCommand<string>("amend_commit", description === null ? { repoId, message } : { repoId, message, description }),

      abortMerge: (repoId: string) => tracked("abort_merge", { repoId }),
      abortRebase: (repoId: string) => tracked("abort_rebase", { repoId }),
      abortCherryPick: (repoId: string) => tracked("abort_cherry_pick", { repoId }),
      abortRevert: (repoId: string) => tracked("abort_revert", { repoId }),
      // a rebase that stops at conflicts again still succeeded: the page reloads and shows them
      continueRebase: (repoId: string) => tracked("continue_rebase", { repoId }),
      continueCherryPick: (repoId: string) => tracked("continue_cherry_pick", { repoId }),
      continueRevert: (repoId: string) => tracked("continue_revert", { repoId }),
      redoCherryPick: (repoId: string) => tracked("redo_cherry_pick", { repoId }),
      redoRevert: (repoId: string) => tracked("redo_revert", { repoId }),
      commitMerge: (repoId: string, message: string) => tracked("commit_merge", { repoId, message }),
      markConflictResolved: (repoId: string, filePath: string) => tracked("mark_conflict_resolved", { repoId, filePath }),
      getConflictContent: <T = unknown>(repoId: string, filePath: string) =>
        r.run<T | null>("get_conflict_content", { repoId, filePath }, { tracked: true, neutral: null }),
      isRerereEnabled: (repoId: string) => r.run<boolean>("is_rerere_enabled", { repoId }, { silent: true, neutral: false }),
      setRerereEnabled: (repoId: string, enabled: boolean) => tracked("set_rerere_enabled", { repoId, enabled }),
      runRerere: (repoId: string) => r.run<string[]>("run_rerere", { repoId }, { silent: true, neutral: [] }),
      editWorkingFileLine: (repoId: string, filePath: string, lineNumber: number, newContent: string, expectedContent: string) =>
        tracked("edit_working_file_line", { repoId, filePath, lineNumber, newContent, expectedContent }),
      openExternalDiffTool: (repoId: string, filePath: string, commitOid: string | null, staged: boolean | null, tool: string | null) =>
        r.run<boolean>("open_external_diff_tool", { repoId, filePath, commitOid, staged, tool }, { neutral: false, map: done }),
    };
  }, [r.run]);
  return { loading: r.loading, error: r.error, setError: r.setError, ...actions };
}

export type WorkingTreeActions = ReturnType<typeof useWorkingTree>;
