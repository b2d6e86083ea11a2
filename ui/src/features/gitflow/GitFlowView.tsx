// Git-flow of the current repository: its state, initialisation, and the start and finish of
// features, releases and hotfixes.
import { useState } from "react";
import { useRepoReload } from "../../core/hooks/useRepoReload";
import { LayerBox } from "../../views/shared/LayerBox";
import { headBranch } from "../../core/appChoice";
import { useAppStore } from "../../core/appStore";
import { useGitFlow, type GitFlowConfig, type GitFlowStatus } from "../../core/hooks/useRepoTools";
import styles from "../../views/shared/ToolPage.module.css";
import { DismissableAlert } from "../../views/shared/DismissableAlert";
import { submitting } from "../../views/shared/submitting";

type Kind = "feature" | "release" | "hotfix";
const TITLES: Record<Kind, { title: string; label: string; placeholder: string }> = {
  feature: { title: "Start feature", label: "Feature name", placeholder: "login-form" },
  release: { title: "Start release", label: "Version", placeholder: "1.0.0" },
  hotfix: { title: "Start hotfix", label: "Version", placeholder: "1.0.1" },
};
const TAG_PREFIX: Record<"release" | "hotfix", string> = { release: "Release ", hotfix: "Hotfix " };

// The number of open feature, release and hotfix branches.
export const gitFlowCount = (s: GitFlowStatus | null) =>
  s ? s.active_features.length + s.active_releases.length + s.active_hotfixes.length : 0;

export function GitFlowView() {
  const repo = useAppStore((s) => s.currentRepo);
  const flow = useGitFlow();
  const [status, setStatus] = useState<GitFlowStatus | null>(null);
  const [initOpen, setInitOpen] = useState(false);
  const [startKind, setStartKind] = useState<Kind | null>(null);
  const [startName, setStartName] = useState("");
  const [confirmFeature, setConfirmFeature] = useState<string | null>(null);
  const [finishing, setFinishing] = useState<{ kind: "release" | "hotfix"; version: string } | null>(null);
  const [tagMessage, setTagMessage] = useState("");
  const [cfg, setCfg] = useState<GitFlowConfig>({
    initialized: false,
    master_branch: "main",
    develop_branch: "develop",
    feature_prefix: "feature/",
    release_prefix: "release/",
    hotfix_prefix: "hotfix/",
    support_prefix: "support/",
    version_tag_prefix: "v",
  });
  const repoId = repo?.id ?? null;

  const reload = useRepoReload(repoId, async (id) => setStatus(await flow.getStatus(id)));
  if (!repoId) return null;

  const after = async (result: unknown) => {
    if (result === null) return false;
    await reload();
    const app = useAppStore.getState();
    void app.loadBranches();
    void app.loadCommitGraph();
    void app.loadRepoStatus();
    return true;
  };
  const openInit = () => {
    // The production branch is `main` (else `master`) where the repository has one, whatever is
    // checked out (often a feature branch); else the checked-out branch.
    const branches = useAppStore.getState().branches;
    const local = new Set((branches?.local ?? []).map((b) => b.name));
    const head = headBranch(branches);
    const production = ["main", "master"].find((n) => local.has(n)) ?? (head && head.name !== cfg.develop_branch ? head.name : null);
    if (production) setCfg((c) => ({ ...c, master_branch: production }));
    setInitOpen(true);
  };
  const start = async () => {
    if (!startKind) return;
    const name = startName.trim();
    const run = startKind === "feature" ? flow.startFeature : startKind === "release" ? flow.startRelease : flow.startHotfix;
    if (await after(await run(repoId, name))) {
      setStartKind(null);
      setStartName("");
    }
  };
  const openFinish = (kind: "release" | "hotfix", version: string) => {
    setFinishing({ kind, version });
    setTagMessage(TAG_PREFIX[kind] + version);
  };
  const finish = async () => {
    if (!finishing) return;
    const message = tagMessage === "" ? null : tagMessage;
    const run = finishing.kind === "release" ? flow.finishRelease : flow.finishHotfix;
    if (await after(await run(repoId, finishing.version, message))) setFinishing(null);
  };

  const c = status?.config;
  const type = status?.current_type ?? "";
  const strip = (prefix: string) => (status?.current_branch ?? "").slice(prefix.length);
  const field = (key: keyof Omit<GitFlowConfig, "initialized">, label: string, placeholder: string) => (
    <label className={styles.field}>
      {label}
      <input className="input" value={cfg[key]} placeholder={placeholder} onChange={(e) => setCfg({ ...cfg, [key]: e.target.value })} />
    </label>
  );
  const group = (label: string, items: string[], onFinish: (name: string) => void) => (
    <div className={styles.section}>
      <div className={styles.sectionTitle}>
        {label} <span className={styles.count}>{items.length}</span>
      </div>
      {items.map((name) => (
        <div key={name} className={styles.cardHead} data-testid="gitflow-item">
          <span className={styles.name}>{name}</span>
          <button className="btn btn-ghost" disabled={flow.loading} onClick={() => onFinish(name)}>
            Finish
          </button>
        </div>
      ))}
    </div>
  );

  return (
    <div className={styles.page} data-testid="gitflow-view">
      <div className={styles.toolbar}>
        <span className={styles.toolbarTitle}>
          Git Flow <span className={styles.count} data-testid="gitflow-count">{gitFlowCount(status)}</span>
        </span>
        <button className="btn btn-ghost" aria-label="Refresh git-flow" disabled={flow.loading} onClick={() => void reload()}>
          ↻
        </button>
      </div>
      <div className={styles.body}>
        <DismissableAlert className={styles.error} text={flow.error} onDismiss={() => flow.setError(null)} />
        {status && !c?.initialized && (
          <div className={styles.row}>
            <span className={styles.muted}>Git-flow is not set up in this repository.</span>
            <button className="btn btn-primary" disabled={flow.loading} onClick={openInit}>
              Initialize
            </button>
          </div>
        )}
        {c?.initialized && (
          <>
            <div className={styles.row} data-testid="gitflow-context">
              <span className={`${styles.badge} ${styles[type || "other"]}`}>{type || "other"}</span>
              <span className={styles.name}>{status?.current_branch ?? "no branch"}</span>
            </div>
            <div className={styles.actions}>
              {type === "feature" ? (
                <button className="btn btn-primary" disabled={flow.loading} onClick={() => setConfirmFeature(strip(c.feature_prefix))}>
                  Finish this feature
                </button>
              ) : type === "release" || type === "hotfix" ? (
                <button
                  className="btn btn-primary"
                  disabled={flow.loading}
                  onClick={() => openFinish(type, strip(type === "release" ? c.release_prefix : c.hotfix_prefix))}
                >
                  Finish this {type}
                </button>
              ) : (
                (["feature", "release", "hotfix"] as Kind[]).map((k) => (
                  <button key={k} className="btn btn-secondary" disabled={flow.loading} onClick={() => setStartKind(k)}>
                    {TITLES[k].title}
                  </button>
                ))
              )}
            </div>
            {group("Features", status?.active_features ?? [], (n) => setConfirmFeature(n))}
            {group("Releases", status?.active_releases ?? [], (n) => openFinish("release", n))}
            {group("Hotfixes", status?.active_hotfixes ?? [], (n) => openFinish("hotfix", n))}
            {gitFlowCount(status) === 0 && <div className={styles.empty}>No open features, releases or hotfixes.</div>}
          </>
        )}
      </div>

      {initOpen && (
        <div className={styles.overlay} onClick={() => setInitOpen(false)}>
          <LayerBox as="form" onEscape={() => setInitOpen(false)}
            className={styles.dialog}
            role="dialog"
            aria-label="Initialize git-flow"
            onClick={(e) => e.stopPropagation()}
            onSubmit={(e) => {
              e.preventDefault();
              void flow.initGitFlow(repoId, { ...cfg, initialized: false }).then(async (r) => {
                if (await after(r)) setInitOpen(false);
              });
            }}
          >
            <h3>Initialize git-flow</h3>
            {field("master_branch", "Production branch", "main")}
            {field("develop_branch", "Development branch", "develop")}
            {field("feature_prefix", "Feature prefix", "feature/")}
            {field("release_prefix", "Release prefix", "release/")}
            {field("hotfix_prefix", "Hotfix prefix", "hotfix/")}
            {field("support_prefix", "Support prefix", "support/")}
            {field("version_tag_prefix", "Version tag prefix", "v")}
            {flow.error && <div className={styles.error}>{flow.error}</div>}
            <div className={styles.dialogButtons}>
              <button type="button" className="btn btn-secondary" onClick={() => setInitOpen(false)}>
                Cancel
              </button>
              <button type="submit" className="btn btn-primary" disabled={flow.loading || !cfg.master_branch || !cfg.develop_branch}>
                Initialize
              </button>
            </div>
          </LayerBox>
        </div>
      )}

      {startKind && (
        <div className={styles.overlay} onClick={() => setStartKind(null)}>
          <LayerBox as="form" onEscape={() => setStartKind(null)}
            className={styles.dialog}
            role="dialog"
            aria-label={TITLES[startKind].title}
            onClick={(e) => e.stopPropagation()}
            onSubmit={submitting(start)}
          >
            <h3>{TITLES[startKind].title}</h3>
            <label className={styles.field}>
              {TITLES[startKind].label}
              <input className="input" autoFocus value={startName} placeholder={TITLES[startKind].placeholder} onChange={(e) => setStartName(e.target.value)} />
            </label>
            {flow.error && <div className={styles.error}>{flow.error}</div>}
            <div className={styles.dialogButtons}>
              <button type="button" className="btn btn-secondary" onClick={() => setStartKind(null)}>
                Cancel
              </button>
              <button type="submit" className="btn btn-primary" disabled={flow.loading || !startName.trim()}>
                Start
              </button>
            </div>
          </LayerBox>
        </div>
      )}

      {confirmFeature !== null && (
        <div className={styles.overlay} onClick={() => setConfirmFeature(null)}>
          <LayerBox onEscape={() => setConfirmFeature(null)} className={styles.dialog} role="dialog" aria-label="Finish feature" onClick={(e) => e.stopPropagation()}>
            <h3>Finish feature</h3>
            <p>
              Merge the feature "{confirmFeature}" into {c?.develop_branch} and delete its branch?
            </p>
            <div className={styles.dialogButtons}>
              <button className="btn btn-secondary" onClick={() => setConfirmFeature(null)}>
                Cancel
              </button>
              <button
                className="btn btn-primary"
                disabled={flow.loading}
                onClick={() =>
                  void flow.finishFeature(repoId, confirmFeature).then(async (r) => {
                    await after(r);
                    setConfirmFeature(null);
                  })
                }
              >
                Finish
              </button>
            </div>
          </LayerBox>
        </div>
      )}

      {finishing && (
        <div className={styles.overlay} onClick={() => setFinishing(null)}>
          <LayerBox as="form" onEscape={() => setFinishing(null)}
            className={styles.dialog}
            role="dialog"
            aria-label={`Finish ${finishing.kind}`}
            onClick={(e) => e.stopPropagation()}
            onSubmit={submitting(finish)}
          >
            <h3>
              {finishing.kind === "release" ? "Release" : "Hotfix"} "{finishing.version}"
            </h3>
            <div className={styles.muted}>
              Merges the {finishing.kind} into {c?.master_branch}, tags it {c?.version_tag_prefix}
              {finishing.version}, merges it into {c?.develop_branch} and deletes its branch.
            </div>
            <label className={styles.field}>
              Tag message
              <textarea className="input" rows={2} value={tagMessage} onChange={(e) => setTagMessage(e.target.value)} />
            </label>
            {flow.error && <div className={styles.error}>{flow.error}</div>}
            <div className={styles.dialogButtons}>
              <button type="button" className="btn btn-secondary" onClick={() => setFinishing(null)}>
                Cancel
              </button>
              <button type="submit" className="btn btn-primary" disabled={flow.loading}>
                Finish {finishing.kind}
              </button>
            </div>
          </LayerBox>
        </div>
      )}
    </div>
  );
}
