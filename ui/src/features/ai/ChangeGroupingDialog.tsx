// Splits the working tree's changes into commits: the assistant proposes groups, the user edits
// them, and one commit is made per group.
import { useEffect, useState } from "react";
import { Spinner } from "../../views/shared/Spinner";
import { useAi } from "./useAi";
import { PlanDialog, PlanGroup, plural, RetryButtons } from "./PlanDialog";
import { canExecute, deleteGroup, isValidGroup, moveFile, nextGroupId, toEditGroups, type EditGroup } from "./groups";
import type { DecomposeGroup, DecomposeResult } from "./types";
import styles from "./Ai.module.css";

export interface ChangeGroupingActions {
  decomposeChanges(repoId: string): Promise<DecomposeResult | null>;
  executeDecomposedCommits(repoId: string, groups: DecomposeGroup[]): Promise<string[] | null>;
  error?: string | null;
}

type Phase = "loading" | "error" | "editing" | "executing" | "done";

export function ChangeGroupingDialog(p: { repoId: string; actions?: ChangeGroupingActions; onClose(): void; onComplete(ids: string[]): void }) {
  const ai = useAi();
  const actions = p.actions ?? ai;
  const [phase, setPhase] = useState<Phase>("loading");
  const [error, setError] = useState("");
  const [groups, setGroups] = useState<EditGroup[]>([]);
  const [made, setMade] = useState<string[]>([]);

  const propose = async () => {
    setPhase("loading");
    setError("");
    const r = await actions.decomposeChanges(p.repoId);
    if (!r) {
      setError("The assistant could not group the changes.");
      setPhase("error");
      return;
    }
    setGroups(toEditGroups(r.groups));
    setPhase("editing");
  };
  useEffect(() => {
    void propose();
    // runs once when the dialog opens
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const valid = groups.filter(isValidGroup);
  const update = (i: number, change: Partial<EditGroup>) => setGroups((gs) => gs.map((g, j) => (j === i ? { ...g, ...change } : g)));
  const execute = async () => {
    setPhase("executing");
    const ids = await actions.executeDecomposedCommits(
      p.repoId,
      valid.map((g) => ({ message: g.message, description: g.description, files: g.files })),
    );
    if (!ids) {
      setError("The commits could not be made.");
      setPhase("error");
      return;
    }
    setMade(ids);
    setPhase("done");
  };

  const total = groups.reduce((n, g) => n + g.files.length, 0);
  return (
    <PlanDialog
      label="Group changes into commits"
      title="Group changes into commits"
      busy={phase === "executing"}
      onClose={p.onClose}
      footer={
        <>
          {phase === "editing" && (
            <>
              <span className={styles.summary}>
                {plural(total, "file")} in {plural(valid.length, "group")}
              </span>
              <button type="button" className="btn btn-secondary" onClick={p.onClose}>
                Cancel
              </button>
              <button type="button" className="btn btn-primary" disabled={!canExecute(groups)} onClick={() => void execute()}>
                Make {plural(valid.length, "commit")}
              </button>
            </>
          )}
          {phase === "error" && <RetryButtons onClose={p.onClose} onRetry={() => void propose()} />}
          {phase === "done" && (
            <button type="button" className="btn btn-primary" onClick={() => p.onComplete(made)}>
              Done
            </button>
          )}
        </>
      }
    >
      {phase === "loading" && (
        <div className={styles.waiting}>
          <Spinner /> Asking the assistant to group the changes…
        </div>
      )}
      {phase === "error" && (
        <div className={styles.error} role="alert">
          {actions.error || error}
        </div>
      )}
      {phase === "editing" &&
        groups.map((g, i) => (
          <PlanGroup
            key={g.id}
            testId="change-group"
            collapsed={g.collapsed}
            onToggle={() => update(i, { collapsed: !g.collapsed })}
            header={
              <>
                <span className={styles.groupTitle}>Group {i + 1}</span>
                <span className={styles.count}>{plural(g.files.length, "file")}</span>
                <span className={styles.spacer} />
                {groups.length > 1 && (
                  <button
                    type="button"
                    className={styles.iconBtn}
                    aria-label={`Delete group ${i + 1}`}
                    onClick={(e) => {
                      e.stopPropagation();
                      setGroups((gs) => deleteGroup(gs, i));
                    }}
                  >
                    ✕
                  </button>
                )}
              </>
            }
            fields={
              <>
                <input
                  className={styles.field}
                  aria-label={`Message of group ${i + 1}`}
                  placeholder="Commit message"
                  value={g.message}
                  onChange={(e) => update(i, { message: e.target.value })}
                />
                <textarea
                  className={styles.field}
                  aria-label={`Description of group ${i + 1}`}
                  placeholder="Description (optional)"
                  rows={2}
                  value={g.description}
                  onChange={(e) => update(i, { description: e.target.value })}
                />
              </>
            }
            items={g.files}
            item={(f) => ({ text: f, title: f, up: { "aria-label": `Move ${f} up` }, down: { "aria-label": `Move ${f} down` } })}
            first={i === 0}
            last={i === groups.length - 1}
            onMove={(f, by) => setGroups((gs) => moveFile(gs, i, f, by))}
          />
        ))}
      {phase === "editing" && (
        <button
          type="button"
          className="btn btn-ghost"
          onClick={() => setGroups((gs) => [...gs, { id: nextGroupId(), message: "", description: "", files: [], collapsed: false }])}
        >
          + Add group
        </button>
      )}
      {phase === "executing" && (
        <ul className={styles.progress}>
          {valid.map((g, i) => (
            <li key={g.id} className={i === 0 ? "" : styles.dim}>
              {i === 0 ? <Spinner /> : "○"} {g.message}
            </li>
          ))}
        </ul>
      )}
      {phase === "done" && (
        <div role="status">
          Made {plural(made.length, "commit")}: {made.map((id) => id.slice(0, 7)).join(", ")}
        </div>
      )}
    </PlanDialog>
  );
}
