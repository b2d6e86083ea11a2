// The repository's .gitignore in an editor, with a pattern field, the built-in templates and a
// test of whether a path is ignored; the global excludes file is shown read-only.
import { useEffect, useState } from "react";
import { useRepoReload } from "../../core/hooks/useRepoReload";
import { useAppStore } from "../../core/appStore";
import { useGitignore, type GitignoreContent, type GitignoreTemplate } from "../../core/hooks/useRepoTools";
import styles from "../../views/shared/ToolPage.module.css";
import { DismissableAlert } from "../../views/shared/DismissableAlert";

export function GitignoreView() {
  const repo = useAppStore((s) => s.currentRepo);
  const gi = useGitignore();
  const [file, setFile] = useState<GitignoreContent | null>(null);
  const [text, setText] = useState("");
  const [templates, setTemplates] = useState<GitignoreTemplate[]>([]);
  const [template, setTemplate] = useState("");
  const [pattern, setPattern] = useState("");
  const [probe, setProbe] = useState("");
  const [probeAnswer, setProbeAnswer] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);
  const repoId = repo?.id ?? null;

  const reload = useRepoReload(repoId, async (id) => {
    const f = await gi.getGitignore(id);
    setFile(f);
    setText(f?.content ?? "");
  });
  // the templates are read again with each repository, after its file
  useEffect(() => {
    void gi.getGitignoreTemplates().then((t) => {
      setTemplates(t);
      setTemplate(t[0]?.name ?? "");
    });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [reload]);
  if (!repoId) return null;

  const dirty = file !== null && text !== file.content;
  const changed = async (ok: boolean) => {
    if (!ok) return;
    await reload();
    void useAppStore.getState().loadRepoStatus();
  };
  const save = async () => {
    const ok = await gi.saveGitignore(repoId, text);
    setSaved(ok);
    await changed(ok);
  };

  return (
    <div className={styles.page} data-testid="gitignore-view">
      <div className={styles.toolbar}>
        <span className={styles.toolbarTitle}>{file?.exists ? ".gitignore" : ".gitignore (not created yet)"}</span>
        <button className="btn btn-primary" disabled={gi.loading || !dirty} onClick={() => void save()}>
          Save
        </button>
        <button className="btn btn-ghost" disabled={gi.loading || !dirty} onClick={() => setText(file?.content ?? "")}>
          Revert
        </button>
      </div>
      <div className={styles.body}>
        <DismissableAlert className={styles.error} text={gi.error} onDismiss={() => gi.setError(null)} />
        {saved && !dirty && <div className={styles.success}>Saved.</div>}
        <form
          className={styles.row}
          onSubmit={(e) => {
            e.preventDefault();
            if (!pattern.trim()) return;
            void gi.addGitignorePattern(repoId, pattern).then(async (ok) => {
              if (ok) setPattern("");
              await changed(ok);
            });
          }}
        >
          <input className="input" aria-label="Pattern to add" placeholder="*.log" value={pattern} onChange={(e) => setPattern(e.target.value)} />
          <button type="submit" className="btn btn-secondary" disabled={gi.loading || dirty || !pattern.trim()}>
            Add pattern
          </button>
        </form>
        <div className={styles.row}>
          <select className="input" aria-label="Template" value={template} onChange={(e) => setTemplate(e.target.value)}>
            {templates.map((t) => (
              <option key={t.name} value={t.name}>
                {t.name}
              </option>
            ))}
          </select>
          <button
            className="btn btn-secondary"
            disabled={gi.loading || dirty || !template}
            onClick={() => void gi.appendGitignoreTemplate(repoId, template).then(changed)}
          >
            Append template
          </button>
        </div>
        <textarea
          className={`input ${styles.editor}`}
          aria-label=".gitignore content"
          spellCheck={false}
          value={text}
          onChange={(e) => {
            setText(e.target.value);
            setSaved(false);
          }}
        />
        <form
          className={styles.row}
          onSubmit={(e) => {
            e.preventDefault();
            const p = probe;
            if (!p) return;
            void gi.checkPathIgnored(repoId, p).then((ignored) => setProbeAnswer(`${p} is ${ignored ? "ignored" : "not ignored"}`));
          }}
        >
          <input className="input" aria-label="Path to test" placeholder="build/output.o" value={probe} onChange={(e) => setProbe(e.target.value)} />
          <button type="submit" className="btn btn-ghost" disabled={!probe}>
            Test path
          </button>
        </form>
        {probeAnswer && <div className={styles.muted} data-testid="ignore-probe">{probeAnswer}</div>}
        <div className={styles.section}>
          <div className={styles.sectionTitle}>Global excludes</div>
          <div className={styles.muted} title={file?.global_path}>
            {file?.global_path ? `${file.global_path}${file.global_exists ? "" : " (missing)"}` : "No global excludes file"}
          </div>
          {file?.global_content && <pre className={styles.output}>{file.global_content}</pre>}
        </div>
      </div>
    </div>
  );
}
