// The reflog tool: where HEAD (or a branch) pointed, newest first, with who moved it and when.
import { useCallback, useState } from "react";
import { useAppStore } from "../../core/appStore";
import { refsApi } from "./api";
import { shortTime } from "./format";
import type { ReflogEntry } from "./types";
import { usePanelList } from "./usePanelState";
import styles from "./RefPanels.module.css";
import { AlertLine } from "../../views/shared/AlertLine";

export function ReflogPanel() {
  const branches = useAppStore((s) => s.branches);
  const [refName, setRefName] = useState("HEAD");
  const load = useCallback((repoId: string) => refsApi.getReflog(repoId, refName), [refName]);
  const { repoId, value, error } = usePanelList<ReflogEntry[]>(load, []);
  if (!repoId) return <div className={styles.empty}>Open a repository to see its reflog.</div>;
  const refs = ["HEAD", ...(branches?.local ?? []).map((b) => `refs/heads/${b.name}`)];
  return (
    <div className={styles.panel} data-testid="reflog-panel">
      <div className={styles.form}>
        <div className={styles.formRow}>
          <select
            className="input"
            aria-label="Reference"
            value={refName}
            onChange={(e) => setRefName(e.target.value)}
          >
            {refs.map((r) => (
              <option key={r} value={r}>
                {r === "HEAD" ? "HEAD" : r.slice("refs/heads/".length)}
              </option>
            ))}
          </select>
        </div>
      </div>
      <AlertLine className={styles.error} text={error} />
      <div className={styles.list}>
        {value.length === 0 && <div className={styles.empty}>No reflog entries</div>}
        {value.map((e) => (
          <div key={e.index} className={styles.row} data-testid="reflog-row">
            <div className={styles.rowTop}>
              <span className={`${styles.meta} ${styles.mono}`}>{e.short_oid_new}</span>
              <span className={styles.title} title={e.message}>
                {e.message}
              </span>
            </div>
            <div className={styles.meta}>
              {e.summary ? `${e.summary} · ` : ""}
              {e.author} · {shortTime(e.timestamp)}
            </div>
          </div>
        ))}
      </div>
    </div>
  );
}
