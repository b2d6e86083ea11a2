// Editing a profile's name, Git identity and default clone folder.
import { useState } from "react";
import { chooseFolder } from "../../core/pathPrompt";
import { useProfiles } from "../../core/hooks/useProfiles";
import type { Profile } from "../../core/types";
import styles from "./Accounts.module.css";

export function ProfileForm(props: { profile: Profile; onDone: (saved: boolean) => void }) {
  const { updateProfile, loading, error } = useProfiles();
  const [name, setName] = useState(props.profile.name);
  const [gitName, setGitName] = useState(props.profile.git_name);
  const [gitEmail, setGitEmail] = useState(props.profile.git_email);
  const [workspace, setWorkspace] = useState(props.profile.workspace_path ?? "");
  const complete = name.trim() !== "" && gitName.trim() !== "" && gitEmail.trim() !== "";

  const browse = async () => {
    const chosen = await chooseFolder("Default clone folder", workspace || undefined);
    if (chosen) setWorkspace(chosen);
  };
  const submit = async () => {
    const saved = await updateProfile(props.profile.id, {
      name: name.trim(),
      git_name: gitName.trim(),
      git_email: gitEmail.trim(),
      workspace_path: workspace.trim() || null,
    });
    if (saved) props.onDone(true);
  };

  return (
    <form
      className={styles.form}
      aria-label="Edit profile"
      onSubmit={(e) => {
        e.preventDefault();
        if (complete && !loading) void submit();
      }}
    >
      <div className="form-group">
        <label className="label" htmlFor="pf-name">
          Name
        </label>
        <input id="pf-name" className="input" placeholder="My profile" required value={name} onChange={(e) => setName(e.target.value)} />
      </div>
      <div className="form-group">
        <label className="label" htmlFor="pf-git-name">
          Git user name (user.name)
        </label>
        <input id="pf-git-name" className="input" required value={gitName} onChange={(e) => setGitName(e.target.value)} />
      </div>
      <div className="form-group">
        <label className="label" htmlFor="pf-git-email">
          Git email (user.email)
        </label>
        <input id="pf-git-email" className="input" type="email" placeholder="you@example.com" required value={gitEmail} onChange={(e) => setGitEmail(e.target.value)} />
      </div>
      <div className="form-group">
        <label className="label" htmlFor="pf-workspace">
          Default clone folder
        </label>
        <div style={{ display: "flex", gap: 6 }}>
          <input
            id="pf-workspace"
            className="input"
            style={{ flex: 1 }}
            placeholder="Default folder for cloned repositories"
            value={workspace}
            onChange={(e) => setWorkspace(e.target.value)}
          />
          <button type="button" className="btn btn-secondary" onClick={browse}>
            Browse
          </button>
        </div>
        <span className={styles.hint}>When set, the clone dialog will auto-fill this path as the target folder.</span>
      </div>
      {error && (
        <p className={styles.error} role="alert">
          {error}
        </p>
      )}
      <div className={styles.actions}>
        <button type="button" className="btn btn-secondary" onClick={() => props.onDone(false)}>
          Cancel
        </button>
        <button type="submit" className="btn btn-primary" disabled={!complete || loading}>
          Save profile
        </button>
      </div>
    </form>
  );
}
