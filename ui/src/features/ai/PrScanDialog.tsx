// The local check before a pull request is opened: files that look like secrets, debug output and
// to-do markers in added lines, and very large files. No model takes part.
import { useEffect, useState } from "react";
import { useLayer } from "../../core/layers";
import { Spinner } from "../../views/shared/Spinner";
import { useAi } from "./useAi";
import type { PrScanResult, ScanIssue } from "./types";
import styles from "./Ai.module.css";

const CATEGORY: Record<ScanIssue["category"], string> = {
  sensitive: "Sensitive file",
  debug: "Debug output",
  todo: "To-do marker",
  large_file: "Large file",
};

export function PrScanView({ result }: { result: PrScanResult }) {
  const { stats, issues } = result;
  return (
    <>
      <div className={styles.stats} data-testid="scan-stats">
        <span>{`${stats.files_scanned} files scanned`}</span>
        <span>{`${stats.lines_added} lines added`}</span>
        <span>{`${stats.issues_found} issues found`}</span>
      </div>
      {issues.length === 0 ? (
        <div role="status">Nothing to look at: no sensitive files, debug output or to-do markers were added.</div>
      ) : (
        issues.map((i, n) => (
          <div key={n} className={`${styles.issue} ${i.severity === "warning" ? styles.warning : styles.info}`} data-testid="scan-issue">
            <span>{CATEGORY[i.category]}</span>
            <span>
              {i.file_path}
              {i.line !== null ? `:${i.line}` : ""}
            </span>
            <span className={styles.snippet}>{i.snippet}</span>
          </div>
        ))
      )}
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
  const [done, setDone] = useState(false);
  useEffect(() => {
    void ai.scanPrIssues(p.repoId, p.sourceBranch, p.targetBranch).then((r) => {
      setResult(r);
      setDone(true);
    });
    // one scan per opening
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const layer = useLayer(true, p.onClose);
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
          {!done ? (
            <div className={styles.waiting}>
              <Spinner /> Scanning the added lines…
            </div>
          ) : result ? (
            <PrScanView result={result} />
          ) : (
            <div className={styles.error} role="alert">
              {ai.error ?? "The scan failed."}
            </div>
          )}
        </div>
        <div className="modal-footer">
          <button type="button" className="btn btn-secondary" onClick={p.onClose}>
            Close
          </button>
          {p.onContinue && result && (
            <button type="button" className="btn btn-primary" onClick={p.onContinue}>
              Continue
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
