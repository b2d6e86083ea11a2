// The interactive rebase dialog: the commits of the current branch that a rebase onto another
// branch would replay, arranged by drag and drop with an action each, the conflicts predicted
// for the plan as it stands, and the start of the rebase.
import { Fragment, useEffect, useRef, useState, type DragEvent } from "react";
import { useLayer } from "../../core/layers";
import type { Invoke } from "./actions";
import {
  REBASE_ACTIONS,
  allDropped,
  asksForMessage,
  canStart,
  conflictCount,
  firstFoldWithoutBase,
  initialPlan,
  keptCount,
  messageOf,
  moveEntry,
  planChanged,
  planRequest,
  plural,
  PredictionScheduler,
  setAction,
  setMessage,
  firstBlankMessage,
  type CommitBrief,
  type PlanEntry,
  type RebaseAction,
} from "./rebasePlan";
import styles from "./Rebase.module.css";
import { NameOptions } from "../../views/shared/Options";

export const PREDICTION_DELAY_MS = 400;

export interface InteractiveRebaseDialogProps {
  repoId: string;
  ontoBranch: string;
  invoke: Invoke;
  predict(repoId: string, ontoBranch: string, planOids: string[]): Promise<boolean[]>;
  onClose(): void;
  onComplete(finished: boolean): void;
}

const textOf = (e: unknown) => (typeof e === "string" ? e : e instanceof Error ? e.message : String(e));

export function InteractiveRebaseDialog({ repoId, ontoBranch, invoke, predict, onClose, onComplete }: InteractiveRebaseDialogProps) {
  const [initial, setInitial] = useState<PlanEntry[]>([]);
  const [plan, setPlan] = useState<PlanEntry[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const [dragIndex, setDragIndex] = useState<number | null>(null);
  const [overIndex, setOverIndex] = useState<number | null>(null);
  const [predictions, setPredictions] = useState<boolean[]>([]);
  const [predicting, setPredicting] = useState(false);
  // the latest callbacks, for a scheduler made once
  const predictRef = useRef(predict);
  predictRef.current = predict;
  const scheduler = useRef<PredictionScheduler | null>(null);
  if (scheduler.current === null)
    scheduler.current = new PredictionScheduler(
      PREDICTION_DELAY_MS,
      (oids) => predictRef.current(repoId, ontoBranch, oids),
      setPredictions,
      setPredicting,
    );
  useEffect(() => () => scheduler.current?.close(), []);

  useEffect(() => {
    let live = true;
    setLoading(true);
    invoke<CommitBrief[]>("get_rebase_commits", { repoId, ontoBranch })
      .then((commits) => {
        if (!live) return;
        const p = initialPlan(commits ?? []);
        setInitial(p);
        setPlan(p);
      })
      .catch((e) => live && setError(textOf(e)))
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, [repoId, ontoBranch, invoke]);

  useEffect(() => {
    if (!loading) scheduler.current?.change(plan);
  }, [plan, loading]);

  const layer = useLayer(true, () => {
    if (!running) onClose();
  });

  const start = async () => {
    setRunning(true);
    setError(null);
    try {
      const finished = await invoke<boolean>("start_interactive_rebase", { repoId, onto: ontoBranch, plan: planRequest(plan) });
      onComplete(Boolean(finished));
    } catch (e) {
      setError(textOf(e));
      setRunning(false);
    }
  };

  const conflicts = conflictCount(predictions);
  const kept = keptCount(plan);
  const changed = planChanged(initial, plan);
  const foldWithoutBase = firstFoldWithoutBase(plan);
  const onDrop = (e: DragEvent, to: number) => {
    e.preventDefault();
    const from = Number(e.dataTransfer.getData("text/plain"));
    setDragIndex(null);
    setOverIndex(null);
    if (Number.isInteger(from)) setPlan((p) => moveEntry(p, from, to));
  };

  let badge: JSX.Element | null = null;
  if (predicting) badge = <span className={styles.badge} data-testid="rebase-prediction">Checking for conflicts…</span>;
  else if (conflicts > 0)
    badge = (
      <span className={`${styles.badge} ${styles.badgeConflict}`} data-testid="rebase-prediction">
        {plural(conflicts, "conflict")} predicted
      </span>
    );
  else if (plan.length > 0 && !loading)
    badge = (
      <span className={`${styles.badge} ${styles.badgeClean}`} data-testid="rebase-prediction">
        No conflicts predicted
      </span>
    );

  return (
    <div className="modal-overlay" onClick={() => !running && onClose()}>
      <div ref={layer} aria-modal="true" className={`modal ${styles.dialog}`} role="dialog" aria-label="Interactive rebase" onClick={(e) => e.stopPropagation()}>
        <div className={`modal-header ${styles.head}`}>
          <div>
            <h3 className="modal-title">Interactive rebase</h3>
            <div className={styles.subtitle}>
              Onto <b>{ontoBranch}</b> · {plural(plan.length, "commit")}
              {kept < plan.length && ` (${kept} kept)`}
            </div>
          </div>
          {badge}
        </div>
        <div className={`modal-body ${styles.columns}`}>
          <div className={styles.column}>
            <div className={styles.columnTitle}>Current order</div>
            <ul className={styles.list} aria-label="Current order">
              {initial.map((e) => (
                <li key={e.commit.oid} className={styles.original}>
                  <span className={styles.oid}>{e.commit.short_oid}</span>
                  <span className={styles.message}>{e.commit.message}</span>
                </li>
              ))}
            </ul>
          </div>
          <div className={styles.column}>
            <div className={`${styles.columnTitle} ${changed ? styles.columnChanged : ""}`}>{changed ? "New plan (changed)" : "New plan"}</div>
            {loading ? (
              <div className={styles.original}>Loading commits…</div>
            ) : plan.length === 0 && !error ? (
              <div className={styles.original}>Nothing to rebase: the branch already contains {ontoBranch}.</div>
            ) : (
              <ul className={styles.list} aria-label="Rebase plan" data-testid="rebase-plan">
                {plan.map((e, i) => {
                  const dropped = e.action === "drop";
                  const conflict = !dropped && predictions[i];
                  const asks = asksForMessage(plan, i);
                  return (
                    <Fragment key={e.commit.oid}>
                    <li
                      className={`${styles.row} ${overIndex === i && dragIndex !== i ? styles.rowOver : ""} ${dragIndex === i ? styles.rowDragged : ""}`}
                      draggable={!running}
                      data-oid={e.commit.oid}
                      data-testid="rebase-row"
                      onDragStart={(ev) => {
                        ev.dataTransfer.setData("text/plain", String(i));
                        ev.dataTransfer.effectAllowed = "move";
                        setDragIndex(i);
                      }}
                      onDragOver={(ev) => {
                        ev.preventDefault();
                        ev.dataTransfer.dropEffect = "move";
                        setOverIndex(i);
                      }}
                      onDragEnd={() => {
                        setDragIndex(null);
                        setOverIndex(null);
                      }}
                      onDrop={(ev) => onDrop(ev, i)}
                    >
                      <span
                        className={`${styles.dot} ${dropped ? styles.dotNeutral : conflict ? styles.dotConflict : ""}`}
                        title={dropped ? "Dropped" : conflict ? "Conflict predicted" : "Applies cleanly"}
                        data-conflict={conflict ? "true" : "false"}
                      />
                      <span className={styles.handle} aria-hidden>
                        ⋮⋮
                      </span>
                      <select
                        className={styles.select}
                        aria-label={`Action for ${e.commit.short_oid}`}
                        value={e.action}
                        disabled={running}
                        onChange={(ev) => setPlan((p) => setAction(p, i, ev.target.value as RebaseAction))}
                      >
                        <NameOptions names={REBASE_ACTIONS} />
                      </select>
                      <span className={styles.oid}>{e.commit.short_oid}</span>
                      <span className={`${styles.message} ${dropped ? styles.struck : ""}`}>{e.commit.message}</span>
                    </li>
                    {asks && (
                      <li className={styles.messageRow}>
                        <textarea
                          className={styles.stepMessage}
                          aria-label={`${e.action === "reword" ? "New message" : "Message of the squashed commit"} for ${e.commit.short_oid}`}
                          data-testid="rebase-message"
                          value={messageOf(plan, i)}
                          rows={Math.min(6, Math.max(2, messageOf(plan, i).split("\n").length))}
                          disabled={running}
                          spellCheck={false}
                          onChange={(ev) => setPlan((p) => setMessage(p, i, ev.target.value))}
                        />
                      </li>
                    )}
                    </Fragment>
                  );
                })}
              </ul>
            )}
          </div>
        </div>
        {error && (
          <div className={`modal-body ${styles.error}`} role="alert">
            {error}
          </div>
        )}
        <div className={`modal-footer ${styles.footer}`}>
          <span className={styles.legend}>pick: keep · reword: new message · edit: stop to amend · squash / fixup: fold into the one above · drop: remove</span>
          {foldWithoutBase >= 0 && <span className={styles.warnText}>The first kept commit cannot be squashed or fixed up</span>}
          {firstBlankMessage(plan) >= 0 && <span className={styles.warnText}>A reword or squash needs a message</span>}
          {conflicts > 0 && <span className={styles.warnText}>{plural(conflicts, "commit")} may conflict</span>}
          <button type="button" className="btn btn-secondary" onClick={onClose} disabled={running}>
            Cancel
          </button>
          <button type="button" className="btn btn-primary" disabled={!canStart(plan, running, loading)} onClick={() => void start()}>
            {running ? "Rebasing…" : allDropped(plan) ? "Nothing kept" : "Start rebase"}
          </button>
        </div>
      </div>
    </div>
  );
}
