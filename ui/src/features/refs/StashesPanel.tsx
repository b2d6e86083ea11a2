// The stash tool: stash the working changes, and per entry apply, pop, rename or drop it, see its
// changed files with their patches, and restore chosen files only.
import { useEffect, useState } from "react";
import { ConfirmFor } from "../../views/shared/ConfirmDialog";
import { refsApi } from "./api";
import { STASH_MOVED_TEXT, sameStash, shortTime, stashTitle } from "./format";
import type { CommitDiff, FileDiff, StashInfo } from "./types";
import { refreshRepoViews, usePanelList } from "./usePanelState";
import styles from "./RefPanels.module.css";
import { AlertLine } from "../../views/shared/AlertLine";

const STATUS_MARK: Record<string, string> = { added: "A", deleted: "D", modified: "M", renamed: "R", chmod: "M" };

export function FileDiffView({ diff }: { diff: FileDiff }) {
  if (diff.too_large) return <div className={styles.meta}>This file is too large to show.</div>;
  if (diff.hunks.length === 0) return <div className={styles.meta}>No text changes to show.</div>;
  return (
    <div className={styles.diff} data-testid="stash-file-diff">
      {diff.hunks.map((h, i) => (
        <div key={i}>
          <div className={styles.hunkHeader}>{h.header}</div>
          {h.lines.map((l, j) => (
            <div key={j} className={styles.line} data-kind={l.line_type}>
              {(l.line_type === "addition" ? "+" : l.line_type === "deletion" ? "-" : " ") + l.content}
            </div>
          ))}
        </div>
      ))}
    </div>
  );
}

// The changed files of one stash, with a check box each (the file picker) and a patch per file.
function StashFiles({
  repoId,
  stash,
  onRestore,
}: {
  repoId: string;
  stash: StashInfo;
  onRestore: (paths: string[]) => void;
}) {
  const [diff, setDiff] = useState<CommitDiff | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [picked, setPicked] = useState<Set<string>>(new Set());
  const [open, setOpen] = useState<{ path: string; diff: FileDiff } | null>(null);
  useEffect(() => {
    let live = true;
    refsApi
      .getStashDiff(repoId, stash.index)
      .then((d) => live && setDiff(d))
      .catch((e) => live && setError(String(e)));
    return () => {
      live = false;
    };
  }, [repoId, stash.index]);
  if (error) return <div className={styles.error}>{error}</div>;
  if (!diff) return <div className={styles.meta}>Loading files…</div>;
  const toggle = (path: string) => {
    const next = new Set(picked);
    if (next.has(path)) next.delete(path);
    else next.add(path);
    setPicked(next);
  };
  const show = (path: string) => {
    if (open?.path === path) return setOpen(null);
    refsApi
      .getStashFileDiff(repoId, stash.index, path)
      .then((d) => setOpen({ path, diff: d }))
      .catch((e) => setError(String(e)));
  };
  return (
    <div className={styles.files} data-testid="stash-files">
      {diff.files.map((f) => (
        <div key={f.path}>
          <div className={styles.file}>
            <input
              type="checkbox"
              aria-label={`Pick ${f.path}`}
              checked={picked.has(f.path)}
              onChange={() => toggle(f.path)}
            />
            <span className={styles.status} data-status={f.status}>
              {STATUS_MARK[f.status] ?? "M"}
            </span>
            <button className={styles.fileName} title={f.path} onClick={() => show(f.path)}>
              {f.path}
            </button>
          </div>
          {open?.path === f.path && <FileDiffView diff={open.diff} />}
        </div>
      ))}
      <div className={styles.actions}>
        <button
          className="btn btn-secondary"
          disabled={picked.size === 0}
          onClick={() => onRestore(diff.files.map((f) => f.path).filter((p) => picked.has(p)))}
        >
          Restore selected files
        </button>
      </div>
    </div>
  );
}

// Asks before a stash is dropped, naming it by its title; `onDrop` runs once the dialog is closed.
export function DropStashDialog<T extends { message: string }>(p: { stash: T | null; onClose(): void; onDrop(stash: T): void }) {
  return (
    <ConfirmFor
      subject={p.stash}
      ask={(s) => ({ title: "Drop stash", message: `Drop the stash "${stashTitle(s.message)}"?`, confirmText: "Drop" })}
      danger
      onClose={p.onClose}
      onConfirm={p.onDrop}
    />
  );
}

export function StashesPanel() {
  const { repoId, value: stashes, error, setError, busy, reload, run } = usePanelList<StashInfo[]>(
    refsApi.getStashes,
    [],
  );
  const [message, setMessage] = useState("");
  const [selected, setSelected] = useState<StashInfo | null>(null);
  const [renaming, setRenaming] = useState<{ stash: StashInfo; text: string } | null>(null);
  const [dropping, setDropping] = useState<StashInfo | null>(null);

  if (!repoId) return <div className={styles.empty}>Open a repository to see its stashes.</div>;

  // Pop and drop remove an entry by its index: only while that index still holds what was shown.
  const checked = async (stash: StashInfo, action: () => Promise<unknown>) => {
    const fresh = await reload();
    if (!fresh || !sameStash(stash, fresh)) {
      setError(STASH_MOVED_TEXT);
      setSelected(null);
      return;
    }
    await run(action, refreshRepoViews);
    setSelected(null);
  };

  const create = () => {
    const text = message.trim();
    void run(
      () => refsApi.createStash(repoId, text === "" ? null : text),
      () => {
        setMessage("");
        refreshRepoViews();
      },
    );
  };

  return (
    <div className={styles.panel} data-testid="stashes-panel">
      <div className={styles.form}>
        <div className={styles.formRow}>
          <input
            className="input"
            placeholder="Stash message (optional)"
            aria-label="Stash message"
            value={message}
            onChange={(e) => setMessage(e.target.value)}
            onKeyDown={(e) => e.key === "Enter" && !busy && create()}
          />
          <button className="btn btn-primary" disabled={busy} onClick={create}>
            Stash changes
          </button>
        </div>
      </div>
      <AlertLine className={styles.error} text={error} />
      <div className={styles.list}>
        {stashes.length === 0 && <div className={styles.empty}>No stashes</div>}
        {stashes.map((s) => {
          const isSelected = selected?.index === s.index && selected.timestamp === s.timestamp;
          return (
            <div
              key={`${s.index}-${s.timestamp}-${s.message}`}
              className={`${styles.row} ${isSelected ? styles.rowSelected : ""}`}
              data-testid="stash-row"
              data-index={s.index}
            >
              <div className={styles.rowTop} onClick={() => setSelected(isSelected ? null : s)}>
                <span className={styles.title} title={s.message}>
                  {stashTitle(s.message)}
                </span>
                <span className={styles.meta}>{shortTime(s.timestamp)}</span>
              </div>
              {s.branch_name !== null && <div className={styles.meta}>on {s.branch_name}</div>}
              {renaming?.stash.index === s.index ? (
                <div className={styles.formRow}>
                  <input
                    className="input"
                    aria-label="New stash message"
                    autoFocus
                    value={renaming.text}
                    onChange={(e) => setRenaming({ stash: s, text: e.target.value })}
                    onKeyDown={(e) => {
                      if (e.key === "Escape") {
                        // the edit takes this Escape: the view around it stays open
                        e.preventDefault();
                        setRenaming(null);
                      }
                      if (e.key === "Enter" && renaming.text.trim() !== "") {
                        const text = renaming.text.trim();
                        setRenaming(null);
                        void run(() => refsApi.renameStash(repoId, s.index, text), refreshRepoViews);
                      }
                    }}
                  />
                </div>
              ) : (
                <div className={styles.actions}>
                  <button
                    className="btn btn-secondary"
                    title="Keeps the stash"
                    disabled={busy}
                    onClick={() => void run(() => refsApi.applyStash(repoId, s.index), refreshRepoViews)}
                  >
                    Apply
                  </button>
                  <button
                    className="btn btn-secondary"
                    title="Applies and removes the stash"
                    disabled={busy}
                    onClick={() => void checked(s, () => refsApi.popStash(repoId, s.index))}
                  >
                    Pop
                  </button>
                  <button
                    className="btn btn-secondary"
                    disabled={busy}
                    onClick={() => setRenaming({ stash: s, text: stashTitle(s.message) })}
                  >
                    Rename
                  </button>
                  <button className="btn btn-danger" disabled={busy} onClick={() => setDropping(s)}>
                    Drop
                  </button>
                </div>
              )}
              {isSelected && (
                <StashFiles
                  key={`${s.index}-${s.timestamp}`}
                  repoId={repoId}
                  stash={s}
                  onRestore={(paths) =>
                    void run(() => refsApi.applyStashFiles(repoId, s.index, paths), refreshRepoViews)
                  }
                />
              )}
            </div>
          );
        })}
      </div>
      <DropStashDialog stash={dropping} onClose={() => setDropping(null)} onDrop={(s) => void checked(s, () => refsApi.dropStash(repoId, s.index))} />
    </div>
  );
}
