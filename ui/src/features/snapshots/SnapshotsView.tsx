// The "Snapshots" tool: the work-tree snapshots of the current repository as a timeline by day,
// taken here or on the timer of the Git settings; one opens into its files, which are restored
// one by one or all at once.
import { useCallback, useEffect, useState } from "react";
import { LayerBox } from "../../views/shared/LayerBox";
import { useAppStore } from "../../core/appStore";
import { useSnapshots, type TimeTravelSnapshot } from "../../core/hooks/useSnapshots";
import { Icon } from "../../views/shared/icons";
import { Spinner } from "../../views/shared/Spinner";
import { ageText, clockText, groupByDay, plural } from "./timeline";
import styles from "./SnapshotsView.module.css";

type Pending = { kind: "clear" } | { kind: "all" } | { kind: "file"; path: string };

// Standalone it fills the tool panel; `collapsible` shows it as a section that opens on a click,
// reads the list only while open, and counts the snapshots in its badge.
export function SnapshotsView({ collapsible = false }: { collapsible?: boolean } = {}) {
  const [expanded, setExpanded] = useState(false);
  const [count, setCount] = useState<number | null>(null);
  const repoId = useAppStore((s) => s.currentRepo?.id ?? null);
  useEffect(() => setCount(null), [repoId]);
  const body = <SnapshotsBody active={!collapsible || expanded} onCount={setCount} />;
  if (!collapsible) return body;
  return (
    <div className={styles.collapsible} data-testid="snapshots-section">
      <button type="button" className={styles.sectionHeader} aria-expanded={expanded} onClick={() => setExpanded((e) => !e)}>
        <span className={`${styles.chevron} ${expanded ? styles.expanded : ""}`}>▸</span>
        <Icon name="clock" size={12} />
        <span className={styles.sectionTitle}>Snapshots</span>
        {count !== null && (
          <span className={styles.badge} data-testid="snapshots-badge">
            {count}
          </span>
        )}
      </button>
      {expanded && <div className={styles.sectionContent}>{body}</div>}
    </div>
  );
}

function SnapshotsBody({ active, onCount }: { active: boolean; onCount(n: number): void }) {
  const repo = useAppStore((s) => s.currentRepo);
  const autoSnapshots = useAppStore((s) => s.autoSnapshots);
  const repoId = repo?.id ?? null;
  const sn = useSnapshots();
  const { getSnapshots } = sn;
  const [list, setList] = useState<TimeTravelSnapshot[]>([]);
  const [selected, setSelected] = useState<TimeTravelSnapshot | null>(null);
  const [pending, setPending] = useState<Pending | null>(null);
  // Why the last "Take snapshot" made none: git's refusal, or nothing to keep.
  const [notTaken, setNotTaken] = useState<{ failed: boolean; text: string } | null>(null);
  const [, setTick] = useState(0);

  const reload = useCallback(async () => {
    if (!repoId || !active) return;
    setList(await getSnapshots(repoId, null));
  }, [repoId, getSnapshots, active]);
  useEffect(() => {
    if (repoId && active && !sn.loading) onCount(list.length);
  }, [repoId, active, list, sn.loading, onCount]);
  useEffect(() => {
    setSelected(null);
    setNotTaken(null);
    void reload();
  }, [reload]);
  // the timer's snapshots appear while the timeline is shown
  useEffect(() => {
    if (autoSnapshots > 0) void reload();
  }, [autoSnapshots, reload]);
  // ages move on
  useEffect(() => {
    const t = setInterval(() => setTick((n) => n + 1), 30000);
    return () => clearInterval(t);
  }, []);

  if (!repoId) return <div className={styles.emptyState}>Open a repository to see its snapshots.</div>;

  const reloadRepo = () => {
    const app = useAppStore.getState();
    void app.loadRepoStatus();
    void app.loadCommitGraph();
  };

  const confirmPending = async () => {
    const p = pending;
    setPending(null);
    if (!p) return;
    if (p.kind === "clear") {
      await sn.deleteAllSnapshots(repoId);
      setList([]);
      setSelected(null);
      return;
    }
    if (!selected) return;
    const ok =
      p.kind === "all"
        ? (await sn.restoreSnapshotAll(repoId, selected.stash_oid)) !== null
        : await sn.restoreSnapshotFile(repoId, selected.stash_oid, p.path);
    if (ok) reloadRepo();
  };

  const remove = async (s: TimeTravelSnapshot) => {
    if (await sn.deleteSnapshot(s.id)) {
      setList((l) => l.filter((x) => x.id !== s.id));
      if (selected?.id === s.id) setSelected(null);
    }
  };

  const confirmation = pending && (
    <div className={styles.confirmOverlay} onClick={() => setPending(null)}>
      <LayerBox onEscape={() => setPending(null)}
        className={styles.confirmDialog}
        role="dialog"
        aria-label={pending.kind === "clear" ? "Delete all snapshots" : "Restore"}
        onClick={(e) => e.stopPropagation()}
      >
        <div className={styles.confirmTitle}>
          {pending.kind === "clear" ? "Delete all snapshots" : pending.kind === "all" ? "Restore the whole snapshot" : "Restore file"}
        </div>
        <p>
          {pending.kind === "clear"
            ? `Delete ${plural(list.length, "snapshot")} of this repository? This cannot be undone.`
            : pending.kind === "all"
              ? "Apply every change of this snapshot to the working tree? Git refuses if your current edits would be overwritten."
              : `Replace ${pending.path} in the working tree with its version in this snapshot?`}
        </p>
        <div className={styles.confirmButtons}>
          <button className={styles.actionBtn} onClick={() => setPending(null)}>
            Cancel
          </button>
          <button className={pending.kind === "clear" ? styles.dangerBtn : styles.confirmConfirm} onClick={() => void confirmPending()}>
            {pending.kind === "clear" ? "Delete all" : "Restore"}
          </button>
        </div>
      </LayerBox>
    </div>
  );

  if (selected)
    return (
      <div className={styles.section} data-testid="snapshot-detail">
        <div className={styles.fileHeader}>
          <button className={styles.actionBtn} title="Back to timeline" onClick={() => setSelected(null)}>
            <Icon name="back" size={12} />
          </button>
          <span>
            {clockText(selected.timestamp)} — {ageText(selected.timestamp)}
          </span>
          <span className={styles.branchBadge}>{selected.branch_name ?? "detached HEAD"}</span>
        </div>
        <div className={styles.toolbar}>
          <span className={styles.dayCount}>{plural(selected.file_count, "file")}</span>
          <button className={styles.restoreBtn} disabled={selected.files.length === 0} onClick={() => setPending({ kind: "all" })}>
            Restore all
          </button>
        </div>
        {sn.error && <div className={styles.error}>{sn.error}</div>}
        {selected.files.length === 0 ? (
          <div className={styles.emptyState}>This snapshot holds no files.</div>
        ) : (
          <ul className={styles.fileList}>
            {selected.files.map((f) => (
              <li key={f} className={styles.fileRow} data-file={f}>
                <span className={styles.filePath} title={f}>
                  {f}
                </span>
                <button className={styles.restoreBtn} title={`Restore ${f}`} onClick={() => setPending({ kind: "file", path: f })}>
                  Restore
                </button>
              </li>
            ))}
          </ul>
        )}
        <p className={styles.detailHint}>New files are not kept in a snapshot until git tracks them.</p>
        {confirmation}
      </div>
    );

  return (
    <div className={styles.section} data-testid="snapshots">
      <div className={styles.toolbar}>
        <div className={styles.toolbarLeft}>
          <button
            className={styles.actionBtn}
            disabled={sn.loading}
            onClick={async () => {
              setNotTaken(null);
              let failure = null as string | null;
              const s = await sn.createSnapshot(repoId, (text) => (failure = text));
              if (s) setList((l) => [s, ...l]);
              else if (failure !== null) setNotTaken({ failed: true, text: `The snapshot could not be taken: ${failure}` });
              else
                setNotTaken({
                  failed: false,
                  text: "Nothing to keep: no tracked file has changed. New files are not kept until git tracks them.",
                });
            }}
          >
            <Icon name="plus" size={12} /> Take snapshot
          </button>
          <button className={styles.actionBtn} disabled={sn.loading} title="Refresh" onClick={() => void reload()}>
            Refresh
          </button>
        </div>
        <button className={styles.dangerBtn} disabled={list.length === 0} onClick={() => setPending({ kind: "clear" })}>
          Clear all
        </button>
      </div>
      {sn.error && <div className={styles.error}>{sn.error}</div>}
      {notTaken && (
        <div className={notTaken.failed ? styles.error : styles.notice} role="status" data-testid="snapshot-not-taken">
          {notTaken.text}
        </div>
      )}
      {sn.loading && list.length === 0 ? (
        <div className={styles.emptyState}>
          <Spinner />
        </div>
      ) : list.length === 0 ? (
        <div className={styles.emptyState}>
          <p>No snapshots yet</p>
          <p className={styles.emptyHint}>
            A snapshot keeps the changed files of the working tree without touching it. New files are not kept until git
            tracks them. Take one here, or switch on timed snapshots in the Git settings.
          </p>
        </div>
      ) : (
        <div className={styles.itemList}>
          {groupByDay(list).map((g) => (
            <section key={g.label}>
              <div className={styles.dayLabel}>
                {g.label} <span className={styles.dayCount}>{g.items.length}</span>
              </div>
              {g.items.map((s) => (
                <div
                  key={s.id}
                  className={styles.snapshotItem}
                  data-snapshot={s.id}
                  role="button"
                  tabIndex={0}
                  onClick={() => setSelected(s)}
                  onKeyDown={(e) => e.key === "Enter" && setSelected(s)}
                >
                  <div className={styles.snapshotTime}>
                    {clockText(s.timestamp)} · {ageText(s.timestamp)}
                  </div>
                  <div className={styles.snapshotDesc}>{s.description}</div>
                  <div className={styles.snapshotMeta}>
                    <span className={styles.branchBadge}>{s.branch_name ?? "detached HEAD"}</span>
                    <span>{plural(s.file_count, "file")}</span>
                  </div>
                  <button
                    className={styles.deleteBtn}
                    title="Delete snapshot"
                    onClick={(e) => {
                      e.stopPropagation();
                      void remove(s);
                    }}
                  >
                    <Icon name="close" size={12} />
                  </button>
                </div>
              ))}
            </section>
          ))}
        </div>
      )}
      {confirmation}
    </div>
  );
}
