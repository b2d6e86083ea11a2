// What differs between the hosting services in the account views.
import type { Provider } from "./types";

export interface TokenField {
  key: string;
  label: string;
  secret?: boolean;
  optional?: boolean;
  placeholder?: string;
  hint?: string;
}

export interface ProviderInfo {
  id: Provider;
  name: string;
  color: string;
  gpg: boolean;
  sshHost: string;
  keysPage: string;
  tokenPage: string;
  tokenLinkLabel: string;
  choose: string;
  tokenIntro: string;
  reconnectIntro: string;
  permissions: string[];
  fields: TokenField[];
  sshOrganization?: boolean;
}

export const PROVIDERS: ProviderInfo[] = [
  {
    id: "github",
    name: "GitHub",
    color: "#24292e",
    gpg: true,
    sshHost: "github.com",
    keysPage: "https://github.com/settings/keys",
    tokenPage: "https://github.com/settings/tokens",
    tokenLinkLabel: "Open GitHub token settings",
    choose: "Choose how you want to authenticate with GitHub.",
    tokenIntro: "Enter a Personal Access Token to access your GitHub repositories.",
    reconnectIntro: "Enter a new Personal Access Token to update the connection.",
    permissions: ["repo: full control of private repositories", "Read user profile information"],
    fields: [{ key: "token", label: "Personal Access Token", secret: true, placeholder: "ghp_..." }],
  },
  {
    id: "azure",
    name: "Azure DevOps",
    color: "#0078d4",
    gpg: false,
    sshHost: "ssh.dev.azure.com",
    keysPage: "https://dev.azure.com/_usersSettings/keys",
    tokenPage: "https://dev.azure.com/",
    tokenLinkLabel: "Open Azure DevOps",
    choose: "Choose how you want to authenticate with Azure DevOps.",
    tokenIntro: "Enter a Personal Access Token and your organisation.",
    reconnectIntro: "Change Azure DevOps Token",
    // Pull requests and their threads are Code; work items, boards and iterations are Work Items;
    // reviewers and assignees are found through Identity.
    permissions: ["Code: read and write", "Work Items: read and write", "Identity: read", "Read access to list projects"],
    fields: [
      { key: "token", label: "Personal Access Token", secret: true },
      { key: "organization", label: "Organisation", hint: "As in https://dev.azure.com/my-organisation" },
    ],
    sshOrganization: true,
  },
  {
    id: "gitlab",
    name: "GitLab",
    color: "#fc6d26",
    gpg: true,
    sshHost: "gitlab.com",
    keysPage: "https://gitlab.com/-/user_settings/ssh_keys",
    tokenPage: "https://gitlab.com/-/user_settings/personal_access_tokens",
    tokenLinkLabel: "Generate a token in GitLab → Preferences → Access Tokens.",
    choose: "Choose how you want to authenticate with GitLab.",
    tokenIntro: "Enter a Personal Access Token to access your GitLab repositories.",
    reconnectIntro: "Enter a new Personal Access Token to update the connection.",
    permissions: ["api", "read_user", "read_repository", "write_repository"],
    fields: [
      { key: "token", label: "Personal Access Token", secret: true, placeholder: "glpat-..." },
      { key: "url", label: "GitLab URL (optional)", optional: true, hint: "Leave empty for gitlab.com, or enter your self-hosted address." },
      { key: "username", label: "GitLab username", optional: true, hint: "Filled in from the account when left empty." },
    ],
  },
  {
    id: "bitbucket",
    name: "Bitbucket",
    color: "#2684ff",
    gpg: false,
    sshHost: "bitbucket.org",
    keysPage: "https://bitbucket.org/account/settings/ssh-keys/",
    tokenPage: "https://id.atlassian.com/manage-profile/security/api-tokens",
    tokenLinkLabel: "Open Atlassian API Tokens",
    choose: "Choose how you want to authenticate with Bitbucket.",
    tokenIntro: "Enter your Atlassian account e-mail and an API token.",
    reconnectIntro: "Enter new credentials to update the connection.",
    // One per kind of request the program sends: an API token's write scopes do not include
    // reading, so both are named where both are used.
    permissions: [
      "read:user:bitbucket — Your account",
      "read:workspace:bitbucket — Workspaces",
      "read:repository:bitbucket — Repositories",
      "write:repository:bitbucket — Push over HTTPS",
      "read:pullrequest:bitbucket — Pull requests",
      "write:pullrequest:bitbucket — Merge and review",
      "read:pipeline:bitbucket — Pipelines",
      "read:issue:bitbucket — Issues",
    ],
    fields: [
      {
        key: "username",
        label: "Username or e-mail",
        hint: "The e-mail of your Atlassian account for an API token; your Bitbucket username for an app password.",
      },
      { key: "token", label: "API token", secret: true, placeholder: "xxxxxxxxxxxxxxxxxxxx" },
    ],
  },
];

export const providerInfo = (id: string) => PROVIDERS.find((p) => p.id === id);

// The account name a successful check gives, and the commands of the token step.
export function validation(provider: Provider, v: Record<string, string>): { command: string; args: Record<string, unknown>; name: (r: any) => string } {
  switch (provider) {
    case "github":
      return { command: "github_validate_token", args: { token: v.token }, name: (r) => r.login };
    case "gitlab":
      return { command: "gitlab_validate_token", args: { token: v.token, baseUrl: v.url?.trim() || null }, name: (r) => r.username };
    case "bitbucket":
      return { command: "bitbucket_validate_credentials", args: { username: v.username, appPassword: v.token }, name: (r) => r.display_name };
    case "azure":
      return { command: "get_azure_projects", args: { token: v.token, organization: v.organization }, name: () => v.organization };
  }
}

export function saving(provider: Provider, profileId: string, v: Record<string, string>, accountName: string): { command: string; args: Record<string, unknown> } {
  switch (provider) {
    case "github":
      return { command: "save_github_token", args: { profileId, token: v.token, githubUsername: accountName } };
    case "gitlab":
      return { command: "save_gitlab_token", args: { profileId, token: v.token, gitlabUsername: v.username?.trim() || accountName, baseUrl: v.url?.trim() || null } };
    case "bitbucket":
      return { command: "save_bitbucket_token", args: { profileId, username: v.username, appPassword: v.token } };
    case "azure":
      return {
        command: "save_azure_token",
        args: { profileId, token: v.token, azureUsername: v.organization, azureOrganization: v.organization, azureProject: null },
      };
  }
}
