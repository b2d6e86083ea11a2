// The form that opens a merge request on the project of the GitLab panel: branches chosen among
// the local ones (the current branch into the default one to begin with), a title, a
// description and GitLab's two merge options.
import { useState } from "react";
import { DialogFooter, PanelDialog } from "../hosting/panelKit";
import { useGitlabStore } from "./gitlabStore";
import styles from "./Gitlab.module.css";
import type { CreateGitlabMrInput, GitlabMergeRequest } from "./types";
import { NameOptions } from "../../views/shared/Options";

export interface CreateGitlabMrProps {
  profileId: string;
  projectId: number;
  currentBranch: string;
  defaultBranch: string;
  branches: string[];
  onClose(): void;
  onCreated(mr: GitlabMergeRequest): void;
}

export function CreateGitlabMrDialog({ currentBranch, defaultBranch, branches, onClose, onCreated }: CreateGitlabMrProps) {
  const busy = useGitlabStore((s) => s.busy);
  const [source, setSource] = useState(currentBranch);
  const [target, setTarget] = useState(defaultBranch);
  const [title, setTitle] = useState("");
  const [description, setDescription] = useState("");
  const [removeSource, setRemoveSource] = useState(false);
  const [squash, setSquash] = useState(false);
  const names = [...new Set([...branches, currentBranch, defaultBranch].filter(Boolean))];
  const ready = title.trim() !== "" && source !== "" && target !== "" && source !== target && !busy;

  const submit = async () => {
    if (!ready) return;
    const input: CreateGitlabMrInput = {
      source_branch: source,
      target_branch: target,
      title: title.trim(),
      ...(description.trim() ? { description: description.trim() } : {}),
      remove_source_branch: removeSource,
      squash,
    };
    const created = await useGitlabStore.getState().createMr(input);
    if (created) onCreated(created);
  };

  const branchSelect = (label: string, value: string, set: (v: string) => void) => (
    <label className={styles.field}>
      {label}
      <select aria-label={label} className={styles.input} value={value} onChange={(e) => set(e.target.value)}>
        <NameOptions names={names} />
      </select>
    </label>
  );

  return (
    <PanelDialog title="Create merge request" onClose={onClose} backdrop={styles.backdrop} className={styles.dialog}>
      <div className={styles.fields}>
        {branchSelect("Source branch", source, setSource)}
        {branchSelect("Target branch", target, setTarget)}
      </div>
      {source === target && source !== "" && <div className={styles.warning}>Choose two different branches.</div>}
      <label className={styles.field}>
        Title
        <input
          autoFocus
          className={styles.input}
          value={title}
          onChange={(e) => setTitle(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") {
              e.preventDefault();
              void submit();
            }
          }}
        />
      </label>
      <label className={styles.field}>
        Description
        <textarea
          className={styles.input}
          rows={4}
          placeholder="Describe the changes..."
          value={description}
          onChange={(e) => setDescription(e.target.value)}
        />
      </label>
      <label className={styles.check}>
        <input id="createRemoveSource" type="checkbox" checked={removeSource} onChange={(e) => setRemoveSource(e.target.checked)} />
        Delete the source branch when merged
      </label>
      <label className={styles.check}>
        <input id="createSquash" type="checkbox" checked={squash} onChange={(e) => setSquash(e.target.checked)} />
        Squash commits when merged
      </label>
      <DialogFooter className={styles.dialogActions} cancelClass={styles.button} submitClass={styles.primary} onCancel={onClose} onSubmit={() => void submit()} submitDisabled={!ready}>
        {busy ? "Creating…" : "Create merge request"}
      </DialogFooter>
    </PanelDialog>
  );
}
