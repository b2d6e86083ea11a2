// The working-tree diff chosen in the staging panel, shown over the centre of the repository
// view: hunk and line staging, discards and inline edits, each followed by a fresh read of the
// same side of the same file and of the status. Every new status (a discard from the list, Discard
// All, a change on disk) reads the diff again, or closes it when its side of the file is gone.
import { useCallback, useEffect, useMemo, useState } from "react";
import { useAppStore } from "../../core/appStore";
import { copyText } from "../../core/client";
import { useWorkingTree } from "../../core/hooks/useWorkingTree";
import { useUiStore } from "../../core/uiStore";
import { sideStillChanged } from "./changeLists";
import { DiffViewer } from "./DiffViewer";
import type { FileDiff, LinePick, StagingContext } from "./types";
import styles from "./StagingPanel.module.css";

const IGNORE_WS_KEY = "sarovel_staging_ignore_whitespace";

export function StagingDiffHost() {
  const repo = useAppStore((s) => s.currentRepo);
  const status = useAppStore((s) => s.repoStatus);
  const gitConfig = useAppStore((s) => s.gitConfig);
  const diff = useUiStore((s) => s.stagingFileDiff) as FileDiff | null;
  const context = useUiStore((s) => s.stagingDiffContext) as StagingContext | null;
  const wt = useWorkingTree();
  const [ignoreWhitespace, setIgnoreWhitespace] = useState(() => localStorage.getItem(IGNORE_WS_KEY) === "true");
  const repoId = repo?.id ?? null;

  // A diff chosen in another repository is not this one's.
  useEffect(() => () => useUiStore.getState().clearStagingDiff(), [repoId]);

  const reload = useCallback(
    async (ws = ignoreWhitespace) => {
      const ui = useUiStore.getState();
      const ctx = ui.stagingDiffContext as StagingContext | null;
      if (!repoId || !ctx) return;
      const next = await wt.getWorkingFileDiff<FileDiff>(repoId, ctx.filePath, ctx.staged, ws);
      // only when the same file is still shown; an unchanged diff keeps the viewer's picks and modes
      const now = useUiStore.getState();
      const shown = now.stagingDiffContext as StagingContext | null;
      if (!next || !shown || shown.filePath !== ctx.filePath || shown.staged !== ctx.staged) return;
      if (JSON.stringify(next) !== JSON.stringify(now.stagingFileDiff)) ui.setStagingFileDiff(next, ctx);
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [repoId, ignoreWhitespace],
  );

  useEffect(() => {
    const ctx = useUiStore.getState().stagingDiffContext as StagingContext | null;
    if (!status || !ctx) return;
    if (sideStillChanged(status, ctx)) void reload();
    else useUiStore.getState().clearStagingDiff();
    // a new status is the cue; the reader changes only with the repository or the whitespace option
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [status]);

  const after = useCallback(
    async (ok: boolean) => {
      if (!ok) return;
      void useAppStore.getState().loadRepoStatus();
      await reload();
    },
    [reload],
  );

  const callbacks = useMemo(() => {
    if (!repoId || !context) return {};
    const path = context.filePath;
    return {
      onStageHunk: context.staged ? undefined : async (i: number) => after(await wt.stageHunk(repoId, path, i)),
      onUnstageHunk: context.staged ? async (i: number) => after(await wt.unstageHunk(repoId, path, i)) : undefined,
      onDiscardHunk: context.staged ? undefined : async (i: number) => after(await wt.discardHunk(repoId, path, i)),
      onStageLines: context.staged ? undefined : async (picks: LinePick[]) => after(await wt.stageLines(repoId, path, picks, false)),
      onUnstageLines: context.staged ? async (picks: LinePick[]) => after(await wt.stageLines(repoId, path, picks, true)) : undefined,
      onDiscardLines: context.staged ? undefined : async (picks: LinePick[]) => after(await wt.discardLines(repoId, path, picks)),
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [repoId, context, after]);

  if (!diff || !context || !repoId) return null;
  return (
    <div className={styles.diffHost} data-testid="staging-diff">
      <DiffViewer
        diff={diff}
        onClose={() => useUiStore.getState().clearStagingDiff()}
        stagingContext={context}
        repoId={repoId}
        {...callbacks}
        ignoreWhitespace={ignoreWhitespace}
        onToggleIgnoreWhitespace={(next) => {
          localStorage.setItem(IGNORE_WS_KEY, String(next));
          setIgnoreWhitespace(next);
          void reload(next);
        }}
        onReload={() => void reload()}
        openExternalDiffTool={(id, file, commit, staged) =>
          wt.openExternalDiffTool(id, file, commit, staged, gitConfig?.external_diff_tool ?? null)
        }
        editWorkingFileLine={(id, file, line, text, expected) => wt.editWorkingFileLine(id, file, line, text, expected)}
        copyText={(t) => void copyText(t)}
      />
      {wt.error && (
        <div className={styles.errorBar} role="alert">
          <span>{wt.error}</span>
          <button aria-label="Dismiss" onClick={() => wt.setError(null)}>
            ×
          </button>
        </div>
      )}
    </div>
  );
}
