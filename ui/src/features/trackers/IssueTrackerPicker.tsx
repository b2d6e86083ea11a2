// The issues area of a repository: the tracker its user picked, with a way to change it, or
// the cards to pick one. Only trackers with a view of their own are offered.
import type { ComponentType } from "react";
import { useAppStore } from "../../core/appStore";
import { IssuesPanel } from "../github/IssuesPanel";
import { JiraPanel } from "../jira/JiraPanel";
import { WorkItemsPanel } from "../workitems/WorkItemsPanel";
import styles from "../workitems/WorkItems.module.css";

export interface IssueTracker {
  id: string;
  label: string;
  description: string;
  view: ComponentType;
}

export const ISSUE_TRACKERS: readonly IssueTracker[] = [
  { id: "github", label: "GitHub Issues", description: "Issues of the repository on its GitHub server", view: IssuesPanel },
  { id: "jira", label: "Jira", description: "Issues of your Jira site, found by JQL", view: JiraPanel },
  { id: "azure_devops", label: "Azure DevOps Work Items", description: "Work items, boards and iterations of an Azure DevOps project", view: WorkItemsPanel },
];

export function IssueTrackerPicker() {
  const repo = useAppStore((s) => s.currentRepo);
  if (!repo) return <div className={styles.empty}>Open a repository to choose its issue tracker.</div>;
  const chosen = repo.issue_tracker ?? null;
  const setTracker = (id: string | null) => void useAppStore.getState().setRepoIssueTracker(repo.id, id);
  if (chosen) {
    const tracker = ISSUE_TRACKERS.find((t) => t.id === chosen);
    const View = tracker?.view;
    return (
      <div className={styles.panel} data-testid="issue-tracker" data-tracker={chosen}>
        <div className={styles.pickerHeader}>
          <span className={styles.grow}>{tracker?.label ?? chosen}</span>
          <button className={styles.button} onClick={() => setTracker(null)}>
            Change tracker
          </button>
        </div>
        <div className={styles.pickerBody}>{View ? <View /> : <div className={styles.empty}>This tracker has no view here.</div>}</div>
      </div>
    );
  }
  return (
    <div className={styles.picker} data-testid="issue-tracker-picker">
      <strong>Choose an issue tracker</strong>
      <div className={styles.muted}>Pick where the issues of {repo.name} live. You can change it later.</div>
      {ISSUE_TRACKERS.map((t) => (
        <button key={t.id} className={styles.trackerCard} data-tracker-card={t.id} onClick={() => setTracker(t.id)}>
          <strong>{t.label}</strong>
          <span className={styles.muted}>{t.description}</span>
        </button>
      ))}
    </div>
  );
}
