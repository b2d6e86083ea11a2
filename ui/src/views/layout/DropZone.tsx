// Folders dropped on the window open as repositories of the current collection; a dropped folder
// that is no repository is listed with the reason and can be initialised from here.
import { useCallback, useEffect, useState } from "react";
import { useAppStore } from "../../core/appStore";
import { useLayer } from "../../core/layers";
import { useGitOperations } from "../../core/hooks/useGitOperations";
import { commandErrorMessage, invokeCommand } from "../../core/client";
import type { Repository } from "../../core/types";
import styles from "./DropZone.module.css";

export interface DropResult {
  path: string;
  isGitRepo: boolean;
  error?: string;
}

export const NOT_A_REPOSITORY = "Not a Git repository";

// The local paths a drop carries: its file URIs ("text/uri-list", one a line, "#" lines are
// comments), decoded; anything that is not a local file URI is left out.
export function droppedPaths(uriList: string): string[] {
  const out: string[] = [];
  for (const line of uriList.split(/\r?\n/)) {
    const t = line.trim();
    if (t === "" || t.startsWith("#")) continue;
    let url: URL;
    try {
      url = new URL(t);
    } catch {
      continue;
    }
    if (url.protocol !== "file:" || (url.host !== "" && url.host !== "localhost")) continue;
    try {
      out.push(decodeURIComponent(url.pathname).replace(/\/+$/, "") || "/");
    } catch {
      // a malformed escape: not a path we can name
    }
  }
  return out;
}

const carriesFiles = (e: DragEvent) => {
  const types = e.dataTransfer?.types ?? [];
  return Array.from(types).some((t) => t === "Files" || t === "text/uri-list");
};

export function DropZone() {
  const ops = useGitOperations();
  const [over, setOver] = useState(false);
  const [results, setResults] = useState<DropResult[] | null>(null);
  const [busy, setBusy] = useState(false);

  const openDropped = useCallback(
    async (paths: string[]) => {
      const app = useAppStore.getState();
      const profileId = app.currentProfile?.id ?? null;
      const collection = app.currentCollection;
      const collectionId = collection && !collection.is_default ? collection.id : null;
      const out: DropResult[] = [];
      setBusy(true);
      for (const path of paths) {
        try {
          const repo = await invokeCommand<Repository>("open_repo", { path, profileId, collectionId });
          await useAppStore.getState().loadRepositories();
          useAppStore.getState().openRepoTab(repo);
          out.push({ path, isGitRepo: true });
        } catch (e) {
          // Each path keeps its own reason; only an existing folder that no repository holds is
          // offered initialisation.
          const located = await ops.locateFolder(path);
          if ("error" in located) out.push({ path, isGitRepo: false, error: located.error });
          else if (located.value.repository === null) out.push({ path, isGitRepo: false, error: NOT_A_REPOSITORY });
          else out.push({ path, isGitRepo: false, error: commandErrorMessage(e) });
        }
      }
      setBusy(false);
      setResults(out);
    },
    [ops],
  );

  useEffect(() => {
    let depth = 0;
    const enter = (e: DragEvent) => {
      if (!carriesFiles(e)) return;
      depth += 1;
      setOver(true);
    };
    const leave = (e: DragEvent) => {
      if (!carriesFiles(e)) return;
      depth = Math.max(0, depth - 1);
      if (depth === 0) setOver(false);
    };
    const overHandler = (e: DragEvent) => {
      if (!carriesFiles(e)) return;
      e.preventDefault();
      if (e.dataTransfer) e.dataTransfer.dropEffect = "copy";
    };
    const drop = (e: DragEvent) => {
      if (!carriesFiles(e)) return;
      e.preventDefault();
      depth = 0;
      setOver(false);
      const paths = droppedPaths(e.dataTransfer?.getData("text/uri-list") ?? "");
      if (paths.length > 0) void openDropped(paths);
      else setResults([{ path: "", isGitRepo: false, error: "The drop named no folder on this computer." }]);
    };
    window.addEventListener("dragenter", enter);
    window.addEventListener("dragleave", leave);
    window.addEventListener("dragover", overHandler);
    window.addEventListener("drop", drop);
    return () => {
      window.removeEventListener("dragenter", enter);
      window.removeEventListener("dragleave", leave);
      window.removeEventListener("dragover", overHandler);
      window.removeEventListener("drop", drop);
    };
  }, [openDropped]);

  const initialise = async (path: string) => {
    const app = useAppStore.getState();
    const repo = await ops.initRepo(path, app.currentProfile?.id ?? null);
    if (!repo) return;
    await useAppStore.getState().loadRepositories();
    useAppStore.getState().openRepoTab(repo);
    useAppStore.getState().setCurrentRepo(repo);
    setResults((r) => (r ?? []).map((x) => (x.path === path ? { path, isGitRepo: true } : x)));
  };

  const failed = results?.filter((r) => !r.isGitRepo) ?? [];
  const showing = results !== null && failed.length > 0;
  // a panel in its corner, not a modal: Escape closes it, the focus stays where the user works
  const layer = useLayer(showing, () => setResults(null), "popover");
  return (
    <>
      {over && (
        <div className={styles.zone} data-testid="drop-zone">
          <div className={styles.box}>Drop folders to open them as repositories</div>
        </div>
      )}
      {showing && (
        <div ref={layer} className={styles.results} role="dialog" aria-label="Dropped folders" data-testid="drop-results">
          <div className={styles.title}>Dropped folders</div>
          {failed.map((r) => (
            <div key={r.path} className={styles.row} data-path={r.path}>
              <span className={styles.path} title={r.path}>
                {r.path || "(nothing)"}
              </span>
              <span className={styles.error}>{r.error}</span>
              {r.path && r.error === NOT_A_REPOSITORY && (
                <button className="btn btn-secondary" disabled={busy || ops.loading} onClick={() => void initialise(r.path)}>
                  Initialize
                </button>
              )}
            </div>
          ))}
          {ops.error && <div className={styles.error}>{ops.error}</div>}
          <button className="btn btn-ghost" onClick={() => setResults(null)}>
            Close
          </button>
        </div>
      )}
    </>
  );
}
