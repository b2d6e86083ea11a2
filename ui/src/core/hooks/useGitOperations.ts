// The repository actions that the frame of the page uses (opening, initialising, closing,
// collections); the remaining operations join as their views arrive.
import { useMemo } from "react";
import { commandErrorMessage, invokeCommand, openDialog } from "../client";
import type { FolderTarget, Repository } from "../types";
import { useCommandRunner } from "./convention";
import { useNotificationStore } from "../notifications";
import { requestPath, type PathCheck } from "../pathPrompt";

export interface CloneOptions {
  shallowDepth?: number;
  blobless?: boolean;
  singleBranch?: boolean;
}

export const SELECT_FOLDER_FAILED = "Could not open the folder dialog";

export function useGitOperations() {
  const r = useCommandRunner();
  const actions = useMemo(
    () => ({
      openRepo: (path: string, profileId: string | null, collectionId: string | null) =>
        r.run<Repository | null>("open_repo", { path, profileId, collectionId }, { tracked: true, neutral: null }),
      initRepo: (path: string, profileId: string | null) =>
        r.run<Repository | null>("init_repo", { path, profileId }, { tracked: true, neutral: null }),
      checkIsGitRepo: (path: string) => r.run<boolean>("check_is_git_repo", { path }, { silent: true, neutral: false }),
      // The folder a path names and the repository that holds it, or the reason there is none.
      async locateFolder(path: string): Promise<PathCheck<FolderTarget>> {
        try {
          return { value: await invokeCommand<FolderTarget>("locate_folder", { path }) };
        } catch (e) {
          return { error: commandErrorMessage(e) };
        }
      },
      removeRepo: (id: string) => r.run("remove_repository", { id }, { neutral: false, map: () => true }),
      closeRepo: (id: string) => r.run("close_repository", { id }, { neutral: false, map: () => true }),
      reopenRepo: (id: string) => r.run("reopen_repository", { id }, { neutral: false, map: () => true }),
      setRepositoryCollection: (repoId: string, collectionId: string | null) =>
        r.run("set_repository_collection", { repoId, collectionId }, { neutral: false, map: () => true }),
      reorderCollections: (collectionIds: string[]) =>
        r.run("reorder_collections", { collectionIds }, { neutral: false, map: () => true }),
      openTerminal: (path: string) => r.run("open_terminal", { path }, { neutral: false, map: () => true }),
      getBranchUpstream: (repoId: string, branchName: string) =>
        r.run<unknown>("get_branch_upstream", { repoId, branchName }, { silent: true, neutral: null }),
      setBranchUpstream: (repoId: string, branchName: string, remoteName: string) =>
        r.run("set_branch_upstream", { repoId, branchName, remoteName }, { tracked: true, neutral: false, map: () => true }),
      stageFiles: (repoId: string, paths: string[]) =>
        r.run("stage_files", { repoId, paths }, { tracked: true, neutral: false, map: () => true }),
      stageAll: (repoId: string) => r.run("stage_all", { repoId }, { tracked: true, neutral: false, map: () => true }),
      discardAllChanges: (repoId: string) =>
        r.run("discard_all_changes", { repoId }, { tracked: true, neutral: false, map: () => true }),
      writeConflictResolution: (repoId: string, filePath: string, content: string) =>
        r.run("write_conflict_resolution", { repoId, filePath, content }, { tracked: true, neutral: false, map: () => true }),
      markConflictResolved: (repoId: string, filePath: string) =>
        r.run("mark_conflict_resolved", { repoId, filePath }, { tracked: true, neutral: false, map: () => true }),
      openExternalMergeTool: (repoId: string, filePath: string) =>
        r.run("open_external_merge_tool", { repoId, filePath }, { tracked: true, neutral: false, map: () => true }),
      cloneRepo: (url: string, path: string, profileId: string | null, options: CloneOptions) =>
        r.run<Repository | null>(
          "clone_repo",
          { url, path, profileId, shallowDepth: options.shallowDepth ?? null, blobless: options.blobless ?? null, singleBranch: options.singleBranch ?? null },
          { tracked: true, neutral: null },
        ),
      // The banner names the remote ("origin" when none is given; the command still gets what was
      // given); a failure is also posted as a notification.
      fetchRepo: async (repoId: string, remoteName: string | null, profileId: string | null) => {
        let failure: string | null = null;
        const ok = await r.run(
          "fetch_repo",
          { repoId, remoteName, profileId },
          { tracked: true, neutral: false, map: () => true, banner: `Fetching from ${remoteName || "origin"}...`, onError: (text) => (failure = text) },
        );
        if (!ok && failure) useNotificationStore.getState().addNotification({ type: "error", title: "Fetch failed", message: failure });
        return ok;
      },
      getRemotes: (repoId: string) =>
        r.run<{ name: string; url: string }[]>("get_remotes", { repoId }, { silent: true, neutral: [] }),
      fetchAllRemotes: (repoId: string, profileId: string | null) =>
        r.run("fetch_all_remotes", { repoId, profileId }, { tracked: true, neutral: false, map: () => true, banner: "Fetching changes from all remotes..." }),
      // The native folder dialog; where the shell has none (a browser on the loopback server)
      // the page asks for the path in a text field instead. The chosen path goes through
      // `check`: in the text field its refusal is shown under the field, after the dialog it is
      // the error of the action.
      async selectFolder<T>(title: string, check: (path: string) => Promise<PathCheck<T>>): Promise<T | null> {
        let chosen: string | null;
        try {
          const picked = await openDialog({ directory: true, multiple: false, title });
          chosen = Array.isArray(picked) ? (picked[0] ?? null) : picked;
        } catch (e) {
          console.info("no native folder dialog, asking for a path", e);
          try {
            return await requestPath(title, check);
          } catch (err) {
            console.error("selectFolder failed", err);
            r.setError(SELECT_FOLDER_FAILED);
            return null;
          }
        }
        if (!chosen) return null;
        const checked = await check(chosen);
        if ("error" in checked) {
          r.setError(checked.error);
          return null;
        }
        return checked.value;
      },
    }),
    [r.run, r.setError],
  );
  return { loading: r.loading, error: r.error, ...actions };
}
