// The header's "Fetch" button: its menu lists the open repository's remotes, read each time it
// opens, and fetches the one chosen; below them, the way to the remotes page of the settings.
import { useRef, useState } from "react";
import { useAppStore } from "../../core/appStore";
import { useUiStore } from "../../core/uiStore";
import { useGitOperations } from "../../core/hooks/useGitOperations";
import { Icon } from "../shared/icons";
import { Spinner } from "../shared/Spinner";
import { useDismiss } from "../shared/useDismiss";
import styles from "./Header.module.css";

export function FetchMenu() {
  const repo = useAppStore((s) => s.currentRepo);
  const profile = useAppStore((s) => s.currentProfile);
  const ops = useGitOperations();
  const [open, setOpen] = useState(false);
  const [remotes, setRemotes] = useState<{ name: string; url: string }[] | null>(null);
  const box = useRef<HTMLDivElement>(null);
  useDismiss(open, [box], () => setOpen(false));
  // a failed fetch posts its own notification (see fetchRepo); nothing else here reports
  if (!repo) return null;

  const toggle = async () => {
    if (open) return setOpen(false);
    setRemotes(null);
    setOpen(true);
    setRemotes(await ops.getRemotes(repo.id));
  };
  const fetchFrom = async (name: string) => {
    setOpen(false);
    if (await ops.fetchRepo(repo.id, name, profile?.id ?? null)) {
      const app = useAppStore.getState();
      await Promise.all([app.loadBranches(), app.loadCommitGraph()]);
    }
  };

  return (
    <div ref={box} className={styles.fetchContainer}>
      <button className={styles.fetchBtn} disabled={ops.loading} aria-haspopup="menu" aria-expanded={open} onClick={() => void toggle()}>
        {ops.loading ? <Spinner size={12} /> : <Icon name="globe" size={12} />} Fetch
      </button>
      {open && (
        <div className={styles.fetchMenu} role="menu" aria-label="Fetch from">
          <div className={styles.fetchMenuLabel}>Fetch from</div>
          {remotes === null ? (
            <div className={styles.fetchMenuLabel}>Loading remotes...</div>
          ) : remotes.length === 0 ? (
            <div className={styles.fetchMenuLabel}>This repository has no remotes</div>
          ) : (
            remotes.map((r) => (
              <button key={r.name} role="menuitem" className={styles.fetchMenuItem} onClick={() => void fetchFrom(r.name)}>
                <Icon name="globe" size={12} />
                <span>{r.name}</span>
                <span className={styles.fetchMenuUrl}>{r.url}</span>
              </button>
            ))
          )}
          <div className={styles.fetchMenuDivider} />
          <button
            role="menuitem"
            className={styles.fetchMenuItem}
            onClick={() => {
              setOpen(false);
              useUiStore.getState().openSettingsSubView("remotes");
            }}
          >
            <Icon name="settings" size={12} />
            <span>Manage remotes</span>
          </button>
        </div>
      )}
    </div>
  );
}
