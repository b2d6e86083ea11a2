// The local check before a pull request is opened: files that look like secrets, debug output and
// to-do markers in added lines, and very large files. No model takes part.
import { useEffect, useState } from "react";
import { useLayer } from "../../core/layers";
import { Spinner } from "../../views/shared/Spinner";
import { useAi } from "./useAi";
import type { PrScanResult, ScanIssue } from "./types";
import styles from "./Ai.module.css";

// The categories in the order shown, each with the severity that colours its icon.
export const SCAN_CATEGORIES: readonly { key: ScanIssue["category"]; label: string; severity: "warning" | "info" }[] = [
  { key: "debug", label: "Debug Statements", severity: "warning" },
  { key: "todo", label: "TODO Markers", severity: "info" },
  { key: "sensitive", label: "Sensitive Data", severity: "warning" },
  { key: "large_file", label: "Large Files", severity: "warning" },
];

const baseName = (path: string) => path.slice(path.lastIndexOf("/") + 1);
const counted = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

function StatsBar({ stats }: { stats: PrScanResult["stats"] }) {
  return (
    <div className={styles.stats} data-testid="scan-stats">
      <span>{counted(stats.files_scanned, "file")}</span>
      <span>{`${counted(stats.lines_added, "line")} added`}</span>
      <span>{`${counted(stats.issues_found, "issue")} found`}</span>
    </div>
  );
}

// The findings by category; findings of a category the page does not know are left out.
export function PrScanView({ result }: { result: PrScanResult }) {
  const { stats, issues } = result;
  const [collapsed, setCollapsed] = useState<Set<string>>(new Set());
  if (issues.length === 0)
    return (
      <div className={styles.clean} role="status" data-testid="scan-clean">
        <div className={styles.stats} data-testid="scan-stats">
          <span>{`${counted(stats.files_scanned, "file")} scanned`}</span>
          <span>{`${counted(stats.lines_added, "line")} added`}</span>
        </div>
        <div className={styles.cleanMark} aria-hidden>
          ✓
        </div>
        <strong>No issues found</strong>
        <span>No debug statements, TODO markers, sensitive data or large files were added.</span>
      </div>
    );
  return (
    <>
      <StatsBar stats={stats} />
      {SCAN_CATEGORIES.map((c) => {
        const found = issues.filter((i) => i.category === c.key);
        if (found.length === 0) return null;
        const closed = collapsed.has(c.key);
        return (
          <div key={c.key} data-testid="scan-category" data-category={c.key}>
            <button
              type="button"
              className={styles.categoryHeader}
              aria-expanded={!closed}
              onClick={() => {
                const next = new Set(collapsed);
                if (closed) next.delete(c.key);
                else next.add(c.key);
                setCollapsed(next);
              }}
            >
              <span>{closed ? "▸" : "▾"}</span>
              <span className={c.severity === "warning" ? styles.iconWarning : styles.iconInfo} aria-hidden>
                {c.severity === "warning" ? "⚠" : "ℹ"}
              </span>
              <span>{c.label}</span>
              <span className={styles.count}>{found.length}</span>
            </button>
            {!closed &&
              found.map((i, n) => (
                <div key={n} className={`${styles.issue} ${c.severity === "warning" ? styles.warning : styles.info}`} data-testid="scan-issue">
                  <span title={i.file_path}>{baseName(i.file_path)}</span>
                  <span>{i.line !== null ? `L${i.line}` : ""}</span>
                  <span className={styles.snippet} title={i.snippet}>
                    {i.snippet}
                  </span>
                </div>
              ))}
          </div>
        );
      })}
    </>
  );
}

export function PrScanDialog(p: {
  repoId: string;
  sourceBranch: string;
  targetBranch: string;
  onClose(): void;
  onContinue?(): void;
}) {
  const ai = useAi();
  const [result, setResult] = useState<PrScanResult | null>(null);
  const [state, setState] = useState<"scanning" | "error" | "clean" | "results">("scanning");
  const [error, setError] = useState<string | null>(null);
  const scan = () => {
    setState("scanning");
    setError(null);
    void ai.scanPrIssues(p.repoId, p.sourceBranch, p.targetBranch).then((r) => {
      setResult(r);
      if (!r) {
        setError("The scan could not be run.");
        setState("error");
      } else setState(r.issues.length === 0 ? "clean" : "results");
    });
  };
  useEffect(() => {
    scan();
    // one scan per opening; a retry asks again
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const layer = useLayer(true, p.onClose);
  const count = result?.issues.length ?? 0;
  return (
    <div className="modal-overlay" onClick={p.onClose}>
      <div ref={layer} aria-modal="true" className={`modal ${styles.dialog}`} role="dialog" aria-label="Pull request review scan" onClick={(e) => e.stopPropagation()}>
        <div className="modal-header">
          <h3 className="modal-title">
            Review scan: <code>{p.sourceBranch}</code> into <code>{p.targetBranch}</code>
          </h3>
          <button type="button" className="btn btn-ghost" aria-label="Close review scan" onClick={p.onClose}>
            ×
          </button>
        </div>
        <div className={`modal-body ${styles.body}`}>
          {state === "scanning" ? (
            <div className={styles.waiting}>
              <Spinner /> Scanning the added lines…
            </div>
          ) : state === "error" ? (
            <div className={styles.error} role="alert">
              ⚠ {ai.error || error}
            </div>
          ) : (
            result && <PrScanView result={result} />
          )}
        </div>
        <div className="modal-footer">
          {state === "clean" && <span className={styles.footerText}>Ready for review.</span>}
          {state === "results" && (
            <span className={styles.footerText}>{`${count} issue${count === 1 ? "" : "s"} found. Look at them before you go on.`}</span>
          )}
          <button type="button" className="btn btn-secondary" onClick={p.onClose}>
            Cancel
          </button>
          {state === "error" && (
            <button type="button" className="btn btn-primary" onClick={scan}>
              Retry
            </button>
          )}
          {state === "clean" && p.onContinue && (
            <button type="button" className="btn btn-primary" onClick={p.onContinue}>
              Create PR
            </button>
          )}
          {state === "results" && p.onContinue && (
            <button type="button" className="btn btn-primary" onClick={p.onContinue}>
              Continue
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
