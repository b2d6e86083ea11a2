// What the GitLab panel says when the profile has no GitLab token (where to add one), and the
// frame of its hints.
import type { ReactNode } from "react";
import { Icon } from "../../views/shared/icons";
import { ProfilesLink } from "../hosting/panelKit";
import styles from "./Gitlab.module.css";

export function GitlabHint({ icon, testId, children }: { icon: string; testId: string; children: ReactNode }) {
  return (
    <div className={styles.hint} data-testid={testId}>
      <div className={styles.icon} aria-hidden>
        <Icon name={icon} size={22} />
      </div>
      {children}
    </div>
  );
}

export function GitlabNotice() {
  return (
    <GitlabHint icon="pr" testId="gitlab-setup-hint">
      <strong>GitLab is not connected</strong>
      <ol>
        <li>
          Go to <ProfilesLink className={styles.link} />
        </li>
        <li>
          Open your profile's <strong>Integrations</strong> and connect GitLab with a Personal Access Token (and your server's address
          when it is self-hosted)
        </li>
      </ol>
      <div>
        Required permissions: <code>api</code>
      </div>
    </GitlabHint>
  );
}
