// A new pull request: head and base from the repository's local branches, a title and a
// description filled from the commits the head brings (never over what the user typed), the
// repository's own pull-request templates, the assistant's description when it is set up, and
// the draft flag.
import { useEffect, useRef, useState } from "react";
import { useAppStore } from "../../core/appStore";
import { invokeCommand } from "../../core/client";
import { PrDescriptionButton } from "../ai/AiTextButtons";
import type { BranchComparison } from "../compare/compare";
import { useAiAvailable } from "../ai/useAiAvailable";
import { defaultPrBase, defaultPrDescription, defaultPrTitle } from "./format";
import { loadPrTemplates, type PrTemplate } from "./prTemplates";
import { useGithubPrStore, type PrTarget } from "./prStore";
import type { GithubPullRequest } from "./types";
import { GithubDialog } from "./GithubParts";
import styles from "./Github.module.css";
import { currentBranchName } from "../../core/appChoice";
import { NameOptions } from "../../views/shared/Options";

export function CreatePullRequestDialog({ target, onDone }: { target: PrTarget; onDone: (created: GithubPullRequest | null) => void }) {
  const repoId = useAppStore((s) => s.currentRepo?.id ?? null);
  const branches = useAppStore((s) => s.branches);
  const storeLoading = useGithubPrStore((s) => s.loading);
  const aiAvailable = useAiAvailable();
  const names = (branches?.local ?? []).map((b) => b.name);
  const current = currentBranchName(branches);

  const [title, setTitle] = useState("");
  const [body, setBody] = useState("");
  const [head, setHead] = useState("");
  const [base, setBase] = useState("");
  const [draft, setDraft] = useState(false);
  const [templates, setTemplates] = useState<PrTemplate[]>([]);
  const [template, setTemplate] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const titleRef = useRef<HTMLInputElement>(null);

  useEffect(() => titleRef.current?.focus(), []);
  // The defaults arrive with the branches: the current branch into the usual base, titled and
  // described by the commits it brings (the graph's newest commits may be another branch's).
  // Each fills only a field that is still empty.
  const defaulted = useRef(false);
  useEffect(() => {
    if (defaulted.current || names.length === 0 || !repoId) return;
    defaulted.current = true;
    const headDefault = names.includes(current) ? current : "";
    const baseDefault = defaultPrBase(names.filter((n) => n !== headDefault));
    setHead((h) => h || headDefault);
    setBase((b) => b || baseDefault);
    const fill = (messages: string[]) => {
      setTitle((t) => t || defaultPrTitle(messages[0], headDefault));
      setBody((b) => b || defaultPrDescription(messages));
    };
    if (!headDefault || !baseDefault) return fill([]);
    invokeCommand<BranchComparison>("compare_branches", { repoId, baseBranch: baseDefault, compareBranch: headDefault })
      .then((c) => fill(c.ahead_commits.map((x) => x.message)))
      .catch(() => fill([]));
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [names.length, current, repoId]);
  useEffect(() => {
    if (!repoId) return;
    let live = true;
    void loadPrTemplates(repoId).then((found) => live && setTemplates(found));
    return () => {
      live = false;
    };
  }, [repoId]);

  const chooseTemplate = (path: string) => {
    setTemplate(path);
    const chosen = templates.find((t) => t.path === path);
    if (chosen) setBody(chosen.text);
  };

  const submit = async () => {
    if (!title.trim()) return setError("Title is required");
    if (!head || !base) return setError("Choose a head and a base branch");
    if (head === base) return setError("The head and base branches must differ");
    setBusy(true);
    setError(null);
    const created = await useGithubPrStore.getState().createPullRequest(target, {
      title: title.trim(),
      body: body.trim() === "" ? null : body.trim(),
      head,
      base,
      draft,
    });
    setBusy(false);
    if (created) onDone(created);
    else setError(useGithubPrStore.getState().error ?? "The pull request could not be created");
  };

  const branchSelect = (label: string, value: string, set: (v: string) => void) => (
    <label>
      {label}
      <select className="input" aria-label={`${label} branch`} value={value} onChange={(e) => set(e.target.value)} disabled={busy}>
        <option value="">Select branch...</option>
        <NameOptions names={names} />
      </select>
    </label>
  );

  return (
    <GithubDialog
      label="New pull request"
      testId="pr-create"
      title={<>New pull request on {target.owner}/{target.repo}</>}
      busy={busy}
      onCancel={() => onDone(null)}
      error={error}
      onSubmit={() => void submit()}
      submitDisabled={busy || storeLoading || !title.trim()}
      submit={busy ? "Creating..." : "Create pull request"}
    >
      <label>
        Title
        <input ref={titleRef} className="input" value={title} onChange={(e) => setTitle(e.target.value)} aria-label="Title" disabled={busy} />
      </label>
      <div className={styles.branches}>
        {branchSelect("Head", head, setHead)}
        <span className={styles.arrow}>→</span>
        {branchSelect("Base", base, setBase)}
      </div>
      {templates.length > 0 && (
        <label>
          Template
          <select className="input" aria-label="Template" value={template} onChange={(e) => chooseTemplate(e.target.value)} disabled={busy}>
            <option value="">No template</option>
            {templates.map((t) => (
              <option key={t.path} value={t.path}>
                {t.name}
              </option>
            ))}
          </select>
        </label>
      )}
      <div className={styles.field}>
        <div className={styles.fieldHead}>
          <label htmlFor="github-pr-description">Description</label>
          {aiAvailable && repoId && head && base && head !== base && (
            <PrDescriptionButton repoId={repoId} baseBranch={base} headBranch={head} onText={setBody} onError={setError} />
          )}
        </div>
        <textarea
          id="github-pr-description"
          className="input"
          rows={8}
          value={body}
          onChange={(e) => setBody(e.target.value)}
          aria-label="Description"
          disabled={busy}
        />
      </div>
      <label className={styles.inline}>
        <input type="checkbox" checked={draft} onChange={(e) => setDraft(e.target.checked)} disabled={busy} /> Create as draft pull request
      </label>
    </GithubDialog>
  );
}
