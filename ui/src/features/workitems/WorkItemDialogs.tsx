// The create-work-item dialog (optionally under a parent) and the dialog that makes a branch
// for a work item from a branch-name template, on a chosen base.
import { useEffect, useState } from "react";
import { useLayer } from "../../core/layers";
import { useAppStore } from "../../core/appStore";
import { commandErrorMessage, invokeCommand } from "../../core/client";
import { branchUserValue, expandBranchTemplate, withDefaultBranchTemplate, DEFAULT_BRANCH_TEMPLATE } from "../staging/templates";
import { templateApi } from "../staging/templateApi";
import type { BranchTemplate } from "../staging/types";
import styles from "./WorkItems.module.css";
import { useAzureWorkItemStore } from "./azureWorkItemStore";
import type { AzureConn, AzureWorkItem } from "./types";
import { currentIteration, PRIORITIES } from "./workItems";
import { currentBranchName } from "../../core/appChoice";
import { AlertLine } from "../../views/shared/AlertLine";
import { ValueOptions } from "../../views/shared/Options";

function Modal({ label, busy, onClose, children }: { label: string; busy: boolean; onClose: () => void; children: React.ReactNode }) {
  const layer = useLayer(true, () => {
    if (!busy) onClose();
  });
  return (
    <div className={styles.backdrop} onMouseDown={(e) => e.target === e.currentTarget && !busy && onClose()}>
      <div ref={layer} aria-modal="true" className={styles.dialog} role="dialog" aria-label={label}>
        {children}
      </div>
    </div>
  );
}

export function CreateWorkItemDialog({ conn, parent, onClose }: { conn: AzureConn; parent: AzureWorkItem | null; onClose: () => void }) {
  const { workItemTypes, iterations, workItems, createWorkItem } = useAzureWorkItemStore();
  const names = workItemTypes.map((t) => t.name);
  const [type, setType] = useState(parent ? (names.includes("Task") ? "Task" : (names[0] ?? "Task")) : (names[0] ?? "Task"));
  const [title, setTitle] = useState("");
  const [description, setDescription] = useState("");
  const [assignee, setAssignee] = useState("");
  const [iteration, setIteration] = useState(parent?.iteration_path ?? currentIteration(iterations)?.path ?? "");
  const [priority, setPriority] = useState("");
  const [busy, setBusy] = useState(false);
  const assignees = [...new Set(workItems.map((i) => i.assigned_to).filter((a): a is string => !!a))].sort();
  const submit = async () => {
    setBusy(true);
    const created = await createWorkItem(conn, {
      workItemType: type,
      title: title.trim(),
      description: description.trim() || null,
      assignedTo: assignee.trim() || null,
      iterationPath: iteration || null,
      priority: priority ? Number(priority) : null,
      parentId: parent?.id ?? null,
    });
    setBusy(false);
    if (created) onClose();
  };
  return (
    <Modal label="New work item" busy={busy} onClose={onClose}>
      <strong>{parent ? `New child of #${parent.id}` : "New work item"}</strong>
      <div className={styles.two}>
        <label className={styles.field}>
          Type
          <select className={styles.input} value={type} onChange={(e) => setType(e.target.value)}>
            {(names.length ? names : ["Task"]).map((n) => (
              <option key={n}>{n}</option>
            ))}
          </select>
        </label>
        <label className={styles.field}>
          Priority
          <select className={styles.input} value={priority} onChange={(e) => setPriority(e.target.value)}>
            <option value="">—</option>
            <ValueOptions items={PRIORITIES} />
          </select>
        </label>
      </div>
      <label className={styles.field}>
        Title
        <input autoFocus className={styles.input} value={title} onChange={(e) => setTitle(e.target.value)} onKeyDown={(e) => e.key === "Enter" && title.trim() && !busy && void submit()} />
      </label>
      <label className={styles.field}>
        Description
        <textarea className={styles.input} rows={4} value={description} onChange={(e) => setDescription(e.target.value)} />
      </label>
      <div className={styles.two}>
        <label className={styles.field}>
          Assigned To
          <input className={styles.input} list="work-item-assignees" value={assignee} onChange={(e) => setAssignee(e.target.value)} placeholder="Unassigned" />
          <datalist id="work-item-assignees">
            {assignees.map((a) => (
              <option key={a} value={a} />
            ))}
          </datalist>
        </label>
        <label className={styles.field}>
          Iteration
          <select className={styles.input} value={iteration} onChange={(e) => setIteration(e.target.value)}>
            <option value="">—</option>
            {iterations.map((i) => (
              <option key={i.path}>{i.path}</option>
            ))}
          </select>
        </label>
      </div>
      <div className={styles.actions}>
        <button className={styles.button} disabled={busy} onClick={onClose}>
          Cancel
        </button>
        <button className={styles.primary} disabled={busy || !title.trim()} onClick={() => void submit()}>
          {busy ? "Creating…" : "Create"}
        </button>
      </div>
    </Modal>
  );
}

const LEGEND: [string, string][] = [
  ["{id}", " Work item ID"],
  ["{slug}", " Slugified title"],
  ["{type}", " Work item type"],
  ["{user}", " Your user name"],
  ["{parent_id}", " Parent work item ID"],
];

export function WorkItemBranchDialog({ item, onClose }: { item: AzureWorkItem; onClose: () => void }) {
  const repo = useAppStore((s) => s.currentRepo);
  const profile = useAppStore((s) => s.currentProfile);
  const branches = useAppStore((s) => s.branches);
  const [templates, setTemplates] = useState<BranchTemplate[]>([DEFAULT_BRANCH_TEMPLATE]);
  const [templateId, setTemplateId] = useState(DEFAULT_BRANCH_TEMPLATE.id);
  const [adding, setAdding] = useState(false);
  const [newName, setNewName] = useState("");
  const [newPattern, setNewPattern] = useState("");
  const vars = { id: item.id, title: item.title, type: item.work_item_type, user: branchUserValue(profile?.git_email), parentId: item.parent_id };
  const [name, setName] = useState(() => expandBranchTemplate(DEFAULT_BRANCH_TEMPLATE.pattern, vars));
  const current = currentBranchName(branches);
  const [base, setBase] = useState(current);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const reload = () =>
    templateApi
      .getBranchTemplates()
      .then((t) => setTemplates(withDefaultBranchTemplate(t)))
      .catch(() => {});
  useEffect(() => {
    void reload();
    if (!branches) void useAppStore.getState().loadBranches();
  }, []);
  useEffect(() => {
    if (!base && current) setBase(current);
  }, [current]);

  const choose = (id: string) => {
    setTemplateId(id);
    const t = templates.find((x) => x.id === id);
    if (t) setName(expandBranchTemplate(t.pattern, vars));
  };
  const submit = async () => {
    const branchName = name.trim();
    if (!repo || !branchName || busy) return;
    setBusy(true);
    setError(null);
    try {
      if (base) await invokeCommand("create_branch_from", { repoId: repo.id, branchName, sourceBranch: base });
      else await invokeCommand("create_branch", { repoId: repo.id, branchName });
      const app = useAppStore.getState();
      void app.loadBranches();
      void app.loadCommitGraph();
      app.setSelectedBranch(branchName);
      onClose();
    } catch (e) {
      console.error("Error creating branch:", e);
      setError(commandErrorMessage(e));
    } finally {
      setBusy(false);
    }
  };
  const stored = templateId !== DEFAULT_BRANCH_TEMPLATE.id;
  return (
    <Modal label="Create branch" busy={busy} onClose={onClose}>
      <strong>Create branch for #{item.id}</strong>
      <label className={styles.field}>
        Template
        <div className={styles.inline}>
          <select className={styles.input} style={{ flex: 1 }} value={templateId} onChange={(e) => choose(e.target.value)}>
            {templates.map((t) => (
              <option key={t.id} value={t.id}>
                {t.name} — {t.pattern}
              </option>
            ))}
          </select>
          <button className={styles.button} aria-expanded={adding} onClick={() => setAdding(!adding)}>
            {adding ? "Close" : "+ Template"}
          </button>
          {stored && (
            <button
              className={styles.button}
              onClick={() =>
                void templateApi
                  .deleteBranchTemplate(templateId)
                  .then(() => {
                    choose(DEFAULT_BRANCH_TEMPLATE.id);
                    return reload();
                  })
                  .catch(() => {})
              }
            >
              Delete template
            </button>
          )}
        </div>
      </label>
      {adding && (
        <div className={styles.section}>
          <div className={styles.two}>
            <input className={styles.input} placeholder="Template name" aria-label="Template name" value={newName} onChange={(e) => setNewName(e.target.value)} />
            <input className={styles.input} placeholder="feature/{id}-{slug}" aria-label="Pattern" value={newPattern} onChange={(e) => setNewPattern(e.target.value)} />
          </div>
          <div className={styles.muted}>
            Preview: <code>{expandBranchTemplate(newPattern, vars)}</code>
          </div>
          <div className={styles.legend}>
            {LEGEND.map(([k, d]) => (
              <span key={k} style={{ display: "contents" }}>
                <code>{k}</code>
                <span>{d}</span>
              </span>
            ))}
          </div>
          <div className={styles.actions}>
            <button
              className={styles.button}
              disabled={!newName.trim() || !newPattern.trim()}
              onClick={() =>
                void templateApi
                  .createBranchTemplate(newName.trim(), newPattern.trim())
                  .then(() => {
                    setNewName("");
                    setNewPattern("");
                    setAdding(false);
                    return reload();
                  })
                  .catch(() => {})
              }
            >
              Add template
            </button>
          </div>
        </div>
      )}
      <label className={styles.field}>
        Base branch
        <select className={styles.input} value={base} onChange={(e) => setBase(e.target.value)}>
          {(branches?.local ?? []).map((b) => (
            <option key={b.name} value={b.name}>
              {b.name}
              {b.name === current ? " (current)" : ""}
            </option>
          ))}
        </select>
      </label>
      <label className={styles.field}>
        Branch name
        <input autoFocus className={styles.input} value={name} onChange={(e) => setName(e.target.value)} onKeyDown={(e) => e.key === "Enter" && void submit()} />
      </label>
      <AlertLine className={styles.error} text={error} />
      <div className={styles.actions}>
        <button className={styles.button} disabled={busy} onClick={onClose}>
          Cancel
        </button>
        <button className={styles.primary} disabled={busy || !name.trim()} onClick={() => void submit()}>
          Create
        </button>
      </div>
    </Modal>
  );
}
