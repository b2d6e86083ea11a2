// The "Git Hooks" tool: the hook scripts git runs in the current repository, switched on and off,
// edited, created from scratch or from a template, and deleted.
import { useEffect, useMemo, useRef, useState } from "react";
import { LayerBox } from "../../views/shared/LayerBox";
import { useAppStore } from "../../core/appStore";
import { useGitHooks, type GitHook, type HookTemplate } from "../../core/hooks/useGitHooks";
import { Icon } from "../../views/shared/icons";
import { STARTER_SCRIPT, lastSegment, offeredHookNames, previewLine } from "./hookList";
import styles from "./HooksView.module.css";

type Page = "list" | "editor" | "templates";

export function HooksView() {
  const repo = useAppStore((s) => s.currentRepo);
  const repoId = repo?.id ?? null;
  const g = useGitHooks();
  const { loadHooksStatus, loadTemplates } = g;
  const [page, setPage] = useState<Page>("list");
  const [editName, setEditName] = useState("");
  const [editText, setEditText] = useState("");
  const [isNew, setIsNew] = useState(false);
  const [picking, setPicking] = useState(false);
  const [pickName, setPickName] = useState("");
  const [confirmDelete, setConfirmDelete] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);

  useEffect(() => {
    if (!repoId) return;
    void loadHooksStatus(repoId);
    void loadTemplates();
  }, [repoId, loadHooksStatus, loadTemplates]);

  const hooks = useMemo(() => g.hooksStatus?.hooks ?? [], [g.hooksStatus]);
  const offered = useMemo(() => offeredHookNames(hooks), [hooks]);

  if (!repoId) return <div className={styles.empty}>Open a repository to manage its hooks.</div>;

  const reload = () => void loadHooksStatus(repoId);
  const quietly = async (f: () => Promise<void>) => {
    try {
      await f();
      return true;
    } catch {
      return false;
    }
  };

  const openEditor = (name: string, text: string, fresh: boolean) => {
    setEditName(name);
    setEditText(text);
    setIsNew(fresh);
    setPage("editor");
  };
  const closeEditor = () => {
    setPage("list");
    setEditName("");
    setEditText("");
  };

  if (page === "editor")
    return (
      <HookEditor
        title={isNew ? `New hook: ${editName}` : editName}
        text={editText}
        saving={saving}
        onChange={setEditText}
        onCancel={closeEditor}
        onSave={async () => {
          setSaving(true);
          const ok = await quietly(() => g.saveHook(repoId, editName, editText));
          setSaving(false);
          if (ok) {
            closeEditor();
            reload();
          }
        }}
        error={g.error}
      />
    );

  if (page === "templates")
    return (
      <TemplateList
        templates={g.templates}
        taken={new Set(hooks.map((h) => h.name))}
        onBack={() => setPage("list")}
        onUse={(t) => openEditor(t.hook_type, t.content, true)}
      />
    );

  return (
    <div className={styles.view} data-testid="hooks-view">
      <div className={styles.toolbar}>
        <button className={styles.actionBtn} onClick={() => setPage("templates")}>
          Templates
        </button>
        <div className={styles.toolbarRight}>
          <button
            className={styles.actionBtn}
            onClick={() => {
              setPicking(true);
              setPickName(offered[0] ?? "");
            }}
          >
            <Icon name="plus" size={12} /> New hook
          </button>
          <button className={styles.actionBtn} onClick={reload} disabled={g.loading} title="Refresh">
            Refresh
          </button>
        </div>
      </div>
      {g.error && <div className={styles.error}>{g.error}</div>}
      {g.hooksStatus?.framework && (
        <div className={styles.frameworkBanner}>
          Hooks here are managed by <span className={styles.frameworkName}>{g.hooksStatus.framework.kind}</span>{" "}
          (
          <span className={styles.frameworkPath} title={g.hooksStatus.framework.config_path}>
            {lastSegment(g.hooksStatus.framework.config_path)}
          </span>
          ): changes made here may be overwritten.
        </div>
      )}
      {picking && (
        <div className={styles.newHookActions}>
          <select aria-label="Hook to create" value={pickName} onChange={(e) => setPickName(e.target.value)}>
            {offered.length === 0 ? (
              <option value="" />
            ) : (
              offered.map((n) => (
                <option key={n} value={n}>
                  {n}
                </option>
              ))
            )}
          </select>
          <button className={styles.actionBtn} onClick={() => setPicking(false)}>
            Cancel
          </button>
          <button
            className={styles.newHookBtnPrimary}
            disabled={!pickName}
            onClick={() => {
              setPicking(false);
              openEditor(pickName, STARTER_SCRIPT, true);
            }}
          >
            Create
          </button>
        </div>
      )}
      {hooks.length === 0 && g.hooksStatus ? (
        <div className={styles.empty}>
          <p>No hooks in {g.hooksStatus.hooks_dir}</p>
          <button className={styles.actionBtn} onClick={() => setPage("templates")}>
            Start from a template
          </button>
        </div>
      ) : (
        <ul className={styles.hookList}>
          {hooks.map((h, i) => (
            <HookRow
              key={`${h.name}-${i}`}
              hook={h}
              onToggle={async () => {
                if (await quietly(() => g.toggleHook(repoId, h.name, !h.enabled))) reload();
              }}
              onEdit={async () => openEditor(h.name, await g.getHookContent(repoId, h.name), false)}
              onDelete={() => setConfirmDelete(h.name)}
            />
          ))}
        </ul>
      )}
      {confirmDelete !== null && (
        <div className={styles.confirmOverlay} onClick={() => setConfirmDelete(null)}>
          <LayerBox onEscape={() => setConfirmDelete(null)} className={styles.confirmBox} role="dialog" aria-label="Delete hook" onClick={(e) => e.stopPropagation()}>
            <p>
              Delete the hook <strong>{confirmDelete}</strong>? Its script is removed from the hooks folder.
            </p>
            <div className={styles.confirmButtons}>
              <button className={styles.actionBtn} onClick={() => setConfirmDelete(null)}>
                Cancel
              </button>
              <button
                className={styles.confirmDelete}
                onClick={async () => {
                  const name = confirmDelete;
                  setConfirmDelete(null);
                  if (await quietly(() => g.deleteHook(repoId, name))) reload();
                }}
              >
                Delete
              </button>
            </div>
          </LayerBox>
        </div>
      )}
    </div>
  );
}

function HookRow({ hook, onToggle, onEdit, onDelete }: { hook: GitHook; onToggle: () => void; onEdit: () => void; onDelete: () => void }) {
  return (
    <li className={styles.hookItem} data-hook={hook.name}>
      <button
        className={`${styles.hookToggle} ${hook.enabled ? styles.hookToggleEnabled : ""}`}
        title={hook.enabled ? "Disable hook" : "Enable hook"}
        aria-pressed={hook.enabled}
        onClick={onToggle}
      />
      <div className={styles.hookInfo}>
        <div className={styles.hookNameRow}>
          <span className={`${styles.hookName} ${hook.enabled ? "" : styles.hookNameDisabled}`}>{hook.name}</span>
        </div>
        <div className={styles.hookPreview}>{previewLine(hook.content)}</div>
      </div>
      <div className={styles.hookActions}>
        <button className={styles.hookActionBtn} title="Edit script" onClick={onEdit}>
          Edit
        </button>
        <button className={`${styles.hookActionBtn} ${styles.hookDeleteBtn}`} title="Delete hook" onClick={onDelete}>
          <Icon name="close" size={12} />
        </button>
      </div>
    </li>
  );
}

function HookEditor(props: {
  title: string;
  text: string;
  saving: boolean;
  error: string | null;
  onChange: (t: string) => void;
  onCancel: () => void;
  onSave: () => void;
}) {
  const area = useRef<HTMLTextAreaElement>(null);
  useEffect(() => area.current?.focus(), []);
  return (
    <div className={styles.editorView} data-testid="hook-editor">
      <div className={styles.toolbar}>
        <button className={styles.editorBackBtn} onClick={props.onCancel} title="Back to the hooks">
          <Icon name="back" size={12} />
        </button>
        <span className={styles.editorTitle}>{props.title}</span>
      </div>
      {props.error && <div className={styles.error}>{props.error}</div>}
      <textarea
        ref={area}
        className={styles.editorText}
        spellCheck={false}
        aria-label="Hook script"
        value={props.text}
        onChange={(e) => props.onChange(e.target.value)}
      />
      <div className={styles.editorButtons}>
        <button className={styles.actionBtn} onClick={props.onCancel}>
          Cancel
        </button>
        <button className={styles.editorSaveBtn} disabled={props.saving || props.text.trim() === ""} onClick={props.onSave}>
          {props.saving ? "Saving…" : "Save"}
        </button>
      </div>
    </div>
  );
}

function TemplateList({
  templates,
  taken,
  onBack,
  onUse,
}: {
  templates: HookTemplate[];
  taken: ReadonlySet<string>;
  onBack: () => void;
  onUse: (t: HookTemplate) => void;
}) {
  const groups = new Map<string, HookTemplate[]>();
  for (const t of templates) groups.set(t.hook_type, [...(groups.get(t.hook_type) ?? []), t]);
  return (
    <div className={styles.view} data-testid="hook-templates">
      <div className={styles.toolbar}>
        <button className={styles.editorBackBtn} onClick={onBack} title="Back to the hooks">
          <Icon name="back" size={12} />
        </button>
        <span className={styles.editorTitle}>Templates</span>
      </div>
      <div className={styles.templateScroll}>
        {[...groups].map(([type, list]) => (
          <section key={type}>
            <div className={styles.groupLabel}>{type}</div>
            {list.map((t) => (
              <div key={t.name} className={styles.templateItem} data-template={t.name}>
                <div className={styles.templateInfo}>
                  <div className={styles.templateName}>{t.name}</div>
                  <div className={styles.templateDesc}>{t.description}</div>
                </div>
                <button
                  className={styles.templateUseBtn}
                  disabled={taken.has(t.hook_type)}
                  title={taken.has(t.hook_type) ? `A ${t.hook_type} hook exists already` : undefined}
                  onClick={() => onUse(t)}
                >
                  Use
                </button>
              </div>
            ))}
          </section>
        ))}
      </div>
    </div>
  );
}
