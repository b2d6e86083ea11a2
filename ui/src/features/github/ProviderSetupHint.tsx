// How to connect a hosting service that the profile has no token for: where the form is, and
// which permissions the token needs.
import { ProfilesLink } from "../hosting/panelKit";
import { Icon } from "../../views/shared/icons";
import styles from "./Github.module.css";

export function ProviderSetupHint({ provider, permissions, testId }: { provider: string; permissions: readonly string[]; testId?: string }) {
  return (
    <div className={styles.hint} data-testid={testId}>
      <h4>
        <Icon name="lock" size={14} />
        {provider}
      </h4>
      <div>This profile has no {provider} account yet.</div>
      <p>To use {provider} pull requests and issues here, give the profile a personal access token:</p>
      <ol>
        <li>
          Open{" "}
          <ProfilesLink type="button" className={styles.linkButton} />
        </li>
        <li>
          Select your profile and open <strong>Accounts</strong>
        </li>
        <li>
          Enter the token under <strong>{provider}</strong> and save it
        </li>
      </ol>
      <div>
        Required permissions: <code>{permissions.join(", ")}</code>
      </div>
    </div>
  );
}
