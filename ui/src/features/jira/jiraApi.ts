// The Jira commands; the store takes this as a parameter so tests can pass their own.
import { invokeCommand } from "../../core/client";
import type { JiraIssue, JiraTransition } from "./types";

export interface JiraApi {
  listIssues(profileId: string, jql: string | null): Promise<JiraIssue[]>;
  getIssue(profileId: string, issueKey: string): Promise<JiraIssue>;
  getTransitions(profileId: string, issueKey: string): Promise<JiraTransition[]>;
  transitionIssue(profileId: string, issueKey: string, transitionId: string): Promise<boolean>;
  saveCredentials(profileId: string, domain: string, email: string, token: string): Promise<unknown>;
  createBranch(repoId: string, branchName: string): Promise<unknown>;
}

export const jiraApi: JiraApi = {
  listIssues: (profileId, jql) => invokeCommand<JiraIssue[]>("jira_list_issues", { profileId, jql }),
  getIssue: (profileId, issueKey) => invokeCommand<JiraIssue>("jira_get_issue", { profileId, issueKey }),
  getTransitions: (profileId, issueKey) => invokeCommand<JiraTransition[]>("jira_get_transitions", { profileId, issueKey }),
  transitionIssue: (profileId, issueKey, transitionId) =>
    invokeCommand<boolean>("jira_transition_issue", { profileId, issueKey, transitionId }),
  saveCredentials: (profileId, domain, email, token) => invokeCommand("save_jira_token", { profileId, domain, email, token }),
  createBranch: (repoId, branchName) => invokeCommand("create_branch", { repoId, branchName }),
};
