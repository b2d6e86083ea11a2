// The banner over the graph while a rebase is in progress: its step, a progress bar, the commit
// under way, a warning while conflicts stand, and continue and abort.
import { useCallback, useEffect, useRef, useState } from "react";
import type { Invoke } from "./actions";
import styles from "./Rebase.module.css";

export const REBASE_POLL_MS = 2000;

export interface RebaseState {
  is_interactive: boolean;
  current_step: number;
  total_steps: number;
  current_commit: string | null;
  has_conflicts: boolean;
  onto?: string | null;
}

export function rebaseProgress(state: Pick<RebaseState, "current_step" | "total_steps">): number {
  if (!state.total_steps) return 0;
  return Math.round(Math.min(100, (state.current_step / state.total_steps) * 100));
}

export interface RebaseProgressBannerProps {
  repoId: string | null;
  invoke: Invoke;
  // run once when a rebase that was seen running is over
  onRebaseEnd(): void;
  // a continue or abort failed: the text for the view's error banner
  onError?(text: string): void;
}

const textOf = (e: unknown) => (typeof e === "string" ? e : e instanceof Error ? e.message : String(e));

export function RebaseProgressBanner({ repoId, invoke, onRebaseEnd, onError }: RebaseProgressBannerProps) {
  const [state, setState] = useState<RebaseState | null>(null);
  const [busy, setBusy] = useState(false);
  const seen = useRef(false);
  const endRef = useRef(onRebaseEnd);
  endRef.current = onRebaseEnd;

  const refresh = useCallback(async () => {
    if (!repoId) return;
    try {
      const s = await invoke<RebaseState | null>("get_rebase_state", { repoId });
      setState(s ?? null);
      if (s) seen.current = true;
      else if (seen.current) {
        seen.current = false;
        endRef.current();
      }
    } catch {
      setState(null);
    }
  }, [repoId, invoke]);

  useEffect(() => {
    seen.current = false;
    setState(null);
    void refresh();
    const timer = setInterval(() => void refresh(), REBASE_POLL_MS);
    return () => clearInterval(timer);
  }, [refresh]);

  if (!repoId || !state) return null;
  const percent = rebaseProgress(state);
  const run = async (command: "continue_rebase" | "abort_rebase") => {
    setBusy(true);
    try {
      await invoke(command, { repoId });
      if (command === "abort_rebase") {
        seen.current = false;
        setState(null);
        endRef.current();
      }
    } catch (e) {
      console.error(command === "continue_rebase" ? "Continue rebase failed:" : "Abort rebase failed:", e);
      onError?.(textOf(e));
    } finally {
      setBusy(false);
      await refresh();
    }
  };
  return (
    <div className={styles.banner} role="status" data-testid="rebase-banner">
      <span className={styles.bannerTitle}>{state.is_interactive ? "Interactive Rebase" : "Rebase in progress"}</span>
      <span data-testid="rebase-step">
        Step {state.current_step}/{state.total_steps}
      </span>
      <div className={styles.bar} role="progressbar" aria-valuenow={percent} aria-valuemin={0} aria-valuemax={100}>
        <div className={`${styles.barFill} ${state.has_conflicts ? styles.barConflict : ""}`} style={{ width: `${percent}%` }} />
      </div>
      {state.current_commit && <code>{state.current_commit.slice(0, 7)}</code>}
      {state.has_conflicts && <span className={styles.bannerWarn}>Conflicts detected -- resolve them before continuing</span>}
      <div className={styles.bannerButtons}>
        <button type="button" className="btn btn-primary btn-sm" disabled={busy} onClick={() => void run("continue_rebase")}>
          {busy ? "Working..." : "Continue"}
        </button>
        <button type="button" className="btn btn-secondary btn-sm" disabled={busy} onClick={() => void run("abort_rebase")}>
          Abort
        </button>
      </div>
    </div>
  );
}
