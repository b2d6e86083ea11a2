// The remotes page: each remote with its URL, a connection test, changing its URL or name, and
// removing it; and adding one.
import { useCallback, useEffect, useState } from "react";
import { useAppStore } from "../../core/appStore";
import { commandErrorMessage, invokeCommand } from "../../core/client";
import { ConfirmFor } from "../../views/shared/ConfirmDialog";
import styles from "../refs/RefPanels.module.css";
import { AlertLine } from "../../views/shared/AlertLine";

interface RemoteInfo {
  name: string;
  url: string;
}

type Form = { mode: "add" | "url" | "rename"; original: RemoteInfo | null; name: string; url: string };

const FORM_TITLES: Record<Form["mode"], string> = { add: "Add remote", url: "Change remote URL", rename: "Edit remote" };

// What the auth record says, one "key: value" per field that has a value.
function describeAuth(info: unknown): string {
  if (!info || typeof info !== "object") return "";
  return Object.entries(info as Record<string, unknown>)
    .filter(([, v]) => v !== null && v !== undefined && v !== "")
    .map(([k, v]) => `${k.replace(/_/g, " ")}: ${String(v)}`)
    .join(" · ");
}

export function RemotesPanel() {
  const repo = useAppStore((s) => s.currentRepo);
  const profile = useAppStore((s) => s.currentProfile);
  const repoId = repo?.id ?? null;
  const [remotes, setRemotes] = useState<RemoteInfo[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [form, setForm] = useState<Form | null>(null);
  const [removing, setRemoving] = useState<RemoteInfo | null>(null);
  const [test, setTest] = useState<{ name: string; running: boolean; auth: string; ok: boolean | null; message: string } | null>(null);

  const load = useCallback(async () => {
    if (!repoId) return;
    try {
      setRemotes(await invokeCommand<RemoteInfo[]>("get_remotes", { repoId }));
    } catch (e) {
      setError(commandErrorMessage(e) || String(e));
    }
  }, [repoId]);
  useEffect(() => {
    void load();
  }, [load]);

  if (!repoId) return <div className={styles.empty}>Open a repository to manage its remotes.</div>;

  const after = async () => {
    await load();
    void useAppStore.getState().loadBranches();
  };
  const save = async (f: Form) => {
    setError(null);
    try {
      if (f.mode === "add") await invokeCommand("add_remote", { repoId, name: f.name.trim(), url: f.url.trim() });
      else if (f.mode === "url") await invokeCommand("set_remote_url", { repoId, name: f.original!.name, url: f.url.trim() });
      else await invokeCommand("rename_remote", { repoId, oldName: f.original!.name, newName: f.name.trim() });
      setForm(null);
      await after();
    } catch (e) {
      setError(commandErrorMessage(e) || String(e));
    }
  };
  const runTest = async (r: RemoteInfo) => {
    const profileId = profile?.id;
    const args = profileId ? { repoId, remoteName: r.name, profileId } : { repoId, remoteName: r.name };
    setTest({ name: r.name, running: true, auth: "", ok: null, message: "" });
    let auth = "";
    try {
      auth = describeAuth(await invokeCommand("get_remote_auth_info", args));
    } catch {
      auth = "";
    }
    try {
      const message = await invokeCommand<string>("test_remote_connection", args);
      setTest({ name: r.name, running: false, auth, ok: true, message: String(message ?? "") });
    } catch (e) {
      setTest({ name: r.name, running: false, auth, ok: false, message: commandErrorMessage(e) || String(e) });
    }
  };

  return (
    <div className={styles.panel} data-testid="remotes-panel">
      <div className={styles.form}>
        {form ? (
          <>
            <div className={styles.section} style={{ padding: 0 }}>
              {FORM_TITLES[form.mode]}
            </div>
            <input
              className="input"
              aria-label="Remote name"
              placeholder="Name"
              disabled={form.mode === "url"}
              value={form.name}
              onChange={(e) => setForm({ ...form, name: e.target.value })}
            />
            {form.mode !== "rename" && (
              <input className="input" aria-label="Remote URL" placeholder="URL" value={form.url} onChange={(e) => setForm({ ...form, url: e.target.value })} />
            )}
            <div className={styles.formRow}>
              <button className="btn btn-secondary" onClick={() => setForm(null)}>
                Cancel
              </button>
              <button
                className="btn btn-primary"
                disabled={form.name.trim() === "" || (form.mode !== "rename" && form.url.trim() === "")}
                onClick={() => void save(form)}
              >
                Save
              </button>
            </div>
          </>
        ) : (
          <div className={styles.formRow}>
            <button className="btn btn-primary" onClick={() => setForm({ mode: "add", original: null, name: "", url: "" })}>
              Add remote
            </button>
          </div>
        )}
      </div>
      <AlertLine className={styles.error} text={error} />
      {test && (
        <div className={styles.row} data-testid="connection-test">
          <div className={styles.rowTop}>
            <span className={styles.title}>Connection test: {test.name}</span>
            <button className="btn btn-ghost" aria-label="Close test" onClick={() => setTest(null)}>
              ×
            </button>
          </div>
          {test.running ? (
            <div className={styles.meta}>Testing…</div>
          ) : (
            <>
              {test.auth && <div className={styles.meta}>{test.auth}</div>}
              <div data-outcome={test.ok ? "success" : "failure"} style={{ color: test.ok ? "var(--accent-green)" : "var(--accent-red)" }}>
                {test.message || (test.ok ? "Connected" : "Failed")}
              </div>
            </>
          )}
        </div>
      )}
      <div className={styles.list}>
        {remotes.length === 0 && <div className={styles.empty}>No remotes</div>}
        {remotes.map((r) => (
          <div key={r.name} className={styles.row} data-testid="remote-row" data-remote={r.name}>
            <div className={styles.rowTop}>
              <span className={styles.title}>{r.name}</span>
            </div>
            <div className={`${styles.meta} ${styles.mono}`} title={r.url}>
              {r.url}
            </div>
            <div className={styles.actions}>
              <button className="btn btn-secondary" onClick={() => void runTest(r)}>
                Test
              </button>
              <button className="btn btn-secondary" onClick={() => setForm({ mode: "url", original: r, name: r.name, url: r.url })}>
                Edit URL
              </button>
              <button className="btn btn-secondary" onClick={() => setForm({ mode: "rename", original: r, name: r.name, url: r.url })}>
                Rename
              </button>
              <button className="btn btn-danger" onClick={() => setRemoving(r)}>
                Remove
              </button>
            </div>
          </div>
        ))}
      </div>
      <ConfirmFor
        subject={removing}
        ask={(r) => ({ title: "Remove remote", message: `Remove remote "${r.name}"?`, confirmText: "Remove" })}
        danger
        onClose={() => setRemoving(null)}
        onConfirm={(r) =>
          void invokeCommand("remove_remote", { repoId, name: r.name })
            .then(after)
            .catch((e) => setError(commandErrorMessage(e) || String(e)))
        }
      />
    </div>
  );
}
