// A branch for one issue: its name from a branch template (the built-in one or the user's own,
// shared with the staging page), made from a chosen source branch. New templates can be added
// and stored ones removed in place.
import { useEffect, useRef, useState } from "react";
import { useAppStore } from "../../core/appStore";
import { commandErrorMessage, invokeCommand } from "../../core/client";
import { templateApi } from "../staging/templateApi";
import { branchUserValue, DEFAULT_BRANCH_TEMPLATE, expandBranchTemplate, withDefaultBranchTemplate } from "../staging/templates";
import type { BranchTemplate } from "../staging/types";
import type { GithubIssue } from "./types";
import { GithubDialog } from "./GithubParts";
import styles from "./Github.module.css";
import { currentBranchName } from "../../core/appChoice";
import { NameOptions } from "../../views/shared/Options";

export function IssueBranchDialog({ issue, onClose }: { issue: GithubIssue; onClose(created: string | null): void }) {
  const repo = useAppStore((s) => s.currentRepo);
  const profile = useAppStore((s) => s.currentProfile);
  const branches = useAppStore((s) => s.branches);
  const names = (branches?.local ?? []).map((b) => b.name);
  const current = currentBranchName(branches);
  const vars = { id: issue.number, title: issue.title, type: "issue", user: branchUserValue(profile?.git_email) };
  const expand = (pattern: string) => expandBranchTemplate(pattern, vars);

  const [templates, setTemplates] = useState<BranchTemplate[]>([DEFAULT_BRANCH_TEMPLATE]);
  const [chosen, setChosen] = useState(DEFAULT_BRANCH_TEMPLATE.id);
  const [name, setName] = useState(() => expand(DEFAULT_BRANCH_TEMPLATE.pattern));
  const [source, setSource] = useState(current);
  const [adding, setAdding] = useState(false);
  const [newName, setNewName] = useState("");
  const [newPattern, setNewPattern] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const nameRef = useRef<HTMLInputElement>(null);

  const reload = async () => {
    try {
      const stored = await templateApi.getBranchTemplates();
      const all = withDefaultBranchTemplate(stored);
      setTemplates(all);
      return all;
    } catch (e) {
      setError(commandErrorMessage(e));
      return null;
    }
  };
  useEffect(() => {
    void reload();
    nameRef.current?.focus();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  useEffect(() => {
    if (!source && current) setSource(current);
  }, [current, source]);

  const choose = (id: string, list = templates) => {
    const t = list.find((x) => x.id === id) ?? DEFAULT_BRANCH_TEMPLATE;
    setChosen(t.id);
    setName(expand(t.pattern));
  };

  const addTemplate = async () => {
    const n = newName.trim();
    const p = newPattern.trim();
    if (!n || !p) return setError("A template needs a name and a pattern");
    setError(null);
    try {
      await templateApi.createBranchTemplate(n, p);
    } catch (e) {
      return setError(commandErrorMessage(e));
    }
    setAdding(false);
    setNewName("");
    setNewPattern("");
    const all = await reload();
    const made = all?.find((t) => t.name === n && t.pattern === p);
    if (made && all) choose(made.id, all);
  };

  const deleteTemplate = async () => {
    if (chosen === DEFAULT_BRANCH_TEMPLATE.id) return;
    setError(null);
    try {
      await templateApi.deleteBranchTemplate(chosen);
    } catch (e) {
      return setError(commandErrorMessage(e));
    }
    const all = await reload();
    choose(DEFAULT_BRANCH_TEMPLATE.id, all ?? templates);
  };

  const create = async () => {
    const branchName = name.trim();
    if (!repo || !branchName) return;
    setBusy(true);
    setError(null);
    try {
      if (source) await invokeCommand("create_branch_from", { repoId: repo.id, branchName, sourceBranch: source });
      else await invokeCommand("create_branch", { repoId: repo.id, branchName });
    } catch (e) {
      setBusy(false);
      return setError(commandErrorMessage(e));
    }
    const app = useAppStore.getState();
    await Promise.all([app.loadBranches(), app.loadCommitGraph()]);
    app.setSelectedBranch(branchName);
    setBusy(false);
    onClose(branchName);
  };

  return (
    <GithubDialog
      label={`Create Branch for #${issue.number}`}
      testId="issue-branch-dialog"
      title={<>Create Branch for #{issue.number}</>}
      busy={busy}
      onCancel={() => onClose(null)}
      error={error}
      onSubmit={() => void create()}
      submitDisabled={busy || !name.trim()}
      submit={busy ? "Creating..." : "Create branch"}
    >
      <div className={styles.branches}>
        <label>
          Template
          <select className="input" aria-label="Template" value={chosen} onChange={(e) => choose(e.target.value)} disabled={busy}>
            {templates.map((t) => (
              <option key={t.id} value={t.id}>
                {t.id === DEFAULT_BRANCH_TEMPLATE.id ? t.name : `${t.name} (${t.pattern})`}
              </option>
            ))}
          </select>
        </label>
        {chosen !== DEFAULT_BRANCH_TEMPLATE.id && (
          <button className="btn btn-secondary" onClick={() => void deleteTemplate()} disabled={busy} aria-label="Delete template">
            Delete
          </button>
        )}
        {!adding && (
          <button className="btn btn-secondary" onClick={() => setAdding(true)} disabled={busy}>
            New template
          </button>
        )}
      </div>
      {adding && (
        <div className={styles.form} data-testid="branch-template-form">
          <label>
            Template name
            <input className="input" value={newName} onChange={(e) => setNewName(e.target.value)} aria-label="Template name" />
          </label>
          <label>
            Pattern ({"{id}"}, {"{slug}"}, {"{type}"}, {"{user}"})
            <input
              className="input"
              value={newPattern}
              onChange={(e) => setNewPattern(e.target.value)}
              aria-label="Template pattern"
              placeholder="fix/{id}-{slug}"
            />
          </label>
          {newPattern.trim() && (
            <div>
              Preview: <span className={styles.preview}>{expand(newPattern.trim())}</span>
            </div>
          )}
          <div className={styles.row}>
            <button className="btn btn-primary" onClick={() => void addTemplate()}>
              Save template
            </button>
            <button className="btn btn-secondary" onClick={() => setAdding(false)}>
              Cancel
            </button>
          </div>
        </div>
      )}
      <label>
        Branch name
        <input ref={nameRef} className="input" value={name} onChange={(e) => setName(e.target.value)} aria-label="Branch name" disabled={busy} />
      </label>
      <label>
        Source branch
        <select className="input" aria-label="Source branch" value={source} onChange={(e) => setSource(e.target.value)} disabled={busy}>
          <option value="">Current HEAD</option>
          <NameOptions names={names} />
        </select>
      </label>
    </GithubDialog>
  );
}
