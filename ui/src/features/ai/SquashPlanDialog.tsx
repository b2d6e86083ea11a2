// The assistant's plan to fold a branch's unpushed commits into fewer: edit the groups, then
// apply them as an interactive rebase onto where the branch left its upstream.
import { useEffect, useState } from "react";
import { commandErrorMessage, invokeCommand } from "../../core/client";
import { Spinner } from "../../views/shared/Spinner";
import { isValidGroup, moveCommit, nextAction, planEntries, resultingCount, toSquashGroups, type SquashGroup } from "./groups";
import { useAi } from "./useAi";
import { PlanDialog, PlanGroup, plural, RetryButtons } from "./PlanDialog";
import type { SquashPlan } from "./types";
import styles from "./Ai.module.css";

type Status = "analyzing" | "error" | "ready" | "executing" | "done";
const BADGES: Record<string, { label: string; color: string }> = {
  squash: { label: "Squash", color: "var(--accent-purple)" },
  fixup: { label: "Fixup", color: "var(--accent-purple)" },
  keep: { label: "Keep", color: "var(--accent-green)" },
};

export interface SquashPlanActions {
  suggestSquashPlan(repoId: string, branchName: string): Promise<SquashPlan | null>;
  error?: string | null;
}

export function SquashPlanDialog(p: {
  repoId: string;
  branchName: string;
  actions?: SquashPlanActions;
  onClose(): void;
  onComplete(): void;
}) {
  const ai = useAi();
  const actions = p.actions ?? ai;
  const [status, setStatus] = useState<Status>("analyzing");
  const [message, setMessage] = useState("");
  const [groups, setGroups] = useState<SquashGroup[]>([]);
  const [total, setTotal] = useState(0);
  const [onto, setOnto] = useState("");

  const analyze = async () => {
    setStatus("analyzing");
    setMessage("");
    const plan = await actions.suggestSquashPlan(p.repoId, p.branchName);
    if (!plan) {
      setMessage("The assistant could not make a plan.");
      setStatus("error");
      return;
    }
    setTotal(plan.total_commits);
    setOnto(plan.onto);
    setGroups(toSquashGroups(plan.groups));
    setStatus("ready");
  };
  useEffect(() => {
    void analyze();
    // runs once when the dialog opens
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const valid = groups.filter((g) => isValidGroup({ message: g.message, files: g.commitOids }));
  const result = resultingCount(groups);
  const update = (i: number, change: Partial<SquashGroup>) => setGroups((gs) => gs.map((g, j) => (j === i ? { ...g, ...change } : g)));

  const apply = async () => {
    setStatus("executing");
    try {
      // The group messages are the new commits' messages: the rebase takes them for its reword and squash steps.
      const ok = await invokeCommand<boolean>("start_interactive_rebase", { repoId: p.repoId, onto, plan: planEntries(groups), useMessages: true });
      if (ok) setStatus("done");
      else {
        setMessage("The rebase did not start.");
        setStatus("error");
      }
    } catch (e) {
      setMessage(commandErrorMessage(e));
      setStatus("error");
    }
  };

  return (
    <PlanDialog
      label="Squash plan"
      title={
        <>
          Squash plan for <code>{p.branchName}</code>
        </>
      }
      busy={status === "executing"}
      onClose={p.onClose}
      footer={
        <>
          {status === "ready" && (
            <>
              <span className={styles.summary}>{plural(valid.length, "group")}</span>
              <button type="button" className="btn btn-secondary" onClick={p.onClose}>
                Cancel
              </button>
              <button type="button" className="btn btn-primary" disabled={valid.length === 0} onClick={() => void apply()}>
                Apply Squash Plan
              </button>
            </>
          )}
          {status === "error" && <RetryButtons onClose={p.onClose} onRetry={() => void analyze()} />}
          {status === "done" && (
            <button
              type="button"
              className="btn btn-primary"
              onClick={() => {
                p.onComplete();
                p.onClose();
              }}
            >
              Done
            </button>
          )}
        </>
      }
    >
      {status === "analyzing" && (
        <div className={styles.waiting}>
          <Spinner /> Reading the unpushed commits…
        </div>
      )}
      {status === "error" && (
        <div className={styles.error} role="alert">
          {actions.error || message}
        </div>
      )}
      {status === "ready" && (
        <>
          <div className={styles.summary}>
            {plural(total, "commit")} on the branch become {plural(result, "commit")}
          </div>
          {groups.map((g, i) => (
            <PlanGroup
              key={g.id}
              testId="squash-group"
              collapsed={g.collapsed}
              onToggle={() => update(i, { collapsed: !g.collapsed })}
              header={
                <>
                  <button
                    type="button"
                    className={styles.badge}
                    style={{ background: BADGES[g.action].color }}
                    title="Change the action"
                    onClick={(e) => {
                      e.stopPropagation();
                      update(i, { action: nextAction(g.action) });
                    }}
                  >
                    {BADGES[g.action].label}
                  </button>
                  <span className={styles.count}>{plural(g.commitOids.length, "commit")}</span>
                </>
              }
              fields={
                <>
                  <input
                    className={styles.field}
                    aria-label={`Message of group ${i + 1}`}
                    value={g.message}
                    onChange={(e) => update(i, { message: e.target.value })}
                  />
                  {g.description && <div className={styles.count}>{g.description}</div>}
                </>
              }
              items={g.commitOids}
              item={(oid) => ({ text: oid.slice(0, 7), up: { title: "Move to the group above" }, down: { title: "Move to the group below" } })}
              first={i === 0}
              last={i === groups.length - 1}
              onMove={(oid, by) => setGroups((gs) => moveCommit(gs, i, oid, by))}
            />
          ))}
        </>
      )}
      {status === "executing" && (
        <div className={styles.waiting}>
          <Spinner /> Rebasing…
        </div>
      )}
      {status === "done" && (
        <div role="status">
          {total} commits consolidated into {result}
        </div>
      )}
    </PlanDialog>
  );
}
