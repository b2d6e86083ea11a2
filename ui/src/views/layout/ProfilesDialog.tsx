// Choosing the active profile, and creating one (the first start has none); each profile's
// accounts open in the same dialog.
import { useState } from "react";
import { useLayer } from "../../core/layers";
import { useAppStore } from "../../core/appStore";
import { useProfiles } from "../../core/hooks/useProfiles";
import { ConfirmDialog } from "../shared/ConfirmDialog";
import { ProfileAccounts } from "../../features/accounts/ProfileAccounts";
import { ProfileForm } from "../../features/accounts/ProfileForm";
import { PROVIDERS } from "../../features/accounts/providers";
import { chooseFolder } from "../../core/pathPrompt";
import { submitting } from "../shared/submitting";

const AVATAR = {
  width: 24,
  height: 24,
  flex: "none",
  borderRadius: "50%",
  background: "var(--accent-blue)",
  color: "var(--bg-primary)",
  fontSize: 12,
  fontWeight: 600,
  display: "inline-flex",
  alignItems: "center",
  justifyContent: "center",
} as const;

export function ProfilesDialog({ onClose }: { onClose: () => void }) {
  const { profiles, currentProfile, setCurrentProfile } = useAppStore();
  const { createProfile, deleteProfile, setDefaultProfile, loading, error } = useProfiles();
  const loadProfiles = useAppStore((s) => s.loadProfiles);
  const [deleting, setDeleting] = useState<{ id: string; name: string } | null>(null);
  const [editing, setEditing] = useState<string | null>(null);
  const edited = profiles.find((p) => p.id === editing) ?? null;

  const makeDefault = async (id: string) => {
    if (!(await setDefaultProfile(id))) return;
    await loadProfiles();
    const p = useAppStore.getState().profiles.find((x) => x.id === id);
    if (p) await setCurrentProfile(p);
  };
  const remove = async (id: string) => {
    setDeleting(null);
    if (!(await deleteProfile(id))) return;
    await loadProfiles();
    if (useAppStore.getState().currentProfile?.id === id) await setCurrentProfile(useAppStore.getState().profiles[0] ?? null);
  };
  const [name, setName] = useState("");
  const [gitName, setGitName] = useState("");
  const [gitEmail, setGitEmail] = useState("");
  const [workspace, setWorkspace] = useState("");
  const complete = name.trim() !== "" && gitName.trim() !== "" && gitEmail.trim() !== "";
  const [accountsOf, setAccountsOf] = useState<string | null>(null);

  const browse = async () => {
    const chosen = await chooseFolder("Default clone folder", workspace || undefined);
    if (chosen) setWorkspace(chosen);
  };
  const create = async () => {
    if (!complete || loading) return;
    const profile = await createProfile({ name: name.trim(), git_name: gitName.trim(), git_email: gitEmail.trim(), workspace_path: workspace.trim() || null });
    if (!profile) return;
    setName("");
    setGitName("");
    setGitEmail("");
    setWorkspace("");
    if (!useAppStore.getState().currentProfile) {
      // the first profile: there is nothing to switch away from, and the page needs one
      useAppStore.setState({ profiles: [...useAppStore.getState().profiles, profile] });
      await setCurrentProfile(profile);
      onClose();
      return;
    }
    // A further one: the form empties and the list reads again with the new profile in it; the
    // current profile, and with it the open repositories, stays: switching is the user's click
    // on the new row.
    await loadProfiles();
  };

  // the accounts page is a layer of its own
  const layer = useLayer(!accountsOf, () => !loading && onClose());
  // Escape leaves a profile's editing for the list first, keeping the dialog open
  useLayer(edited !== null && !accountsOf, () => !loading && setEditing(null), "popover");
  if (accountsOf) return <ProfileAccounts profileId={accountsOf} onBack={() => setAccountsOf(null)} onClose={onClose} />;

  return (
    <div className="modal-overlay" onClick={() => !loading && onClose()}>
      <div ref={layer} aria-modal="true" className="modal" style={{ maxWidth: 600 }} role="dialog" aria-label="Profiles" onClick={(e) => e.stopPropagation()}>
        <div className="modal-header">
          <h3 className="modal-title">Profiles</h3>
          <button className="btn btn-ghost btn-icon" aria-label="Close" onClick={onClose}>
            ×
          </button>
        </div>
        <div className="modal-body">
          {edited && (
            <ProfileForm
              profile={edited}
              onDone={async (saved) => {
                setEditing(null);
                if (!saved) return;
                await loadProfiles();
                const fresh = useAppStore.getState().profiles.find((p) => p.id === edited.id);
                if (fresh && useAppStore.getState().currentProfile?.id === fresh.id) useAppStore.setState({ currentProfile: fresh });
              }}
            />
          )}
          {!edited && profiles.length > 0 && (
            <div className="form-group">
              <span className="label">Active profile</span>
              <div style={{ display: "flex", flexDirection: "column", gap: 6 }}>
                {profiles.map((p) => (
                  <div key={p.id} data-testid="profile-row" style={{ display: "flex", gap: 6, alignItems: "center", whiteSpace: "nowrap" }}>
                  <span aria-hidden data-testid="profile-avatar" style={AVATAR}>
                    {p.name.trim().charAt(0).toUpperCase() || "?"}
                  </span>
                  <button
                    style={{ justifyContent: "flex-start", flex: 1, minWidth: 0, whiteSpace: "nowrap", overflow: "hidden", textOverflow: "ellipsis" }}
                    className={p.id === currentProfile?.id ? "btn btn-primary" : "btn btn-secondary"}
                    onClick={async () => {
                      if (p.id !== currentProfile?.id) await setCurrentProfile(p);
                      onClose();
                    }}
                  >
                    {p.name}
                    {p.is_default ? " (default)" : ""}
                    {p.git_email ? ` · ${p.git_email}` : ""}
                  </button>
                  <span style={{ display: "flex", gap: 3 }} aria-label={`Accounts connected to ${p.name}`}>
                    {PROVIDERS.filter((s) => p[`has_${s.id}_token`] || p[`${s.id}_username`]).map((s) => (
                      <span
                        key={s.id}
                        title={s.name}
                        style={{ width: 16, height: 16, borderRadius: "50%", background: s.color, color: "#fff", fontSize: 9, display: "inline-flex", alignItems: "center", justifyContent: "center" }}
                      >
                        {s.name[0]}
                      </span>
                    ))}
                  </span>
                  {!p.is_default && (
                    <button className="btn btn-ghost" aria-label={`Set ${p.name} as default`} onClick={() => makeDefault(p.id)}>
                      Set as default
                    </button>
                  )}
                  <button className="btn btn-ghost" aria-label={`Edit ${p.name}`} onClick={() => setEditing(p.id)}>
                    Edit
                  </button>
                  <button className="btn btn-secondary" aria-label={`Accounts of ${p.name}`} onClick={() => setAccountsOf(p.id)}>
                    Accounts
                  </button>
                  <button className="btn btn-ghost btn-icon" aria-label={`Delete ${p.name}`} onClick={() => setDeleting({ id: p.id, name: p.name })}>
                    ×
                  </button>
                  </div>
                ))}
              </div>
            </div>
          )}
          {!edited && (
          <form id="new-profile" className="form-group" aria-label="New profile" onSubmit={submitting(create)}>
            <span className="label">New profile</span>
            <div style={{ display: "flex", flexDirection: "column", gap: 8 }}>
              <input className="input" placeholder="My profile" aria-label="Profile name" required value={name} onChange={(e) => setName(e.target.value)} />
              <input className="input" placeholder="Git user name" aria-label="Git user name" required value={gitName} onChange={(e) => setGitName(e.target.value)} />
              <input className="input" type="email" placeholder="you@example.com" aria-label="Git e-mail" required value={gitEmail} onChange={(e) => setGitEmail(e.target.value)} />
              <div style={{ display: "flex", gap: 6 }}>
                <input
                  className="input"
                  style={{ flex: 1 }}
                  placeholder="Default folder for cloned repositories"
                  aria-label="Default clone folder"
                  value={workspace}
                  onChange={(e) => setWorkspace(e.target.value)}
                />
                <button type="button" className="btn btn-secondary" onClick={() => void browse()}>
                  Browse
                </button>
              </div>
              <span style={{ fontSize: 12, color: "var(--text-muted)" }}>When set, the clone dialog will auto-fill this path as the target folder.</span>
            </div>
          </form>
          )}
          {error && <p style={{ color: "var(--accent-red)", fontSize: 13 }}>{error}</p>}
        </div>
        {!edited && (
          <div className="modal-footer">
            <button className="btn btn-secondary" onClick={onClose} disabled={loading}>
              Cancel
            </button>
            <button type="submit" form="new-profile" className="btn btn-primary" disabled={loading || !complete}>
              Create profile
            </button>
          </div>
        )}
      </div>
      {deleting && (
        <ConfirmDialog
          title="Delete profile"
          message={`Delete profile "${deleting.name}"?`}
          confirmText="Delete"
          danger
          onConfirm={() => remove(deleting.id)}
          onCancel={() => setDeleting(null)}
        />
      )}
    </div>
  );
}
