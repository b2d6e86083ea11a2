// Opening a folder from disk: a folder in a repository opens that repository as a tab of the
// current collection; an existing folder outside every repository is offered for
// initialisation. A path that names no folder is refused before either.
import { useCallback, useEffect, useState } from "react";
import { useAppStore } from "../../core/appStore";
import { useGitOperations } from "../../core/hooks/useGitOperations";

export function useOpenFolder() {
  const ops = useGitOperations();
  const [initPath, setInitPath] = useState<string | null>(null);

  // a failure to open or initialise is shown, like every other failure of the page
  useEffect(() => {
    if (ops.error) useAppStore.getState().setError(ops.error);
  }, [ops.error]);

  const openFolder = useCallback(async () => {
    const target = await ops.selectFolder("Open local folder", ops.locateFolder);
    if (!target) return;
    if (target.repository === null) {
      setInitPath(target.path);
      return;
    }
    const app = useAppStore.getState();
    const repo = await ops.openRepo(target.repository, app.currentProfile?.id ?? null, app.currentCollection?.id ?? null);
    if (!repo) return;
    await useAppStore.getState().loadRepositories();
    useAppStore.getState().openRepoTab(repo);
  }, [ops]);

  const initialise = useCallback(async () => {
    const path = initPath;
    if (!path) return;
    const app = useAppStore.getState();
    const repo = await ops.initRepo(path, app.currentProfile?.id ?? null);
    if (repo) {
      const collection = useAppStore.getState().currentCollection;
      if (collection) await ops.setRepositoryCollection(repo.id, collection.id);
      await useAppStore.getState().loadRepositories();
      useAppStore.getState().openRepoTab(repo);
    }
    setInitPath(null);
  }, [initPath, ops]);

  return { ops, openFolder, initPath, setInitPath, initialise };
}
