// Account records as the back end writes them.
export type AuthMethod = "https_token" | "ssh_agent" | "ssh_key";
export type Provider = "github" | "azure" | "gitlab" | "bitbucket";

export interface Integration {
  id: string;
  integration_type: string;
  owner_profile_id: string;
  username: string | null;
  organization: string | null;
  shared_with: string[];
  auth_method: AuthMethod;
  ssh_key_path: string | null;
  gpg_sign_commits: boolean;
  gpg_key_id: string | null;
  has_token: boolean;
  base_url: string | null;
}

export interface SshKeyInfo {
  path: string;
  filename: string;
  key_type: string;
  has_passphrase: boolean;
  public_key: string | null;
}

export interface GeneratedSshKey {
  private_key_path: string;
  public_key_path: string;
  public_key: string;
}

export interface SshTestResult {
  success: boolean;
  message: string;
}
