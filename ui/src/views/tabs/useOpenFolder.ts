// Opening a folder from disk: a repository opens as a tab of the current collection; any other
// folder is offered for initialisation.
import { useCallback, useState } from "react";
import { useAppStore } from "../../core/appStore";
import { useGitOperations } from "../../core/hooks/useGitOperations";

export function useOpenFolder() {
  const ops = useGitOperations();
  const [initPath, setInitPath] = useState<string | null>(null);

  const openFolder = useCallback(async () => {
    const path = await ops.selectFolder("Open local folder");
    if (!path) return;
    const app = useAppStore.getState();
    if (await ops.checkIsGitRepo(path)) {
      const repo = await ops.openRepo(path, app.currentProfile?.id ?? null, app.currentCollection?.id ?? null);
      if (!repo) return;
      await useAppStore.getState().loadRepositories();
      useAppStore.getState().openRepoTab(repo);
    } else {
      setInitPath(path);
    }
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
