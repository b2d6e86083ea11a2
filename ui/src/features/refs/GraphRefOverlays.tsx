// What the history view opens on a stash row or a tag badge: the stash menu, the file picker of a
// stash, the tag menu, and the create-tag dialog of a commit's menu.
import { useEffect, useRef, useState } from "react";
import { LayerBox } from "../../views/shared/LayerBox";
import { useAppStore } from "../../core/appStore";
import { commandErrorMessage } from "../../core/client";
import { ConfirmFor } from "../../views/shared/ConfirmDialog";
import { useDismiss } from "../../views/shared/useDismiss";
import type { GraphOps, Invoke } from "../history/actions";
import type { TagOps } from "../history/graphViewTypes";
import type { GraphViewController } from "../history/useGraphView";
import graphStyles from "../history/CommitGraphView.module.css";
import { refsApi } from "./api";
import { STASH_MOVED_TEXT, deleteRemoteTagBanner, deleteTagQuestion, pushTagBanner, sameStash, stashTitle } from "./format";
import { withOperationBanner } from "../../core/hooks/convention";
import { DropStashDialog } from "./StashesPanel";
import { CreateTagDialog } from "./TagsPanel";
import type { CommitDiff } from "./types";
import styles from "./RefPanels.module.css";

// The stash operations of the graph's menus, in the hook's convention: false and the text on the
// error line on a failure. A pop or drop first makes sure the index still holds the entry the
// page shows (a stash made elsewhere shifts them all).
// A command whose failure is told on the error line: true once it ran, false once it failed.
function flagged(invoke: Invoke, setError: (text: string) => void) {
  return async (name: string, args: Record<string, unknown>) => {
    try {
      await invoke(name, args);
      return true;
    } catch (e) {
      setError(commandErrorMessage(e) || String(e));
      return false;
    }
  };
}

export function stashOps(invoke: Invoke, setError: (text: string) => void, shown: () => readonly { index: number; message: string; timestamp: number }[]): Partial<GraphOps> {
  const flag = flagged(invoke, setError);
  const still = async (repoId: string, stashIndex: number) => {
    const entry = shown().find((s) => s.index === stashIndex);
    if (!entry) return true;
    try {
      const fresh = await invoke<{ index: number; message: string; timestamp: number; branch_name: string | null }[]>(
        "get_stashes",
        { repoId },
      );
      if (sameStash({ ...entry, branch_name: null }, fresh)) return true;
    } catch {
      // the command below answers for itself
      return true;
    }
    setError(STASH_MOVED_TEXT);
    return false;
  };
  return {
    applyStash: (repoId, stashIndex) => flag("apply_stash", { repoId, stashIndex }),
    popStash: async (repoId, stashIndex) => (await still(repoId, stashIndex)) && flag("pop_stash", { repoId, stashIndex }),
    dropStash: async (repoId, stashIndex) => (await still(repoId, stashIndex)) && flag("drop_stash", { repoId, stashIndex }),
    renameStash: (repoId, stashIndex, newMessage) => flag("rename_stash", { repoId, stashIndex, newMessage }),
    applyStashFiles: (repoId, stashIndex, filePaths) => flag("apply_stash_files", { repoId, stashIndex, filePaths }),
  };
}

export function tagOps(invoke: Invoke, setError: (text: string) => void): TagOps {
  const flag = flagged(invoke, setError);
  return {
    createTag: (repoId, tagName, commitOid, message) =>
      invoke("create_tag", message === null ? { repoId, tagName, commitOid } : { repoId, tagName, commitOid, message }),
    pushTag: (repoId, tagName, remoteName) => withOperationBanner(pushTagBanner(tagName, remoteName), () => flag("push_tag", { repoId, tagName, remoteName })),
    deleteTag: (repoId, tagName) => flag("delete_tag", { repoId, tagName }),
    deleteRemoteTag: (repoId, tagName, remoteName) =>
      withOperationBanner(deleteRemoteTagBanner(tagName, remoteName), () => flag("delete_remote_tag", { repoId, tagName, remoteName })),
  };
}

function Menu({
  label,
  x,
  y,
  onClose,
  children,
}: {
  label: string;
  x: number;
  y: number;
  onClose(): void;
  children: React.ReactNode;
}) {
  const ref = useRef<HTMLDivElement | null>(null);
  useDismiss(true, [ref], onClose);
  const left = Math.max(0, Math.min(x, window.innerWidth - 240));
  const top = Math.max(0, Math.min(y, window.innerHeight - 200));
  return (
    <div ref={ref} className={graphStyles.menu} style={{ left, top }} role="menu" aria-label={label}>
      {children}
    </div>
  );
}

function Item({ onClick, danger, hint, children }: { onClick(): void; danger?: boolean; hint?: string; children: string }) {
  return (
    <button type="button" role="menuitem" className={`${graphStyles.menuItem} ${danger ? graphStyles.danger : ""}`} title={hint} onClick={onClick}>
      {children}
    </button>
  );
}

function StashFilePicker({
  repoId,
  index,
  onApply,
  onClose,
}: {
  repoId: string;
  index: number;
  onApply(paths: string[]): void;
  onClose(): void;
}) {
  const [diff, setDiff] = useState<CommitDiff | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [picked, setPicked] = useState<Set<string>>(new Set());
  useEffect(() => {
    refsApi.getStashDiff(repoId, index).then(setDiff, (e) => setError(String(e)));
  }, [repoId, index]);
  return (
    <div className="modal-overlay" onClick={onClose}>
      <LayerBox onEscape={onClose} className="modal" role="dialog" aria-label="Restore files from stash" onClick={(e) => e.stopPropagation()}>
        <div className="modal-header">
          <h3 className="modal-title">Restore files from stash@{`{${index}}`}</h3>
        </div>
        <div className="modal-body">
          {error && <div className={styles.error}>{error}</div>}
          {!diff && !error && <div className={styles.meta}>Loading files…</div>}
          {diff?.files.map((f) => (
            <label key={f.path} className={styles.file}>
              <input
                type="checkbox"
                checked={picked.has(f.path)}
                onChange={() => {
                  const next = new Set(picked);
                  if (next.has(f.path)) next.delete(f.path);
                  else next.add(f.path);
                  setPicked(next);
                }}
              />
              <span className={styles.status} data-status={f.status}>
                {f.status[0].toUpperCase()}
              </span>
              <span className={styles.title}>{f.path}</span>
            </label>
          ))}
        </div>
        <div className="modal-footer">
          <button className="btn btn-secondary" onClick={onClose}>
            Cancel
          </button>
          <button
            className="btn btn-primary"
            disabled={picked.size === 0}
            onClick={() => onApply((diff?.files ?? []).map((f) => f.path).filter((p) => picked.has(p)))}
          >
            Restore {picked.size} file{picked.size === 1 ? "" : "s"}
          </button>
        </div>
      </LayerBox>
    </div>
  );
}

export function GraphRefOverlays({ v, repoId, tagNames }: { v: GraphViewController; repoId: string | null; tagNames: readonly string[] }) {
  const [renaming, setRenaming] = useState<{ index: number; text: string } | null>(null);
  const [dropping, setDropping] = useState<{ index: number; message: string } | null>(null);
  const [deletingTag, setDeletingTag] = useState<{ name: string; remote: string | null } | null>(null);
  const stash = v.stashContext;
  const tag = v.tagContext;
  const remote = v.remotes.find((r) => r.name === "origin")?.name ?? v.remotes[0]?.name ?? null;
  const closeStash = () => v.setStashContext(null);
  const closeTag = () => v.setTagContext(null);

  return (
    <>
      {stash && (
        <Menu label="Stash" x={stash.x} y={stash.y} onClose={closeStash}>
          <div className={graphStyles.menuHeader} title={stash.item.message}>
            {stashTitle(stash.item.message).length > 25 ? `${stashTitle(stash.item.message).slice(0, 25)}…` : stashTitle(stash.item.message)}
          </div>
          {v.handleApplyStash && (
            <Item hint="Keeps the stash" onClick={() => (closeStash(), void v.handleApplyStash?.(stash.item.index))}>
              Apply stash
            </Item>
          )}
          {v.handlePopStash && (
            <Item hint="Applies and removes the stash" onClick={() => (closeStash(), void v.handlePopStash?.(stash.item.index))}>
              Pop stash
            </Item>
          )}
          {v.handleOpenStashFilePicker && (
            <Item onClick={() => (closeStash(), v.handleOpenStashFilePicker?.(stash.item.index))}>Restore files…</Item>
          )}
          {v.handleRenameStash && (
            <Item onClick={() => (closeStash(), setRenaming({ index: stash.item.index, text: stashTitle(stash.item.message) }))}>
              Rename stash
            </Item>
          )}
          {v.handleDropStash && (
            <Item danger onClick={() => (closeStash(), setDropping({ index: stash.item.index, message: stash.item.message }))}>
              Drop stash
            </Item>
          )}
        </Menu>
      )}
      {renaming && (
        <div className="modal-overlay" onClick={() => setRenaming(null)}>
          <LayerBox onEscape={() => setRenaming(null)} className="modal" role="dialog" aria-label="Rename stash" onClick={(e) => e.stopPropagation()}>
            <div className="modal-body">
              <input
                className="input"
                aria-label="New stash message"
                autoFocus
                value={renaming.text}
                onChange={(e) => setRenaming({ ...renaming, text: e.target.value })}
                onKeyDown={(e) => {
                  if (e.key === "Escape") {
                    // the edit takes this Escape: the view around it stays open
                    e.preventDefault();
                    setRenaming(null);
                  }
                  if (e.key === "Enter" && renaming.text.trim() !== "") {
                    void v.handleRenameStash?.(renaming.index, renaming.text.trim());
                    setRenaming(null);
                  }
                }}
              />
            </div>
          </LayerBox>
        </div>
      )}
      <DropStashDialog stash={dropping} onClose={() => setDropping(null)} onDrop={(s) => void v.handleDropStash?.(s.index)} />
      {v.stashFilePicker !== null && repoId && (
        <StashFilePicker
          repoId={repoId}
          index={v.stashFilePicker}
          onClose={() => v.setStashFilePicker(null)}
          onApply={(paths) => void v.handleApplyStashFiles?.(v.stashFilePicker as number, paths)}
        />
      )}
      {tag && (
        <Menu label="Tag" x={tag.x} y={tag.y} onClose={closeTag}>
          <div className={graphStyles.menuHeader}>{tag.item.name}</div>
          {v.handlePushTag && remote && (
            <Item onClick={() => (closeTag(), void v.handlePushTag?.(tag.item.name, remote))}>{`Push to ${remote}`}</Item>
          )}
          <Item onClick={() => (closeTag(), void navigator.clipboard?.writeText(tag.item.name).catch(() => {}))}>Copy tag name</Item>
          {v.handleDeleteLocalTag && (
            <Item danger onClick={() => (closeTag(), setDeletingTag({ name: tag.item.name, remote: null }))}>
              Delete tag
            </Item>
          )}
          {v.handleDeleteRemoteTag && remote && (
            <Item danger onClick={() => (closeTag(), setDeletingTag({ name: tag.item.name, remote }))}>
              {`Delete on ${remote}`}
            </Item>
          )}
        </Menu>
      )}
      <ConfirmFor
        subject={deletingTag}
        ask={(t) => deleteTagQuestion(t.name, !!t.remote, t.remote ?? "")}
        danger
        onClose={() => setDeletingTag(null)}
        onConfirm={({ name, remote: r }) => {
          if (r) void v.handleDeleteRemoteTag?.(name, r);
          else void v.handleDeleteLocalTag?.(name);
        }}
      />
      {v.createTagCommitOid && repoId && (
        <CreateTagDialog
          existing={tagNames}
          commitOid={v.createTagCommitOid}
          onClose={() => v.setCreateTagCommitOid(null)}
          onCreate={async (name, message, commit) => {
            try {
              await refsApi.createTag(repoId, name, message, commit);
            } catch (e) {
              return commandErrorMessage(e) || String(e);
            }
            const app = useAppStore.getState();
            void app.loadCommitGraph(undefined, true);
            void app.loadTags();
            return null;
          }}
        />
      )}
    </>
  );
}
