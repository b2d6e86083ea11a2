// Two branches of the open repository side by side: the commits each has that the other lacks,
// and the files that differ with their line counts.
import { useEffect, useState } from "react";
import { countOf } from "../../core/counts";
import { useLayer } from "../../core/layers";
import { useAppStore } from "../../core/appStore";
import { commandErrorMessage, invokeCommand } from "../../core/client";
import { canCompare, defaultChoices, firstTab, type BranchComparison, type CompareCommit, type CompareTab } from "./compare";
import styles from "../bisect/Bisect.module.css";
import { AlertLine } from "../../views/shared/AlertLine";

const STATUS_COLOURS: Record<string, string> = {
  added: "var(--accent-green)",
  deleted: "var(--accent-red)",
  modified: "var(--accent-orange)",
  renamed: "var(--accent-purple)",
};

export function BranchCompareDialog({
  initialBaseBranch = "",
  initialCompareBranch = "",
  onClose,
}: {
  initialBaseBranch?: string;
  initialCompareBranch?: string;
  onClose(): void;
}) {
  const repo = useAppStore((s) => s.currentRepo);
  const branches = useAppStore((s) => s.branches);
  const [base, setBase] = useState(initialBaseBranch);
  const [other, setOther] = useState(initialCompareBranch);
  const [result, setResult] = useState<BranchComparison | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const [tab, setTab] = useState<CompareTab>("ahead");

  useEffect(() => {
    const d = defaultChoices(branches, base, other);
    if (d.base !== base) setBase(d.base);
    if (d.compare !== other) setOther(d.compare);
  }, [branches]); // eslint-disable-line react-hooks/exhaustive-deps

  const choose = (set: (v: string) => void) => (v: string) => {
    set(v);
    setResult(null);
    setError(null);
  };
  const run = async () => {
    if (!repo) return;
    setRunning(true);
    setError(null);
    setResult(null);
    try {
      const r = await invokeCommand<BranchComparison>("compare_branches", { repoId: repo.id, baseBranch: base, compareBranch: other });
      setResult(r);
      setTab(firstTab(r));
    } catch (e) {
      setError(commandErrorMessage(e) || "The branches could not be compared");
    } finally {
      setRunning(false);
    }
  };

  const selector = (label: string, value: string, onChange: (v: string) => void) => (
    <label className={styles.field}>
      {label}
      <select className="input" aria-label={label} value={value} onChange={(e) => onChange(e.target.value)} style={{ width: "100%" }}>
        <option value="">Select branch...</option>
        <optgroup label="Local branches">
          {branches?.local.map((b) => (
            <option key={b.name} value={b.name}>
              {b.name}
              {b.is_head ? " (current)" : ""}
            </option>
          ))}
        </optgroup>
        <optgroup label="Remote branches">
          {branches?.remote.map((b) => (
            <option key={b.name} value={b.name}>
              {b.name}
            </option>
          ))}
        </optgroup>
      </select>
    </label>
  );
  const commitList = (list: CompareCommit[], empty: string) =>
    list.length === 0 ? (
      <span className={styles.emptyMark}>{empty}</span>
    ) : (
      list.map((c) => (
        <div key={c.oid} data-testid="compare-commit" style={{ display: "flex", gap: 8, fontSize: 12 }}>
          <code className={styles.commitOid}>{c.short_oid}</code>
          <span className={styles.fieldHint}>
            {new Date(c.timestamp * 1000).toLocaleString(undefined, { year: "numeric", month: "numeric", day: "numeric", hour: "2-digit", minute: "2-digit" })}
          </span>
          <span style={{ flex: 1 }}>{c.message}</span>
          <span className={styles.fieldHint}>{c.author}</span>
        </div>
      ))
    );

  const layer = useLayer(true, onClose);

  return (
    <div className={styles.overlay} onClick={onClose}>
      <div ref={layer} aria-modal="true" className={styles.panel} role="dialog" aria-label="Compare branches" onClick={(e) => e.stopPropagation()} style={{ width: "min(720px, calc(100vw - 40px))" }}>
        <div className={styles.header}>
          <div className={styles.headerContent}>Compare branches</div>
          <button className={styles.closeBtn} aria-label="Close comparison" onClick={onClose}>
            ✕
          </button>
        </div>
        <div className={styles.content}>
          {selector("Base branch", base, choose(setBase))}
          <button
            type="button"
            className="btn btn-ghost"
            style={{ alignSelf: "center" }}
            onClick={() => {
              setBase(other);
              setOther(base);
              setResult(null);
              setError(null);
            }}
          >
            ⇅ Swap branches
          </button>
          {selector("Compare with", other, choose(setOther))}
          <button className="btn btn-primary" style={{ alignSelf: "flex-start" }} disabled={!canCompare(base, other, running)} onClick={() => void run()}>
            {running ? <span className={styles.spinner}>Comparing</span> : "Compare"}
          </button>
          <AlertLine className={styles.error} text={error} />
          {!result && !error && canCompare(base, other, false) && <div className={styles.fieldHint}>Compare to see the commits and files that differ.</div>}
          {result && (
            <>
              <div data-testid="compare-summary" style={{ display: "flex", gap: 14, fontSize: 13 }}>
                <span>
                  Ahead ↑ <strong data-testid="compare-ahead">{result.ahead_count}</strong>
                </span>
                <span>
                  Behind ↓ <strong data-testid="compare-behind">{result.behind_count}</strong>
                </span>
                <span>{countOf(result.files_changed.length, "file")}</span>
                <span style={{ color: "var(--accent-green)" }}>+{result.total_additions}</span>
                <span style={{ color: "var(--accent-red)" }}>-{result.total_deletions}</span>
              </div>
              <div role="tablist" style={{ display: "flex", gap: 6 }}>
                {(
                  [
                    ["ahead", `Commits ahead (${result.ahead_count})`],
                    ["behind", `Commits behind (${result.behind_count})`],
                    ["files", `Files (${result.files_changed.length})`],
                  ] as [CompareTab, string][]
                ).map(([id, label]) => (
                  <button key={id} role="tab" aria-selected={tab === id} className={`btn ${tab === id ? "btn-secondary" : "btn-ghost"}`} onClick={() => setTab(id)}>
                    {label}
                  </button>
                ))}
              </div>
              <div style={{ display: "flex", flexDirection: "column", gap: 4 }}>
                {tab === "ahead" && commitList(result.ahead_commits, "No commits ahead")}
                {tab === "behind" && commitList(result.behind_commits, "No commits behind")}
                {tab === "files" &&
                  (result.files_changed.length === 0 ? (
                    <span className={styles.emptyMark}>No modified files</span>
                  ) : (
                    result.files_changed.map((f) => (
                      <div key={f.path} style={{ display: "flex", gap: 8, fontSize: 12 }}>
                        <span style={{ color: STATUS_COLOURS[f.status.toLowerCase()] ?? "var(--text-secondary)" }}>●</span>
                        <span>{f.filename}</span>
                        <span className={styles.fieldHint} style={{ flex: 1 }}>
                          {f.path}
                        </span>
                        {f.additions > 0 && <span style={{ color: "var(--accent-green)" }}>+{f.additions}</span>}
                        {f.deletions > 0 && <span style={{ color: "var(--accent-red)" }}>-{f.deletions}</span>}
                      </div>
                    ))
                  ))}
              </div>
            </>
          )}
        </div>
      </div>
    </div>
  );
}
