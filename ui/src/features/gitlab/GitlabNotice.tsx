// What the GitLab panel says when the profile has no GitLab token: where to add one.
import { useUiStore } from "../../core/uiStore";
import { Icon } from "../../views/shared/icons";
import styles from "./Gitlab.module.css";

export function GitlabNotice() {
  return (
    <div className={styles.hint} data-testid="gitlab-setup-hint">
      <div className={styles.icon} aria-hidden>
        <Icon name="pr" size={22} />
      </div>
      <strong>GitLab is not connected</strong>
      <ol>
        <li>
          Go to{" "}
          <button className={styles.link} onClick={() => useUiStore.getState().openSettingsSubView("profiles")}>
            Settings → Profiles
          </button>
        </li>
        <li>
          Open your profile's <strong>Integrations</strong> and connect GitLab with a Personal Access Token (and your server's address
          when it is self-hosted)
        </li>
      </ol>
      <div>
        Required permissions: <code>api</code>
      </div>
    </div>
  );
}
