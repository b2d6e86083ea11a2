// The lowest area of the staging panel: the commit and stash form, or the section that finishes
// a merge, rebase, cherry-pick or revert. Stores and command hooks come in as properties.
import { useCallback, useEffect, useRef, useState } from "react";
import { countOf } from "../../core/counts";
import { useLayer } from "../../core/layers";
import { CoAuthorInput } from "./CoAuthorInput";
import { EMPTY_DRAFT, splitSummaryInput, useCommitDrafts, type CommitDraft } from "./commitDraft";
import { IndexLockOffer } from "./IndexLockOffer";
import {
  buildCommitRequest,
  commitAreaMode,
  passphraseErrorText,
  runCommit,
  runCommitAfterPassphrase,
  stagedFooter,
  type CommitOutcome,
  type RepoOperationFlags,
} from "./commitFlow";
import { messageHistory, splitGeneratedMessage, type GraphNodeLike } from "./commitMessages";
import { splitCoAuthorTrailers } from "./coAuthors";
import type { TemplateApi } from "./templateApi";
import { TemplateSelector } from "./TemplateSelector";
import type { CoAuthor, HeadCommitInfo, RepoAuthor } from "./types";
import styles from "./CommitForm.module.css";
import { AlertLine } from "../../views/shared/AlertLine";

export interface CommitAreaActions {
  getHeadCommit(repoId: string): Promise<HeadCommitInfo | null>;
  // absent: no suggestions; a co-author is typed as Name <email>
  getRepositoryAuthors?(repoId: string): Promise<RepoAuthor[]>;
  // These two reject with the back end's error text: the form reads it (passphrase requests).
  createCommit(repoId: string, message: string, description: string | null): Promise<unknown>;
  amendCommit(repoId: string, message: string, description: string | null): Promise<unknown>;
  // Rejects with the GPG action's error text. Absent: a commit that needs the passphrase says so.
  cachePassphrase?(passphrase: string, repoId: string): Promise<unknown>;
  // The stash tab and the continue buttons show only where their action exists.
  createStash?(repoId: string, message: string | null): Promise<boolean>;
  commitMerge(repoId: string, message: string): Promise<boolean>;
  continueRebase?(repoId: string): Promise<boolean>;
  continueCherryPick?(repoId: string): Promise<boolean>;
  continueRevert?(repoId: string): Promise<boolean>;
  // For a cherry-pick or revert whose change is in no index (it stopped part-way): pick the
  // same commit again from the start, or give it up. Absent: only Continue is offered.
  redoCherryPick?(repoId: string): Promise<boolean>;
  redoRevert?(repoId: string): Promise<boolean>;
  skipCherryPick?(repoId: string): Promise<boolean>;
  skipRevert?(repoId: string): Promise<boolean>;
  // Rejects with the error text; present only when an AI provider is usable.
  generateCommitMessage?(repoId: string): Promise<string>;
}

export interface CommitAreaReloads {
  status(): unknown;
  graph(): unknown;
  stashes(): unknown;
  branches(): unknown;
}

export interface CommitAreaProps {
  repoId: string;
  stagedCount: number;
  // the files with any change, a partly staged one once
  changedCount: number;
  mergeState?: RepoOperationFlags | null;
  historyNodes: readonly GraphNodeLike[];
  actions: CommitAreaActions;
  reload: CommitAreaReloads;
  // the working-tree actions are running
  busy?: boolean;
  aiAvailable?: boolean;
  onGroupChanges?: () => void;
  onManageTemplates?: () => void;
  templateApi?: TemplateApi;
}

const AI_ERROR_MS = 8000;
const EMPTY_AI_REPLY = "The assistant returned an empty message.";
const NO_PASSPHRASE_CACHE = "Signing needs your GPG key's passphrase: unlock the key in gpg-agent, then commit again.";

type Passphrase = null | { pending: boolean; error?: string };

export function CommitArea(p: CommitAreaProps) {
  const { repoId, actions, reload } = p;
  const [tab, setTab] = useState<"commit" | "stash">("commit");
  const draft = useCommitDrafts((s) => s.drafts[repoId] ?? EMPTY_DRAFT);
  const change = useCallback((c: Partial<CommitDraft>) => useCommitDrafts.getState().update(repoId, c), [repoId]);
  const { summary: message, description, coAuthors } = draft;
  const setMessage = (summary: string) => change({ summary });
  const setDescription = (text: string) => change({ description: text });
  const setCoAuthors = (list: CoAuthor[]) => change({ coAuthors: list });
  const descriptionRef = useRef<HTMLTextAreaElement>(null);
  const [amend, setAmend] = useState(false);
  const [head, setHead] = useState<HeadCommitInfo | null>(null);
  const [authors, setAuthors] = useState<RepoAuthor[]>([]);
  const [committing, setCommitting] = useState(false);
  const [commitError, setCommitError] = useState<string | null>(null);
  const [aiError, setAiError] = useState<string | null>(null);
  const [aiBusy, setAiBusy] = useState(false);
  const [mergeMessage, setMergeMessage] = useState("");
  const [stashMessage, setStashMessage] = useState("");
  const [historyOpen, setHistoryOpen] = useState(false);
  const [passphrase, setPassphrase] = useState<Passphrase>(null);
  const [passInput, setPassInput] = useState("");
  const historyRef = useRef<HTMLDivElement>(null);
  const aiTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const loadHead = useCallback(() => {
    actions
      .getHeadCommit(repoId)
      .then((h) => setHead(h ?? null))
      .catch(() => setHead(null));
  }, [actions, repoId]);

  useEffect(() => {
    loadHead();
    if (!actions.getRepositoryAuthors) {
      setAuthors([]);
      return;
    }
    actions
      .getRepositoryAuthors(repoId)
      .then((a) => setAuthors(Array.isArray(a) ? a : []))
      .catch(() => setAuthors([]));
  }, [repoId, actions, loadHead]);

  useEffect(() => setMergeMessage(p.mergeState?.merge_message ?? ""), [p.mergeState?.merge_message]);

  useEffect(
    () => () => {
      if (aiTimer.current) clearTimeout(aiTimer.current);
    },
    [],
  );

  useEffect(() => {
    if (!historyOpen) return;
    const onDown = (e: MouseEvent) => {
      if (!historyRef.current?.contains(e.target as Node)) setHistoryOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [historyOpen]);

  const closePassphrase = () => {
    if (passphrase?.pending) return;
    setPassphrase(null);
    setPassInput("");
  };
  const passLayer = useLayer(passphrase !== null, closePassphrase);
  useLayer(historyOpen, () => setHistoryOpen(false), "menu");

  const history = messageHistory(p.historyNodes);
  const changed = p.changedCount;
  const mode = commitAreaMode(p.mergeState, p.stagedCount, changed);

  const toggleAmend = (on: boolean) => {
    setAmend(on);
    if (on && head) {
      const split = splitCoAuthorTrailers(head.description);
      change({ summary: head.message, description: split.description, coAuthors: split.coAuthors, template: null });
    } else {
      change({ ...EMPTY_DRAFT });
    }
  };

  const commitCall = () => {
    const req = buildCommitRequest(repoId, message, description, coAuthors);
    if (!req) return Promise.reject("The commit message is empty.");
    return amend
      ? actions.amendCommit(req.repoId, req.message, req.description)
      : actions.createCommit(req.repoId, req.message, req.description);
  };

  const settle = (outcome: CommitOutcome) => {
    if (outcome.kind === "done") {
      useCommitDrafts.getState().clear(repoId);
      setAmend(false);
      setPassphrase(null);
      setCommitError(null);
      reload.status();
      reload.graph();
      loadHead();
    } else if (outcome.kind === "passphrase" && !actions.cachePassphrase) {
      setPassphrase(null);
      setCommitError(NO_PASSPHRASE_CACHE);
    } else if (outcome.kind === "passphrase") {
      setPassInput("");
      setPassphrase({ pending: false, error: outcome.error });
    } else {
      setPassphrase(null);
      setCommitError(outcome.text);
    }
  };

  const submit = async () => {
    if (committing || !message.trim() || p.stagedCount === 0) return;
    setCommitting(true);
    setCommitError(null);
    try {
      settle(await runCommit(commitCall));
    } finally {
      setCommitting(false);
    }
  };

  const submitPassphrase = async () => {
    if (!passInput || passphrase?.pending || !actions.cachePassphrase) return;
    setPassphrase({ pending: true });
    try {
      await actions.cachePassphrase(passInput, repoId);
    } catch (e) {
      setPassphrase({ pending: false, error: passphraseErrorText(typeof e === "string" ? e : String(e ?? "")) });
      return;
    }
    setPassInput("");
    setCommitting(true);
    try {
      settle(await runCommitAfterPassphrase(commitCall));
    } finally {
      setCommitting(false);
    }
  };

  const showAiError = (text: string) => {
    setAiError(text);
    if (aiTimer.current) clearTimeout(aiTimer.current);
    aiTimer.current = setTimeout(() => setAiError(null), AI_ERROR_MS);
  };

  const generate = async () => {
    if (!actions.generateCommitMessage || aiBusy) return;
    setAiBusy(true);
    try {
      const split = splitGeneratedMessage(await actions.generateCommitMessage(repoId));
      if (!split) showAiError(EMPTY_AI_REPLY);
      else {
        change({ summary: split.message, description: split.description });
      }
    } catch (e) {
      showAiError(typeof e === "string" ? e : String(e));
    } finally {
      setAiBusy(false);
    }
  };

  const finish = async (run: () => Promise<boolean>, after?: () => void) => {
    if (await run()) {
      after?.();
      reload.status();
      reload.graph();
      reload.branches();
    }
  };

  if (mode === "merge")
    return (
      <div className={`${styles.area} ${styles.section}`}>
        <div className={styles.sectionTitle}>Merge in progress</div>
        <div className={styles.muted}>{stagedFooter(p.stagedCount)}</div>
        <textarea
          className={`input ${styles.description}`}
          placeholder="Merge commit message"
          value={mergeMessage}
          onChange={(e) => setMergeMessage(e.target.value)}
        />
        <button
          className="btn btn-primary"
          disabled={p.busy || !mergeMessage.trim()}
          onClick={() => finish(() => actions.commitMerge(repoId, mergeMessage.trim()), () => setMergeMessage(""))}
        >
          Commit Merge
        </button>
      </div>
    );
  if (mode === "rebase" || mode === "cherry-pick" || mode === "revert") {
    const t = {
      rebase: { title: "Rebase in progress", line: "All conflicts are resolved. Continue to apply the remaining commits.", button: "Continue Rebase", run: actions.continueRebase },
      "cherry-pick": { title: "Cherry-pick in progress", line: "All conflicts are resolved. Continue to commit the picked changes.", button: "Continue Cherry-pick", run: actions.continueCherryPick },
      revert: { title: "Continue Revert", line: "All conflicts are resolved. Continue to commit the revert.", button: "Continue Revert", run: actions.continueRevert },
    }[mode];
    // Nothing staged: continuing would commit nothing (and the back end refuses it), so the
    // choice is to pick the commit again or to skip it.
    const again =
      mode === "cherry-pick"
        ? { word: "cherry-pick", redo: actions.redoCherryPick, skip: actions.skipCherryPick, label: "Cherry-pick" }
        : mode === "revert"
          ? { word: "revert", redo: actions.redoRevert, skip: actions.skipRevert, label: "Revert" }
          : null;
    if (again && p.stagedCount === 0) {
      if (!again.redo || !again.skip) return null;
      const { redo, skip } = again;
      // Nothing changed anywhere (index and work tree both match the branch): the conflicts were
      // resolved to what the branch already has, so the change is empty, as git's "nothing to
      // commit" says. Redoing it would only raise the same conflict; skipping ends it. A change
      // that stopped on its way in leaves some of its files written in the work tree.
      const emptied = p.changedCount === 0;
      const skipButton = (
        <button className={`btn ${emptied ? "btn-primary" : "btn-secondary"}`} disabled={p.busy} onClick={() => finish(() => skip(repoId))}>
          {`Skip ${again.label}`}
        </button>
      );
      const redoButton = (
        <button className={`btn ${emptied ? "btn-secondary" : "btn-primary"}`} disabled={p.busy} onClick={() => finish(() => redo(repoId))}>
          {`Redo ${again.label}`}
        </button>
      );
      return (
        <div className={`${styles.area} ${styles.section}`} data-testid="pick-redo-choice">
          <div className={styles.sectionTitle}>{t.title}</div>
          <div className={styles.muted}>
            {emptied
              ? `Nothing is left to commit: the resolution leaves the branch as it is, so the ${again.word} changes nothing. Skip it to end the ${again.word}; redoing it would raise the same conflict again.`
              : `The ${again.word}'s change is not in the index: it stopped before its files were written. Redo the ${again.word} from the start, or skip it and put its files back as they were.`}
          </div>
          <div className={styles.footer}>
            {emptied ? (
              <>
                {redoButton}
                {skipButton}
              </>
            ) : (
              <>
                {skipButton}
                {redoButton}
              </>
            )}
          </div>
        </div>
      );
    }
    return (
      <div className={`${styles.area} ${styles.section}`}>
        <div className={styles.sectionTitle}>{t.title}</div>
        <div className={styles.muted}>{t.run ? t.line : `All conflicts are resolved. Finish with "git ${mode} --continue" in a terminal.`}</div>
        <div className={styles.muted}>{stagedFooter(p.stagedCount)}</div>
        {t.run && (
          <button className="btn btn-primary" disabled={p.busy} onClick={() => finish(() => t.run!(repoId))}>
            {mode === "revert" && p.busy ? "Continuing..." : t.button}
          </button>
        )}
      </div>
    );
  }
  if (mode === "none") return null;

  const canGroup = !!p.onGroupChanges && p.aiAvailable && !amend && changed > 0 && !p.mergeState?.is_merging && !p.mergeState?.is_rebasing && !p.mergeState?.is_cherry_picking;

  return (
    <div className={styles.area}>
      {actions.createStash && <div className={styles.tabs} role="tablist">
        <button role="tab" aria-selected={tab === "commit"} className={`${styles.tab} ${tab === "commit" ? styles.tabOn : ""}`} onClick={() => setTab("commit")}>
          Commit
        </button>
        <button role="tab" aria-selected={tab === "stash"} className={`${styles.tab} ${tab === "stash" ? styles.tabOn : ""}`} onClick={() => setTab("stash")}>
          Stash
        </button>
      </div>}

      {tab === "stash" && actions.createStash ? (
        <form
          className={styles.section}
          onSubmit={async (e) => {
            e.preventDefault();
            if (changed === 0) return;
            if (await actions.createStash!(repoId, stashMessage.trim() || null)) {
              setStashMessage("");
              reload.status();
              reload.stashes();
              reload.graph();
            }
          }}
        >
          <input className="input" placeholder="Stash message (optional)" value={stashMessage} onChange={(e) => setStashMessage(e.target.value)} />
          <div className={styles.footer}>
            <span>
              {countOf(changed, "changed file")}
            </span>
            <button type="submit" className={`btn btn-primary ${styles.primary}`} disabled={changed === 0 || p.busy}>
              Stash Changes
            </button>
          </div>
        </form>
      ) : (
        <form
          className={styles.section}
          onSubmit={(e) => {
            e.preventDefault();
            submit();
          }}
        >
          <div className={styles.row} ref={historyRef}>
            <textarea
              className={`input ${styles.summary}`}
              rows={1}
              placeholder="Summary"
              value={message}
              readOnly={amend}
              onChange={(e) => {
                const split = splitSummaryInput(e.target.value, description);
                if (split) change(split);
                else setMessage(e.target.value);
              }}
              onInput={(e) => {
                const el = e.currentTarget;
                el.style.height = "auto";
                el.style.height = `${Math.min(el.scrollHeight, 120)}px`;
              }}
              onKeyDown={(e) => {
                if (e.key !== "Enter") return;
                // one line: Enter goes on to the description, Ctrl+Enter commits
                e.preventDefault();
                if (e.ctrlKey || e.metaKey) submit();
                else descriptionRef.current?.focus();
              }}
            />
            {!amend && <TemplateSelector onSelect={(text) => change({ summary: text, template: text })} onManage={p.onManageTemplates} api={p.templateApi} />}
            {!amend && history.length > 0 && (
              <button type="button" className={styles.templateButton} title="Recent messages" aria-label="Recent messages" onClick={() => setHistoryOpen((o) => !o)}>
                ⟲
              </button>
            )}
            {historyOpen && (
              <div className={styles.history} role="listbox">
                {history.map((h) => (
                  <button
                    type="button"
                    key={h.short_oid + h.message}
                    className={styles.historyItem}
                    onClick={() => {
                      setMessage(h.message);
                      setHistoryOpen(false);
                    }}
                  >
                    <span>{h.short_oid}</span>
                    <span>{h.message}</span>
                  </button>
                ))}
              </div>
            )}
          </div>
          <textarea
            ref={descriptionRef}
            className={`input ${styles.description}`}
            placeholder="Description"
            value={description}
            onChange={(e) => setDescription(e.target.value)}
            onKeyDown={(e) => {
              // Enter makes a new line of the description; Ctrl+Enter commits, as from the summary
              if (e.key !== "Enter" || !(e.ctrlKey || e.metaKey)) return;
              e.preventDefault();
              void submit();
            }}
          />
          <CoAuthorInput coAuthors={coAuthors} onChange={setCoAuthors} repoAuthors={authors} />
          {head?.can_amend && (
            <label className={styles.amend}>
              <input type="checkbox" checked={amend} onChange={(e) => toggleAmend(e.target.checked)} />
              Amend last commit
              {amend && <span className={styles.oid}>{head.oid.slice(0, 7)}</span>}
            </label>
          )}
          {commitError && (
            <div className={styles.errorLine} role="alert">
              <span>{commitError}</span>
              <IndexLockOffer
                repoId={repoId}
                error={commitError}
                onRemoved={() => {
                  setCommitError(null);
                  reload.status();
                }}
              />
              <button type="button" aria-label="Dismiss" onClick={() => setCommitError(null)}>
                ×
              </button>
            </div>
          )}
          {aiError && (
            <div className={styles.errorLine} role="alert">
              <span>{aiError}</span>
            </div>
          )}
          <div className={styles.footer}>
            <span>{stagedFooter(p.stagedCount)}</span>
            {p.aiAvailable && actions.generateCommitMessage && (
              <button type="button" className="btn btn-secondary" disabled={p.stagedCount === 0 || amend || aiBusy} onClick={generate}>
                {aiBusy ? "Writing..." : "AI Message"}
              </button>
            )}
            {canGroup && (
              <button type="button" className="btn btn-secondary" onClick={p.onGroupChanges}>
                Group Changes
              </button>
            )}
            <button type="submit" className={`btn btn-primary ${styles.primary}`} disabled={committing || !message.trim() || p.stagedCount === 0}>
              {committing ? "…" : amend ? "Amend Commit" : "Commit"}
            </button>
          </div>
        </form>
      )}

      {passphrase && (
        <div className="modal-overlay" onClick={closePassphrase}>
          <div ref={passLayer} aria-modal="true" className="modal" role="dialog" aria-label="GPG passphrase" onClick={(e) => e.stopPropagation()}>
            <div className="modal-header">
              <h3 className="modal-title">GPG passphrase</h3>
            </div>
            <div className="modal-body">
              <p className={styles.muted}>Signing this commit needs the passphrase of your GPG key.</p>
              <input
                className="input"
                type="password"
                autoFocus
                placeholder="Enter passphrase..."
                value={passInput}
                onChange={(e) => setPassInput(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter" && passInput) submitPassphrase();
                }}
              />
              <AlertLine className={styles.errorLine} text={passphrase.error} />
            </div>
            <div className="modal-footer">
              <button
                className="btn btn-secondary"
                onClick={() => {
                  setPassphrase(null);
                  setPassInput("");
                }}
              >
                Cancel
              </button>
              <button className="btn btn-primary" disabled={!passInput || passphrase.pending} onClick={submitPassphrase}>
                {passphrase.pending ? "Unlocking..." : "Unlock"}
              </button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
