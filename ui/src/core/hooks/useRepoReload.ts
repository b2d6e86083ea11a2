import { useCallback, useEffect, useRef } from "react";

// A repository tool page's reading of its data: run when the page opens and again whenever another
// repository becomes the current one; the page calls the reload it returns after its own actions.
// Without a repository it reads nothing.
export function useRepoReload(repoId: string | null, load: (repoId: string) => Promise<void>): () => Promise<void> {
  const latest = useRef(load);
  latest.current = load;
  const reload = useCallback(async () => {
    if (!repoId) return;
    await latest.current(repoId);
  }, [repoId]);
  useEffect(() => {
    void reload();
  }, [reload]);
  return reload;
}
