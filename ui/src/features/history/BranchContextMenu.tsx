// Menu of a branch badge: one group of local and remote branches that share a base name. It only
// collects the choice; each action is a callback of the graph view, and a missing callback
// leaves its item out.
import { useState, type ReactNode } from "react";
import { Icon } from "../../views/shared/icons";
import { Spinner } from "../../views/shared/Spinner";
import type { RemoteInfo } from "./actions";
import { branchMenuPlan, checkNewBranchName, checkRename, localNameOf } from "./branchMenu";
import { remoteBadge, remoteCopyNote, type BranchOrigin, type GroupedBranch, type RemoteService } from "./names";
import { ContextMenuBox } from "./ContextMenuBox";
import styles from "./CommitGraphView.module.css";

type Mode = "menu" | "create" | "rename" | "delete" | "set-upstream";

export interface BranchContextMenuProps {
  groupedBranch: GroupedBranch;
  position: { x: number; y: number };
  commitOid?: string | null;
  commitShortOid?: string | null;
  remotes?: readonly RemoteInfo[];
  remoteServices?: ReadonlyMap<string, RemoteService>;
  currentBranch?: string | null;
  onClose(): void;
  onCheckout?(name: string): void;
  onCreateBranch?(name: string, source: string): void;
  onDeleteBranch?(name: string, isRemote: boolean): void;
  onRenameBranch?(oldName: string, newName: string): void;
  onCopyName?(name: string): void;
  onCopyCommitHash?(oid: string): void;
  onSetUpstream?(branch: string, remote: string): void;
  onLoadRemotes?(): Promise<void> | void;
  onMerge?(name: string): void;
  onRebase?(name: string): void;
  onInteractiveRebase?(name: string): void;
  onViewPr?(name: string): void;
  onViewStoryline?(name: string): void;
  onSmartSquash?(): void;
}

function Submenu({ label, danger, children }: { label: string; danger?: boolean; children: ReactNode }) {
  const [open, setOpen] = useState(false);
  return (
    <div className={styles.submenu} onMouseEnter={() => setOpen(true)} onMouseLeave={() => setOpen(false)}>
      <button
        type="button"
        role="menuitem"
        aria-haspopup="menu"
        aria-expanded={open}
        className={`${styles.menuItem} ${danger ? styles.danger : ""}`}
        onClick={() => setOpen(!open)}
      >
        <span>{label}</span>
        <span className={styles.hint}>▸</span>
      </button>
      {open && (
        <div className={styles.submenuList} role="menu" aria-label={label}>
          {children}
        </div>
      )}
    </div>
  );
}

export function BranchContextMenu(props: BranchContextMenuProps) {
  const { groupedBranch: group, position, onClose } = props;
  const [mode, setMode] = useState<Mode>("menu");
  const [name, setName] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [origin, setOrigin] = useState<BranchOrigin | null>(null);
  const [loadingRemotes, setLoadingRemotes] = useState(false);

  const services = props.remoteServices ?? new Map<string, RemoteService>();
  const counters = new Map<string, number>();
  const badges = new Map(group.origins.map((o) => [o.name, remoteBadge(o.remote, services, counters)]));
  const plan = branchMenuPlan(group, props.currentBranch);
  const remotes = props.remotes ?? [];

  const back = () => {
    setMode("menu");
    setOrigin(null);
    setError(null);
  };
  const act = (run: () => void) => {
    run();
    onClose();
  };
  const openForm = (next: Mode, o: BranchOrigin, text = "") => {
    setOrigin(o);
    setName(text);
    setError(null);
    setMode(next);
  };
  const originEntry = (o: BranchOrigin, onClick: () => void) => (
    <button key={o.name} type="button" role="menuitem" className={styles.menuItem} onClick={onClick}>
      <span className={styles.originLine}>
        <span className={styles.remoteDot} style={{ background: badges.get(o.name)?.color }} />
        {badges.get(o.name)?.label}
      </span>
      <span className={styles.hint}>{o.name}</span>
    </button>
  );

  const submitCreate = (e: React.FormEvent) => {
    e.preventDefault();
    const problem = checkNewBranchName(name);
    if (problem) return setError(problem);
    act(() => props.onCreateBranch?.(name.trim(), origin!.name));
  };
  const submitRename = (e: React.FormEvent) => {
    e.preventDefault();
    const problem = checkRename(origin!.name, name);
    if (problem) return setError(problem);
    act(() => props.onRenameBranch?.(origin!.name, name.trim()));
  };
  const chooseUpstream = async (o: BranchOrigin) => {
    if (o.is_remote) return;
    openForm("set-upstream", o);
    if (remotes.length === 0 && props.onLoadRemotes) {
      setLoadingRemotes(true);
      await props.onLoadRemotes();
      setLoadingRemotes(false);
    }
  };

  // the menu's form of one name: a new branch's, or the branch's new name
  const nameForm = (onSubmit: (e: React.FormEvent) => void, header: ReactNode, label: string, action: string) => (
    <form className={styles.form} onSubmit={onSubmit}>
      <div className={styles.menuHeader}>{header}</div>
      <input className="input" autoFocus aria-label={label} value={name} onChange={(e) => setName(e.target.value)} />
      {error && <p className={styles.warning}>{error}</p>}
      <div className={styles.menuButtons}>
        <button type="button" className="btn btn-secondary" onClick={back}>
          Cancel
        </button>
        <button type="submit" className="btn btn-primary">
          {action}
        </button>
      </div>
    </form>
  );

  let body: ReactNode;
  if (mode === "create" && origin) {
    body = nameForm(submitCreate, <>New branch from {origin.name}</>, "Branch name", "Create branch");
  } else if (mode === "rename" && origin) {
    body = nameForm(submitRename, <>Rename {origin.name}</>, "New branch name", "Rename");
  } else if (mode === "delete" && origin) {
    body = (
      <div className={styles.form}>
        <div className={`${styles.menuHeader} ${styles.danger}`}>⚠ Delete branch?</div>
        <p className={styles.menuText}>
          <strong>{origin.name}</strong>
        </p>
        <p className={styles.menuText}>{origin.is_remote ? `Remote branch (${origin.remote})` : "Local branch"}</p>
        {origin.is_remote && <p className={styles.menuText} data-testid="remote-copy-note">{remoteCopyNote(origin.remote)}</p>}
        <div className={styles.menuButtons}>
          <button type="button" className="btn btn-secondary" onClick={back}>
            Cancel
          </button>
          <button type="button" className="btn btn-danger" onClick={() => act(() => props.onDeleteBranch?.(origin.name, origin.is_remote))}>
            Delete
          </button>
        </div>
      </div>
    );
  } else if (mode === "set-upstream" && origin) {
    const local = localNameOf(origin);
    body = (
      <div className={styles.form}>
        <div className={styles.menuHeader}>Set upstream</div>
        <p className={styles.menuText}>
          Local branch: <strong>{local}</strong>
        </p>
        <p className={styles.menuText}>Choose the remote that this branch pushes to and pulls from.</p>
        {loadingRemotes ? (
          <p className={styles.menuText}>
            <Spinner size={12} /> Loading remotes...
          </p>
        ) : remotes.length === 0 ? (
          <p className={styles.menuText}>This repository has no remotes.</p>
        ) : (
          remotes.map((r) => (
            <button key={r.name} type="button" role="menuitem" className={styles.menuItem} onClick={() => act(() => props.onSetUpstream?.(local, r.name))}>
              <span>{r.name}</span>
              <span className={styles.hint}>{r.url}</span>
            </button>
          ))
        )}
        <div className={styles.menuButtons}>
          <button type="button" className="btn btn-secondary" onClick={back}>
            Cancel
          </button>
        </div>
      </div>
    );
  } else {
    const current = props.currentBranch ?? "";
    body = (
      <>
        <div className={styles.menuHeader}>
          <Icon name="branch" size={13} />
          <span>{group.baseName}</span>
          {group.hasHead && <span className={styles.hashBadge}>HEAD</span>}
        </div>
        {group.origins.map((o) => (
          <div key={o.name} className={`${styles.menuText} ${styles.originLine}`}>
            <span className={styles.remoteDot} style={{ background: badges.get(o.name)?.color }} />
            {badges.get(o.name)?.label}
            {o.is_head && <span className={styles.hint}> ✓ checked out</span>}
          </div>
        ))}
        <div className={styles.divider} />
        {props.onCheckout && plan.checkout.length > 0 && (
          <Submenu label="Checkout">{plan.checkout.map((o) => originEntry(o, () => act(() => props.onCheckout!(o.name))))}</Submenu>
        )}
        {props.onCreateBranch && (
          <Submenu label="Create branch from">{plan.create.map((o) => originEntry(o, () => openForm("create", o)))}</Submenu>
        )}
        {props.onCopyName && (
          <button type="button" role="menuitem" className={styles.menuItem} onClick={() => act(() => props.onCopyName!(group.baseName))}>
            <span>Copy branch name</span>
          </button>
        )}
        {props.onCopyCommitHash && props.commitOid && (
          <button type="button" role="menuitem" className={styles.menuItem} onClick={() => act(() => props.onCopyCommitHash!(props.commitOid!))}>
            <span>Copy commit hash</span>
            <span className={styles.hint}>{props.commitShortOid}</span>
          </button>
        )}
        {props.onViewPr && (
          <button type="button" role="menuitem" className={styles.menuItem} onClick={() => act(() => props.onViewPr!(group.baseName))}>
            <span>View pull requests</span>
          </button>
        )}
        {props.onViewStoryline && (
          <button type="button" role="menuitem" className={styles.menuItem} onClick={() => act(() => props.onViewStoryline!(group.baseName))}>
            <span>View storyline</span>
          </button>
        )}
        {props.onSmartSquash && group.hasHead && (
          <button type="button" role="menuitem" className={styles.menuItem} onClick={() => act(() => props.onSmartSquash!())}>
            <span>Plan a squash</span>
          </button>
        )}
        {plan.integrate && props.onMerge && (
          <Submenu label={`Merge into ${current}`}>{group.origins.map((o) => originEntry(o, () => act(() => props.onMerge!(o.name))))}</Submenu>
        )}
        {plan.integrate && props.onRebase && (
          <Submenu label={`Rebase ${current} onto`}>{group.origins.map((o) => originEntry(o, () => act(() => props.onRebase!(o.name))))}</Submenu>
        )}
        {plan.integrate && props.onInteractiveRebase && (
          <Submenu label="Interactive rebase onto">
            {group.origins.map((o) => originEntry(o, () => act(() => props.onInteractiveRebase!(o.name))))}
          </Submenu>
        )}
        {props.onSetUpstream && plan.upstream.length > 0 && (
          <Submenu label="Set upstream">{plan.upstream.map((o) => originEntry(o, () => void chooseUpstream(o)))}</Submenu>
        )}
        {props.onRenameBranch && plan.rename.length > 0 && (
          <Submenu label="Rename">{plan.rename.map((o) => originEntry(o, () => openForm("rename", o, o.name)))}</Submenu>
        )}
        {props.onDeleteBranch && plan.remove.length > 0 && (
          <>
            <div className={styles.divider} />
            <Submenu label="Delete" danger>
              {plan.remove.map((o) => originEntry(o, () => openForm("delete", o)))}
            </Submenu>
          </>
        )}
      </>
    );
  }

  return (
    <ContextMenuBox
      position={position}
      onClose={onClose}
      // Escape leaves a form of the menu first, then the menu
      onEscape={() => (mode === "menu" ? onClose() : back())}
      layoutKey={mode}
      label={`Branch ${group.baseName}`}
      testId="branch-menu"
    >
      {body}
    </ContextMenuBox>
  );
}
