// The rail tool "Git Bisect": a start form (bad and good commit), then the search's progress,
// the commit to test with good, bad and skip, the marks so far, and at last the culprit.
import { useCallback, useEffect, useState } from "react";
import { useAppStore } from "../../core/appStore";
import { commandErrorMessage, invokeCommand } from "../../core/client";
import { useUiStore } from "../../core/uiStore";
import { commitArg, progressOf, type BisectState } from "./bisect";
import styles from "./Bisect.module.css";
import { AlertLine } from "../../views/shared/AlertLine";

export function BisectView({ initialBadCommit = "", initialGoodCommit = "" }: { initialBadCommit?: string; initialGoodCommit?: string }) {
  const repoId = useAppStore((s) => s.currentRepo?.id ?? null);
  const [state, setState] = useState<BisectState | null>(null);
  const [bad, setBad] = useState(initialBadCommit);
  const [good, setGood] = useState(initialGoodCommit);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const close = useCallback(() => useUiStore.getState().setActiveRailTool(null), []);

  useEffect(() => {
    if (!repoId) return;
    let live = true;
    invokeCommand<BisectState>("get_bisect_state", { repoId }).then(
      (s) => live && setState(s),
      () => live && setState(null),
    );
    return () => {
      live = false;
    };
  }, [repoId]);

  const run = async (command: string, args: Record<string, unknown> = {}) => {
    if (!repoId) return;
    setBusy(true);
    setError(null);
    try {
      const next = await invokeCommand<BisectState | null>(command, { repoId, ...args });
      if (command === "bisect_reset") {
        setState(null);
        setBad("");
        setGood("");
      } else {
        setState(next);
      }
      // the checked-out commit moved: the history and the status follow it
      void useAppStore.getState().loadCommitGraph?.();
      void useAppStore.getState().loadRepoStatus?.();
    } catch (e) {
      setError(commandErrorMessage(e));
    } finally {
      setBusy(false);
    }
  };

  const active = Boolean(state?.is_active);
  const progress = state ? progressOf(state) : null;
  const hasResult = Boolean(state?.result_commit);
  const short = (oid: string | null | undefined, n = 7) => (oid ?? "").slice(0, n);
  // git's log names each mark twice (a comment and the command): the list shows it once
  const goods = [...new Set(state?.good_commits ?? [])];
  const bads = [...new Set(state?.bad_commits ?? [])];

  return (
    <div className={styles.overlay} onClick={close}>
      <div className={styles.panel} role="dialog" aria-label="Git Bisect" onClick={(e) => e.stopPropagation()} data-testid="bisect-view">
        <div className={styles.header}>
          <div className={styles.headerContent}>Git Bisect</div>
          <button className={styles.closeBtn} aria-label="Close bisect" onClick={close}>
            ✕
          </button>
        </div>
        <div className={styles.content}>
          <AlertLine className={styles.error} text={error} />
          {!active ? (
            <form
              className={styles.startForm}
              onSubmit={(e) => {
                e.preventDefault();
                void run("bisect_start", { badCommit: commitArg(bad), goodCommit: commitArg(good) });
              }}
            >
              <label className={styles.field}>
                Bad Commit (has the bug)
                <input className="input" value={bad} placeholder="HEAD" onChange={(e) => setBad(e.target.value)} />
                <span className={styles.fieldHint}>The commit where the bug is present. Usually HEAD or the current commit.</span>
              </label>
              <label className={styles.field}>
                Good Commit (works)
                <input className="input" value={good} placeholder="v1.0 or a commit id" onChange={(e) => setGood(e.target.value)} />
                <span className={styles.fieldHint}>A commit from before the bug appeared.</span>
              </label>
              <button type="submit" className={`btn btn-primary ${styles.startBtn}`} disabled={busy}>
                {busy ? <span className={styles.spinner}>Starting</span> : "Start bisect"}
              </button>
            </form>
          ) : (
            <div className={styles.session}>
              {progress && (
                <div className={styles.progressSection}>
                  <div className={styles.progressBar}>
                    <div className={styles.progressFill} style={{ width: `${progress.percent}%` }} data-testid="bisect-progress" />
                  </div>
                  <div className={styles.progressText}>
                    Step {progress.done} of {progress.total} · ~{progress.remaining} {progress.remaining === 1 ? "step" : "steps"} left
                  </div>
                </div>
              )}
              <div className={styles.range}>
                <div className={styles.rangeEnd}>
                  <span className={styles.fieldHint}>Good</span>
                  <span className={styles.rangeEndOid}>{short(state!.good_commits[0]) || "—"}</span>
                </div>
                {!hasResult && <div className={styles.rangeLine} />}
                <div className={styles.rangeEnd}>
                  <span className={styles.fieldHint}>Bad</span>
                  <span className={styles.rangeEndOid}>{short(state!.bad_commits[0]) || "—"}</span>
                </div>
              </div>
              {hasResult ? (
                <div className={styles.resultMessage} data-testid="bisect-result">
                  <span className={styles.fieldHint}>First bad commit</span>
                  <span className={styles.commitOid}>{state!.result_short_oid ?? short(state!.result_commit)}</span>
                  <span className={styles.commitMessage}>{state!.result_message}</span>
                </div>
              ) : (
                <div className={styles.currentCommit} data-testid="bisect-current" data-oid={state!.current_commit ?? ""}>
                  <span className={styles.fieldHint}>Test This Commit</span>
                  <span className={styles.commitOid}>{state!.current_short_oid ?? short(state!.current_commit)}</span>
                  <span className={styles.commitMessage}>{state!.current_message}</span>
                  <div className={styles.buttons}>
                    <button className="btn btn-secondary" disabled={busy} onClick={() => void run("bisect_good", { commit: null })}>
                      {busy ? <span className={styles.spinner}>Good</span> : "Good"}
                    </button>
                    <button className="btn btn-danger" disabled={busy} onClick={() => void run("bisect_bad", { commit: null })}>
                      {busy ? <span className={styles.spinner}>Bad</span> : "Bad"}
                    </button>
                    <button className={`btn btn-ghost ${styles.skipBtn}`} disabled={busy} onClick={() => void run("bisect_skip")}>
                      Skip
                    </button>
                  </div>
                </div>
              )}
              <div className={styles.marks}>
                <div className={styles.markGroup}>
                  <span className={styles.markGroupLabel}>Good Commits</span>
                  {goods.length === 0 ? (
                    <span className={styles.emptyMark}>None marked</span>
                  ) : (
                    goods.map((c, i) => (
                      <span key={`${c}-${i}`} className={styles.markItem}>
                        {c.slice(0, 10)}
                      </span>
                    ))
                  )}
                </div>
                <div className={styles.markGroup}>
                  <span className={styles.markGroupLabel}>Bad Commits</span>
                  {bads.length === 0 ? (
                    <span className={styles.emptyMark}>None marked</span>
                  ) : (
                    bads.map((c, i) => (
                      <span key={`${c}-${i}`} className={`${styles.markItem} ${styles.badMark}`}>
                        {c.slice(0, 10)}
                      </span>
                    ))
                  )}
                </div>
              </div>
              <button className="btn btn-secondary" disabled={busy} onClick={() => void run("bisect_reset")}>
                {hasResult ? "Done (reset)" : "Abort bisect"}
              </button>
            </div>
          )}
        </div>
      </div>
    </div>
  );
}
