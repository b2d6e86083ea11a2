// Commit templates and branch-name templates: add, edit and delete the user's own, list the
// built-in ones. Failures are logged only; the lists stay as they were.
import { useCallback, useEffect, useState } from "react";
import { useLayer } from "../../core/layers";
import { templateApi as defaultApi, type TemplateApi } from "./templateApi";
import { templateCategory } from "./templates";
import type { BranchTemplate, CommitTemplate } from "./types";
import styles from "./CommitForm.module.css";

export interface TemplateManagerProps {
  onClose: () => void;
  // the provider whose work items name branches ("azure", ...); opens on the branch tab
  provider?: string | null;
  api?: TemplateApi;
}

const PROVIDER_NAMES: Record<string, string> = {
  azure: "Azure DevOps",
  github: "GitHub",
  gitlab: "GitLab",
  jira: "Jira",
  bitbucket: "Bitbucket",
};

const PLACEHOLDERS: [string, string][] = [
  ["{id}", "Work item ID"],
  ["{slug}", "Slugified title"],
  ["{title}", "Slugified title"],
  ["{type}", "Work item type"],
  ["{user}", "Your user name"],
  ["{parentId}", "Parent work item ID (empty without a parent)"],
];

interface Draft {
  name: string;
  template: string;
  category: string;
}

const emptyDraft: Draft = { name: "", template: "", category: "" };

function CommitTemplateForm({
  draft,
  onChange,
  onSave,
  onCancel,
  saveLabel,
}: {
  draft: Draft;
  onChange: (d: Draft) => void;
  onSave: () => void;
  onCancel: () => void;
  saveLabel: string;
}) {
  const ok = draft.name.trim() !== "" && draft.template.trim() !== "";
  return (
    <div className={styles.tplForm}>
      <input className="input" placeholder="Name" value={draft.name} onChange={(e) => onChange({ ...draft, name: e.target.value })} />
      <textarea
        className="input"
        placeholder="Template text"
        value={draft.template}
        onChange={(e) => onChange({ ...draft, template: e.target.value })}
      />
      <input
        className="input"
        placeholder="Category (default: custom)"
        value={draft.category}
        onChange={(e) => onChange({ ...draft, category: e.target.value })}
      />
      <div className={styles.tplActions}>
        <button className="btn btn-secondary" onClick={onCancel}>
          Cancel
        </button>
        <button className="btn btn-primary" disabled={!ok} onClick={onSave}>
          {saveLabel}
        </button>
      </div>
    </div>
  );
}

export function TemplateManager({ onClose, provider, api = defaultApi }: TemplateManagerProps) {
  const [tab, setTab] = useState<"commit" | "branch">(provider ? "branch" : "commit");
  const [commitTemplates, setCommitTemplates] = useState<CommitTemplate[]>([]);
  const [branchTemplates, setBranchTemplates] = useState<BranchTemplate[]>([]);
  const [adding, setAdding] = useState(false);
  const [draft, setDraft] = useState<Draft>(emptyDraft);
  const [editing, setEditing] = useState<{ id: string; draft: Draft } | null>(null);
  const [branchDraft, setBranchDraft] = useState({ name: "", pattern: "" });

  const loadCommit = useCallback(
    () =>
      api
        .getCommitTemplates()
        .then((t) => setCommitTemplates(Array.isArray(t) ? t : []))
        .catch((e) => console.error("Failed to load commit templates:", e)),
    [api],
  );
  const loadBranch = useCallback(
    () =>
      api
        .getBranchTemplates()
        .then((t) => setBranchTemplates(Array.isArray(t) ? t : []))
        .catch((e) => console.error("Failed to load branch templates:", e)),
    [api],
  );
  useEffect(() => {
    loadCommit();
    loadBranch();
  }, [loadCommit, loadBranch]);

  const addCommit = async () => {
    if (!draft.name.trim() || !draft.template.trim()) return;
    try {
      await api.createCommitTemplate(draft.name.trim(), draft.template.trim(), templateCategory(draft.category));
      setAdding(false);
      setDraft(emptyDraft);
      loadCommit();
    } catch (e) {
      console.error("Failed to create commit template:", e);
    }
  };

  const saveEdit = async () => {
    if (!editing || !editing.draft.name.trim() || !editing.draft.template.trim()) return;
    const d = editing.draft;
    try {
      await api.updateCommitTemplate(editing.id, d.name.trim(), d.template.trim(), templateCategory(d.category));
      setEditing(null);
      loadCommit();
    } catch (e) {
      console.error("Failed to update commit template:", e);
    }
  };

  const remove = async (run: () => Promise<unknown>, reload: () => unknown, what: string) => {
    try {
      await run();
      reload();
    } catch (e) {
      console.error(`Failed to delete ${what}:`, e);
    }
  };

  const addBranch = async () => {
    const name = branchDraft.name.trim();
    const pattern = branchDraft.pattern.trim();
    if (!name || !pattern) return;
    try {
      await api.createBranchTemplate(name, pattern);
      setBranchDraft({ name: "", pattern: "" });
      loadBranch();
    } catch (e) {
      console.error("Failed to create branch template:", e);
    }
  };

  const own = commitTemplates.filter((t) => !t.is_builtin);
  const builtin = commitTemplates.filter((t) => t.is_builtin);
  const providerName = provider ? (PROVIDER_NAMES[provider] ?? provider) : null;

  const layer = useLayer(true, onClose);

  return (
    <div className="modal-overlay" onClick={onClose}>
      <div ref={layer} aria-modal="true" className={`modal ${styles.manager}`} role="dialog" aria-label="Templates" onClick={(e) => e.stopPropagation()}>
        <div className="modal-header">
          <h3 className="modal-title">Templates</h3>
        </div>
        <div className={styles.tabs} role="tablist">
          <button role="tab" aria-selected={tab === "commit"} className={`${styles.tab} ${tab === "commit" ? styles.tabOn : ""}`} onClick={() => setTab("commit")}>
            Commit Templates
          </button>
          <button role="tab" aria-selected={tab === "branch"} className={`${styles.tab} ${tab === "branch" ? styles.tabOn : ""}`} onClick={() => setTab("branch")}>
            Branch Templates
          </button>
        </div>
        <div className={`modal-body ${styles.managerBody}`}>
          {tab === "commit" ? (
            <>
              {adding ? (
                <CommitTemplateForm
                  draft={draft}
                  onChange={setDraft}
                  onSave={addCommit}
                  onCancel={() => {
                    setAdding(false);
                    setDraft(emptyDraft);
                  }}
                  saveLabel="Add"
                />
              ) : (
                <button className="btn btn-secondary" onClick={() => setAdding(true)}>
                  Add Custom Template
                </button>
              )}
              {own.map((t) =>
                editing?.id === t.id ? (
                  <CommitTemplateForm
                    key={t.id}
                    draft={editing.draft}
                    onChange={(d) => setEditing({ id: t.id, draft: d })}
                    onSave={saveEdit}
                    onCancel={() => setEditing(null)}
                    saveLabel="Save"
                  />
                ) : (
                  <div key={t.id} className={styles.tplRow}>
                    <div>
                      <div className={styles.tplName}>{t.name}</div>
                      <div className={styles.itemText}>{t.template}</div>
                      <div className={styles.tplMeta}>{t.category}</div>
                    </div>
                    <button
                      className="btn btn-ghost"
                      onClick={() => setEditing({ id: t.id, draft: { name: t.name, template: t.template, category: t.category } })}
                    >
                      Edit
                    </button>
                    <button className="btn btn-danger" onClick={() => remove(() => api.deleteCommitTemplate(t.id), loadCommit, "commit template")}>
                      Delete
                    </button>
                  </div>
                ),
              )}
              {builtin.map((t) => (
                <div key={t.id} className={styles.tplRow}>
                  <div>
                    <div className={styles.tplName}>{t.name}</div>
                    <div className={styles.itemText}>{t.template}</div>
                  </div>
                  <span className={styles.builtin}>Built-in</span>
                </div>
              ))}
              {own.length === 0 && builtin.length === 0 && (
                <div className={styles.emptyNote}>No templates yet. Add your first template above.</div>
              )}
            </>
          ) : (
            <>
              <div className={styles.tplForm}>
                <input className="input" placeholder="Name" value={branchDraft.name} onChange={(e) => setBranchDraft({ ...branchDraft, name: e.target.value })} />
                <input
                  className="input"
                  placeholder="Pattern, e.g. feature/{id}-{slug}"
                  value={branchDraft.pattern}
                  onChange={(e) => setBranchDraft({ ...branchDraft, pattern: e.target.value })}
                />
                <div className={styles.tplActions}>
                  <button className="btn btn-primary" disabled={!branchDraft.name.trim() || !branchDraft.pattern.trim()} onClick={addBranch}>
                    Add
                  </button>
                </div>
              </div>
              <div className={styles.tplForm}>
                <div className={styles.tplMeta}>
                  Placeholders {providerName && <span className={styles.providerBadge}>{providerName}</span>}
                </div>
                <div className={styles.help}>
                  {PLACEHOLDERS.map(([p, d]) => (
                    <span key={p} style={{ display: "contents" }}>
                      <code>{p}</code>
                      <span>{d}</span>
                    </span>
                  ))}
                </div>
                <div className={styles.tplMeta}>
                  Example: <code>feature/{"{id}"}-{"{slug}"}</code> → feature/42-fix-login-crash
                </div>
              </div>
              {branchTemplates.map((t) => (
                <div key={t.id} className={styles.tplRow}>
                  <div>
                    <div className={styles.tplName}>{t.name}</div>
                    <div className={styles.itemText}>{t.pattern}</div>
                  </div>
                  <button className="btn btn-danger" onClick={() => remove(() => api.deleteBranchTemplate(t.id), loadBranch, "branch template")}>
                    Delete
                  </button>
                </div>
              ))}
              {branchTemplates.length === 0 && (
                <div className={styles.emptyNote}>No branch templates yet. Add a pattern like {"{id}-{slug}"} to standardize branch naming.</div>
              )}
            </>
          )}
        </div>
      </div>
    </div>
  );
}
