// Cloning a repository into a local folder, picked from a service the profile is connected to or
// typed as a URL, with the back end's "clone-progress" events drawn while it runs.
import { useEffect, useRef, useState } from "react";
import { useLayer } from "../../core/layers";
import { useAppStore } from "../../core/appStore";
import { listen } from "../../core/client";
import { useGitOperations } from "../../core/hooks/useGitOperations";
import {
  CLONE_FAILED,
  cloneTarget,
  cloneTargetName,
  MISSING_FOLDER,
  MISSING_URL,
  normaliseDepth,
  stageSubtitle,
  stageTitle,
  startingProgress,
  type CloneProgress,
} from "./cloneModel";
import { cloneTabs, SERVICES, type CloneService, type CloneTab, type ServiceProfile, type SourceRepo } from "./cloneSources";
import styles from "./CloneDialog.module.css";
import { ServiceSource } from "./ServiceSource";

const CLOSE_DELAY_MS = 500;

export function CloneDialog({ onClose }: { onClose: () => void }) {
  const profile = useAppStore((s) => s.currentProfile);
  const ops = useGitOperations();
  const defaultFolder = profile?.workspace_path ?? "";
  const tabs = cloneTabs(profile as ServiceProfile | null);
  const [tab, setTab] = useState<CloneTab>(tabs[0]);
  const [picked, setPicked] = useState<Partial<Record<CloneService, SourceRepo | null>>>({});
  const [url, setUrl] = useState("");
  // the folder that will hold the clone
  const [folder, setFolder] = useState(defaultFolder);
  const [advanced, setAdvanced] = useState(false);
  const [shallow, setShallow] = useState(false);
  const [depth, setDepth] = useState(1);
  const [depthText, setDepthText] = useState("1");
  const [blobless, setBlobless] = useState(false);
  const [singleBranch, setSingleBranch] = useState(false);
  const [progress, setProgress] = useState<CloneProgress | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [detail, setDetail] = useState<string | null>(null);
  const cloning = progress !== null;
  const cloningRef = useRef(false);
  cloningRef.current = cloning;
  const mounted = useRef(true);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => () => void (mounted.current = false), []);

  useEffect(() => {
    let unlisten: (() => void) | null = null;
    let gone = false;
    void listen<CloneProgress>("clone-progress", ({ payload }) => {
      if (cloningRef.current && payload) setProgress(payload);
    }).then((u) => (gone ? u() : (unlisten = u)));
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);

  // Escape closes the dialog, except while a clone runs; the tool panel stays as it was.
  // (a prompt over the dialog, Browse without a native dialog, is a layer above this one)
  const layer = useLayer(true, () => !cloningRef.current && onClose(), "dialog", box);

  const browse = async () => {
    const chosen = await ops.selectFolder("Choose the folder to clone into", async (path) => ({ value: path }));
    if (chosen) setFolder(chosen);
  };

  const pick = (service: CloneService, repo: SourceRepo | null) => {
    setPicked((p) => ({ ...p, [service]: repo }));
    setError(null);
    if (!repo) return;
    setUrl(repo.url);
  };
  const source = (tab === "url" ? url : (picked[tab]?.url ?? "")).trim();
  const name = tab === "url" ? cloneTargetName(source) : (picked[tab]?.name ?? "");
  const target = source && name && folder.trim() ? cloneTarget(folder, name) : "";

  const clone = async () => {
    if (cloning) return;
    if (!source) return setError(MISSING_URL);
    if (!folder.trim()) return setError(MISSING_FOLDER);
    setError(null);
    setDetail(null);
    setProgress(startingProgress());
    const repo = await ops.cloneRepo(source, target, profile?.id ?? null, {
      shallowDepth: shallow && depth > 0 ? depth : undefined,
      blobless: blobless || undefined,
      singleBranch: singleBranch || undefined,
    });
    if (!mounted.current) return;
    if (!repo) {
      setProgress(null);
      setError(CLONE_FAILED);
      return;
    }
    const app = useAppStore.getState();
    if (app.currentCollection) await ops.setRepositoryCollection(repo.id, app.currentCollection.id);
    setProgress({ ...startingProgress(), stage: "completed", percent: 100 });
    await useAppStore.getState().loadRepositories();
    useAppStore.getState().openRepoTab(repo);
    setTimeout(() => mounted.current && onClose(), CLOSE_DELAY_MS);
  };

  // the back end's own sentence goes under the fixed error
  useEffect(() => {
    if (ops.error) setDetail(ops.error);
  }, [ops.error]);

  const canClone = !cloning && source !== "" && folder.trim() !== "";
  const percent = Math.round(progress?.percent ?? 0);

  return (
    <div className="modal-overlay" onClick={() => !cloning && onClose()}>
      <div ref={layer} aria-modal="true" className={`modal ${styles.dialog}`} role="dialog" aria-label="Clone Repository" onClick={(e) => e.stopPropagation()}>
        <div className="modal-header">
          <h3 className="modal-title">Clone Repository</h3>
          {!cloning && (
            <button className="btn btn-ghost btn-icon" aria-label="Close" onClick={onClose}>
              ×
            </button>
          )}
        </div>
        {progress ? (
          <div className={`modal-body ${styles.cloning}`} data-testid="clone-progress" data-stage={progress.stage}>
            <div className={styles.stageTitle}>{stageTitle(progress.stage)}</div>
            <div className={styles.stageSubtitle}>{stageSubtitle(progress)}</div>
            <div className={styles.bar} role="progressbar" aria-valuenow={percent} aria-valuemin={0} aria-valuemax={100}>
              <div className={styles.fill} style={{ width: `${Math.min(100, Math.max(0, progress.percent))}%` }} />
            </div>
            <div className={styles.percent} data-testid="clone-percent">
              {percent}%
            </div>
          </div>
        ) : (
          <>
            <div className="modal-body">
              <div className={styles.tabs} role="tablist" aria-label="Source">
                {tabs.map((t) => (
                  <button
                    key={t}
                    className={`${styles.tab} ${tab === t ? styles.active : ""}`}
                    role="tab"
                    aria-selected={tab === t}
                    onClick={() => {
                      setTab(t);
                      setError(null);
                    }}
                  >
                    {t === "url" ? "URL" : SERVICES.find((s) => s.id === t)?.label}
                  </button>
                ))}
              </div>
              {tab === "url" ? (
                <div className="form-group">
                  <label className="label" htmlFor="clone-url">
                    Repository URL
                  </label>
                  <input
                    id="clone-url"
                    className="input"
                    autoFocus
                    placeholder="https://example.com/team/project.git"
                    value={url}
                    onChange={(e) => setUrl(e.target.value)}
                    onKeyDown={(e) => e.key === "Enter" && canClone && void clone()}
                  />
                </div>
              ) : (
                <>
                  <ServiceSource key={tab} service={tab} profile={profile as ServiceProfile} picked={picked[tab] ?? null} onPick={(r) => pick(tab, r)} />
                  <div className="form-group">
                    <label className="label" htmlFor="clone-picked-url">
                      Repository URL
                    </label>
                    <input id="clone-picked-url" className="input" readOnly placeholder="Pick a repository above" value={picked[tab]?.url ?? ""} />
                  </div>
                </>
              )}
              <div className="form-group">
                <label className="label" htmlFor="clone-folder">
                  Target folder
                </label>
                <div className={styles.folderRow}>
                  <input id="clone-folder" className="input" placeholder="/home/me/projects" value={folder} onChange={(e) => setFolder(e.target.value)} />
                  <button className="btn btn-secondary" onClick={() => void browse()}>
                    Browse
                  </button>
                </div>
                {target && (
                  <div className={styles.hint} data-testid="clone-target">
                    Clones into {target}
                  </div>
                )}
              </div>
              <button className={styles.advancedToggle} aria-expanded={advanced} onClick={() => setAdvanced(!advanced)}>
                {advanced ? "▾" : "▸"} Advanced options
              </button>
              {advanced && (
                <div className={styles.options}>
                  <label className={styles.option}>
                    <input type="checkbox" checked={shallow} onChange={(e) => setShallow(e.target.checked)} /> Shallow clone
                  </label>
                  {shallow && (
                    <label className={styles.option}>
                      Depth
                      <input
                        className={`input ${styles.depth}`}
                        aria-label="Depth"
                        type="number"
                        min={1}
                        max={9999}
                        value={depthText}
                        onChange={(e) => {
                          setDepthText(e.target.value);
                          setDepth(normaliseDepth(e.target.value));
                        }}
                        onBlur={() => setDepthText(String(depth))}
                      />
                    </label>
                  )}
                  <label className={styles.option}>
                    <input type="checkbox" checked={blobless} onChange={(e) => setBlobless(e.target.checked)} /> Blobless clone
                  </label>
                  <label className={styles.option}>
                    <input type="checkbox" checked={singleBranch} onChange={(e) => setSingleBranch(e.target.checked)} /> Only the default branch
                  </label>
                </div>
              )}
              {error && (
                <div className={styles.error} role="alert">
                  {error}
                  {detail && <div className={styles.detail}>{detail}</div>}
                </div>
              )}
            </div>
            <div className="modal-footer">
              <button className="btn btn-secondary" onClick={onClose}>
                Cancel
              </button>
              <button className="btn btn-primary" disabled={!canClone} onClick={() => void clone()}>
                Clone
              </button>
            </div>
          </>
        )}
      </div>
    </div>
  );
}
