// The "Custom Actions" tool: the user's own git command lines, global or for this repository, run
// here with their variables filled in. The command field holds git's arguments: no shell runs it.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { LayerBox } from "../../views/shared/LayerBox";
import { useAppStore } from "../../core/appStore";
import { useCustomActions, type CommandOutput, type CustomAction } from "../../core/hooks/useCustomActions";
import { Icon } from "../../views/shared/icons";
import { Spinner } from "../../views/shared/Spinner";
import { BUILTIN_VARIABLES, customVariables } from "./variables";
import styles from "./CustomActionsView.module.css";

type Filter = "all" | "global" | "repo";

// an action as its form edits it; a new one has no id yet
type Form = Omit<CustomAction, "id" | "sort_order" | "created_at"> & { id: string | null };

const blankForm = (): Form => ({
  id: null,
  repo_id: null,
  name: "",
  command: "",
  description: "",
  show_output: true,
  confirm_before_run: false,
});

export function CustomActionsView() {
  const repo = useAppStore((s) => s.currentRepo);
  const branch = useAppStore((s) => s.branches?.local.find((b) => b.is_head)?.name ?? null);
  const repoId = repo?.id ?? null;
  const ca = useCustomActions();
  const { getCustomActions } = ca;
  const [list, setList] = useState<CustomAction[]>([]);
  const [filter, setFilter] = useState<Filter>("all");
  const [form, setForm] = useState<Form | null>(null);
  const [output, setOutput] = useState<{ actionId: string; name: string; result: CommandOutput } | null>(null);
  const [confirming, setConfirming] = useState<CustomAction | null>(null);
  const [prompt, setPrompt] = useState<{ action: CustomAction; names: string[] } | null>(null);
  const [values, setValues] = useState<Record<string, string>>({});
  const [running, setRunning] = useState(false);

  const reload = useCallback(async () => {
    if (!repoId) return;
    setList(await getCustomActions(repoId));
  }, [repoId, getCustomActions]);
  useEffect(() => void reload(), [reload]);

  const shown = useMemo(
    () => list.filter((a) => (filter === "all" ? true : filter === "global" ? a.repo_id === null : a.repo_id !== null)),
    [list, filter],
  );

  if (!repoId || !repo) return <div className={styles.emptyState}>Open a repository to run actions on it.</div>;

  const builtins = (): Record<string, string> => ({ BRANCH: branch ?? "", COMMIT: "", REPO_PATH: repo.path });

  const execute = async (action: CustomAction, typed: Record<string, string>) => {
    setRunning(true);
    const result = await ca.runCustomAction(repoId, action.id, { ...builtins(), ...typed });
    setRunning(false);
    if (result) setOutput({ actionId: action.id, name: action.name, result });
  };

  const start = (action: CustomAction, confirmed = false) => {
    if (action.confirm_before_run && !confirmed) {
      setConfirming(action);
      return;
    }
    const names = customVariables(action.command);
    if (names.length > 0) {
      setValues({});
      setPrompt({ action, names });
      return;
    }
    void execute(action, {});
  };

  const save = async () => {
    if (!form) return;
    const fields = {
      name: form.name.trim(),
      command: form.command.trim(),
      description: (form.description ?? "").trim(),
      showOutput: form.show_output,
      confirmBeforeRun: form.confirm_before_run,
    };
    const ok = form.id ? await ca.updateCustomAction(form.id, fields) : (await ca.createCustomAction(form.repo_id, fields)) !== null;
    if (ok) {
      setForm(null);
      void reload();
    }
  };

  if (form)
    return (
      <ActionForm
        form={form}
        repoName={repo.name}
        repoId={repoId}
        error={ca.error}
        onChange={setForm}
        onCancel={() => setForm(null)}
        onSave={() => void save()}
      />
    );

  return (
    <div className={styles.view} data-testid="custom-actions">
      <div className={styles.toolbar}>
        <div className={styles.toolbarLeft}>
          <button className={styles.primaryBtn} onClick={() => setForm(blankForm())}>
            <Icon name="plus" size={12} /> New action
          </button>
        </div>
        <div className={styles.filterGroup} role="group" aria-label="Show actions">
          {(
            [
              ["all", "All"],
              ["global", "Global"],
              ["repo", "This repository"],
            ] as const
          ).map(([f, label]) => (
            <button
              key={f}
              className={`${styles.filterBtn} ${filter === f ? styles.filterBtnActive : ""}`}
              aria-pressed={filter === f}
              onClick={() => setFilter(f)}
            >
              {label}
            </button>
          ))}
        </div>
      </div>
      {ca.error && <div className={styles.error}>{ca.error}</div>}
      {ca.loading && !running && list.length === 0 && (
        <div className={styles.spinner}>
          <Spinner />
        </div>
      )}
      {output && (
        <div className={styles.output} data-testid="action-output">
          <div className={styles.outputHeader}>
            <span className={`${styles.outputBadge} ${output.result.success ? styles.outputOk : styles.outputFail}`}>
              {output.result.success ? "Done" : "Failed"}
            </span>
            <span className={styles.outputLabel}>{output.name}</span>
            <button className={styles.iconBtn} title="Close output" onClick={() => setOutput(null)}>
              <Icon name="close" size={12} />
            </button>
          </div>
          {output.result.stdout !== "" && <pre className={styles.outputText}>{output.result.stdout}</pre>}
          {output.result.stderr !== "" && <pre className={`${styles.outputText} ${styles.outputStderr}`}>{output.result.stderr}</pre>}
          {output.result.stdout === "" && output.result.stderr === "" && <div className={styles.outputNone}>The command printed nothing.</div>}
        </div>
      )}
      {prompt && (
        <LayerBox onEscape={() => setPrompt(null)} className={styles.variablePrompt} role="dialog" aria-label={`Run ${prompt.action.name}`}>
          <div className={styles.promptTitle}>Values for {prompt.action.name}</div>
          {prompt.names.map((n, i) => (
            <label key={n} className={styles.promptField}>
              <span>{"${" + n + "}"}</span>
              <input
                autoFocus={i === 0}
                value={values[n] ?? ""}
                onChange={(e) => setValues({ ...values, [n]: e.target.value })}
                onKeyDown={(e) => {
                  if (e.key === "Enter") {
                    const p = prompt;
                    setPrompt(null);
                    void execute(p.action, values);
                  }
                }}
              />
            </label>
          ))}
          <div className={styles.variablePromptActions}>
            <button className={styles.actionBtn} onClick={() => setPrompt(null)}>
              Cancel
            </button>
            <button
              className={styles.primaryBtn}
              disabled={running}
              onClick={() => {
                const p = prompt;
                setPrompt(null);
                void execute(p.action, values);
              }}
            >
              Run
            </button>
          </div>
        </LayerBox>
      )}
      {shown.length === 0 && !ca.loading ? (
        <div className={styles.emptyState}>
          <div className={styles.emptyIcon}>
            <Icon name="play" size={28} />
          </div>
          <p>No actions here yet. An action is a git command line, such as "log --oneline -n 10".</p>
        </div>
      ) : (
        <div className={styles.itemList}>
          {shown.map((a) => (
            <div key={a.id} className={styles.actionCard} data-action={a.name}>
              <div className={styles.cardHeader}>
                <span className={styles.cardName}>{a.name}</span>
                <span className={`${styles.scopeBadge} ${a.repo_id === null ? styles.scopeGlobal : styles.scopeRepo}`}>
                  {a.repo_id === null ? "Global" : "Repository"}
                </span>
              </div>
              {a.description && <div className={styles.cardDesc}>{a.description}</div>}
              <code className={styles.cardCommand}>git {a.command}</code>
              <div className={styles.cardButtons}>
                <button className={`${styles.iconBtn} ${styles.runBtn}`} disabled={running} onClick={() => start(a)}>
                  <Icon name="play" size={12} /> Run
                </button>
                <button className={styles.iconBtn} onClick={() => setForm({ ...a, id: a.id })}>
                  Edit
                </button>
                <button
                  className={styles.iconBtn}
                  onClick={async () => {
                    if (await ca.deleteCustomAction(a.id)) {
                      if (output?.actionId === a.id) setOutput(null);
                      void reload();
                    }
                  }}
                >
                  Delete
                </button>
              </div>
            </div>
          ))}
        </div>
      )}
      {confirming && (
        <div className={styles.confirmOverlay} onClick={() => setConfirming(null)}>
          <LayerBox onEscape={() => setConfirming(null)} className={styles.confirmDialog} role="dialog" aria-label="Run action" onClick={(e) => e.stopPropagation()}>
            <div className={styles.promptTitle}>Run action</div>
            <p>Run "{confirming.name}"?</p>
            <code className={styles.cardCommand}>git {confirming.command}</code>
            <div className={styles.variablePromptActions}>
              <button className={styles.actionBtn} onClick={() => setConfirming(null)}>
                Cancel
              </button>
              <button
                className={styles.primaryBtn}
                onClick={() => {
                  const a = confirming;
                  setConfirming(null);
                  start(a, true);
                }}
              >
                Run
              </button>
            </div>
          </LayerBox>
        </div>
      )}
    </div>
  );
}

function ActionForm(props: {
  form: Form;
  repoName: string;
  repoId: string;
  error: string | null;
  onChange: (f: Form) => void;
  onCancel: () => void;
  onSave: () => void;
}) {
  const { form, onChange } = props;
  const area = useRef<HTMLTextAreaElement>(null);
  const canSave = form.name.trim() !== "" && form.command.trim() !== "";
  return (
    <div className={styles.view} data-testid="action-form">
      <div className={styles.form}>
        {props.error && <div className={styles.error}>{props.error}</div>}
        <label className={styles.field}>
          <span>Name</span>
          <input value={form.name} onChange={(e) => onChange({ ...form, name: e.target.value })} />
        </label>
        <label className={styles.field}>
          <span>git's arguments (no shell: quotes group words)</span>
          <textarea
            ref={area}
            className={styles.commandInput}
            spellCheck={false}
            value={form.command}
            placeholder="log --oneline -n 10 ${BRANCH}"
            onChange={(e) => onChange({ ...form, command: e.target.value })}
          />
        </label>
        <div className={styles.chips}>
          {BUILTIN_VARIABLES.map((v) => (
            <button
              key={v}
              className={styles.variableChip}
              onClick={() => {
                onChange({ ...form, command: form.command + "${" + v + "}" });
                area.current?.focus();
              }}
            >
              {"${" + v + "}"}
            </button>
          ))}
        </div>
        <label className={styles.field}>
          <span>Description</span>
          <input value={form.description} onChange={(e) => onChange({ ...form, description: e.target.value })} />
        </label>
        <div className={styles.radios}>
          <label className={styles.radioLabel}>
            <input type="radio" checked={form.repo_id === null} onChange={() => onChange({ ...form, repo_id: null })} /> All
            repositories
          </label>
          <label className={styles.radioLabel}>
            <input type="radio" checked={form.repo_id !== null} onChange={() => onChange({ ...form, repo_id: props.repoId })} />{" "}
            Only {props.repoName}
          </label>
        </div>
        <label className={styles.radioLabel}>
          <input type="checkbox" checked={form.show_output} onChange={(e) => onChange({ ...form, show_output: e.target.checked })} />{" "}
          Show output
        </label>
        <label className={styles.radioLabel}>
          <input
            type="checkbox"
            checked={form.confirm_before_run}
            onChange={(e) => onChange({ ...form, confirm_before_run: e.target.checked })}
          />{" "}
          Ask before running
        </label>
        <div className={styles.variablePromptActions}>
          <button className={styles.actionBtn} onClick={props.onCancel}>
            Cancel
          </button>
          <button className={styles.primaryBtn} disabled={!canSave} onClick={props.onSave}>
            {form.id ? "Save" : "Create"}
          </button>
        </div>
      </div>
    </div>
  );
}
