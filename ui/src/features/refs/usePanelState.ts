// The list, the error line and the busy flag that every ref panel keeps, with a loader that drops
// an answer for a repository that is no longer the current one.
import { useCallback, useEffect, useRef, useState } from "react";
import { useAppStore } from "../../core/appStore";
import { commandErrorMessage, listen } from "../../core/client";
import type { RepoFsChanged } from "../../core/types";

export function usePanelList<T>(load: (repoId: string) => Promise<T>, initial: T, reloadOnRefs = true) {
  const repo = useAppStore((s) => s.currentRepo);
  const repoId = repo?.id ?? null;
  const [value, setValue] = useState<T>(initial);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const current = useRef<string | null>(repoId);
  current.current = repoId;
  const loadRef = useRef(load);
  loadRef.current = load;

  const reload = useCallback(async (): Promise<T | null> => {
    const id = current.current;
    if (!id) return null;
    try {
      const v = await loadRef.current(id);
      if (current.current === id) setValue(v);
      return v;
    } catch (e) {
      if (current.current === id) setError(commandErrorMessage(e) || String(e));
      return null;
    }
  }, []);

  useEffect(() => {
    setValue(initial);
    setError(null);
    void reload();
    if (!reloadOnRefs || !repoId) return;
    // A reference moved elsewhere (a stash made in a terminal shifts every index): read again.
    let stop: (() => void) | null = null;
    let gone = false;
    listen<RepoFsChanged>("repo-fs-changed", ({ payload }) => {
      if (payload?.repo_id === repoId && payload.change_type === "refs") void reload();
    })
      .then((u) => (gone ? u() : (stop = u)))
      .catch(() => {});
    return () => {
      gone = true;
      stop?.();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [repoId, reload, reloadOnRefs, load]);

  // Runs one action: busy while it runs, its failure on the error line, then the list again.
  const run = useCallback(
    async (action: () => Promise<unknown>, after?: () => void): Promise<boolean> => {
      setBusy(true);
      setError(null);
      try {
        await action();
        after?.();
        return true;
      } catch (e) {
        setError(commandErrorMessage(e) || String(e));
        return false;
      } finally {
        setBusy(false);
        await reload();
      }
    },
    [reload],
  );

  return { repo, repoId, value, error, setError, busy, reload, run };
}

// The history and the status after a change of references or of the work tree.
export function refreshRepoViews(): void {
  const app = useAppStore.getState();
  void app.loadCommitGraph(undefined, true);
  void app.loadBranches();
  void app.loadRepoStatus();
}
