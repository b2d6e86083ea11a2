// The back-end commands behind the diff viewer and the commit area, with their exact argument
// names. Every function rejects with the command's error text, so callers that must read the
// text (the passphrase request of a signed commit) can; the command hooks wrap these.
import { invokeCommand } from "../../core/client";
import { gitignorePatternForPath } from "./gitignore";
import type { HeadCommitInfo, LinePick, RepoAuthor } from "./types";

export type Invoke = <T = unknown>(name: string, args: Record<string, unknown>) => Promise<T>;

export function stagingCommands(invoke: Invoke = invokeCommand) {
  return {
    stageHunk: (repoId: string, filePath: string, hunkIndex: number) => invoke("stage_hunk", { repoId, filePath, hunkIndex }),
    unstageHunk: (repoId: string, filePath: string, hunkIndex: number) =>
      invoke("unstage_hunk", { repoId, filePath, hunkIndex }),
    discardHunk: (repoId: string, filePath: string, hunkIndex: number) =>
      invoke("discard_hunk", { repoId, filePath, hunkIndex }),
    // staged: the picks name lines of the index side, to be taken out of the index
    stageLines: (repoId: string, filePath: string, lineNumbers: LinePick[], staged: boolean) =>
      invoke("stage_lines", { repoId, filePath, lineNumbers, staged }),
    discardLines: (repoId: string, filePath: string, lineNumbers: LinePick[]) =>
      invoke("discard_lines", { repoId, filePath, lineNumbers }),
    editWorkingFileLine: (repoId: string, filePath: string, lineNumber: number, newContent: string, expectedContent: string) =>
      invoke("edit_working_file_line", { repoId, filePath, lineNumber, newContent, expectedContent }),
    openExternalDiffTool: (repoId: string, filePath: string, commitOid: string | null, staged: boolean | null) =>
      invoke("open_external_diff_tool", { repoId, filePath, commitOid, staged }),
    getWorkingFileDiff: (repoId: string, filePath: string, staged: boolean, ignoreWhitespace: boolean) =>
      invoke("get_working_file_diff", { repoId, filePath, staged, ignoreWhitespace }),
    getHeadCommit: (repoId: string) => invoke<HeadCommitInfo | null>("get_head_commit", { repoId }),
    getRepositoryAuthors: (repoId: string) => invoke<RepoAuthor[]>("get_repository_authors", { repoId }),
    createCommit: (repoId: string, message: string, description: string | null) =>
      invoke<string>("create_commit", { repoId, message, description }),
    amendCommit: (repoId: string, message: string, description: string | null) =>
      invoke<string>("amend_commit", { repoId, message, description }),
    cachePassphrase: (passphrase: string, repoId: string) => invoke("cache_gpg_passphrase", { passphrase, repoId }),
    createStash: (repoId: string, message: string | null) => invoke("create_stash", { repoId, message }),
    commitMerge: (repoId: string, message: string) => invoke("commit_merge", { repoId, message }),
    continueRebase: (repoId: string) => invoke("continue_rebase", { repoId }),
    continueCherryPick: (repoId: string) => invoke("continue_cherry_pick", { repoId }),
    continueRevert: (repoId: string) => invoke("continue_revert", { repoId }),
    // The path is escaped first: the pattern must match exactly that one file.
    addToGitignore: (repoId: string, path: string) => {
      const pattern = gitignorePatternForPath(path);
      if (pattern === null) return Promise.reject(`Cannot add this path to .gitignore: ${JSON.stringify(path)}`);
      return invoke("add_gitignore_pattern", { repoId, pattern });
    },
  };
}

export type StagingCommands = ReturnType<typeof stagingCommands>;
