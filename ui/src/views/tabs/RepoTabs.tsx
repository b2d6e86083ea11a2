import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { useAppStore } from "../../core/appStore";
import { swapIds, swapTabOrders } from "../../core/appChoice";
import type { Collection, Repository } from "../../core/types";
import { useCloneDialog } from "../../features/clone/cloneModel";
import { ConfirmFor } from "../shared/ConfirmDialog";
import { Icon } from "../shared/icons";
import { StatsToggles } from "./StatsToggles";
import { useDismiss } from "../shared/useDismiss";
import { InitRepoDialog } from "./InitRepoDialog";
import { useOpenFolder } from "./useOpenFolder";
import styles from "./RepoTabs.module.css";

interface Point {
  x: number;
  y: number;
}

const ADD_MENU_LIMIT = 5;

export function RepoTabs() {
  const {
    openRepoTabs,
    currentRepo,
    repositories,
    collections,
    currentCollection,
    repoStatus,
    setCurrentRepo,
    openRepoTab,
    closeRepoTab,
    loadCollections,
    setCurrentCollection,
    createCollection,
    updateCollection,
    deleteCollection,
    reorderTabs,
    moveRepoToCollection,
  } = useAppStore();
  const { ops, openFolder, initPath, setInitPath, initialise } = useOpenFolder();

  const [menu, setMenu] = useState<"add" | "repo" | null>(null);
  const [menuAt, setMenuAt] = useState<Point>({ x: 0, y: 0 });
  const [repoContext, setRepoContext] = useState<(Point & { repoId: string }) | null>(null);
  const [collectionContext, setCollectionContext] = useState<(Point & { collectionId: string }) | null>(null);
  const [renaming, setRenaming] = useState<{ id: string; text: string } | null>(null);
  const [newCollection, setNewCollection] = useState<string | null>(null);
  const [confirmDelete, setConfirmDelete] = useState<Collection | null>(null);

  const menuRef = useRef<HTMLDivElement>(null);
  const addBtn = useRef<HTMLButtonElement>(null);
  const repoBtn = useRef<HTMLButtonElement>(null);
  const contextRef = useRef<HTMLDivElement>(null);
  const closeMenu = useCallback(() => setMenu(null), []);
  const closeContext = useCallback(() => {
    setRepoContext(null);
    setCollectionContext(null);
  }, []);
  useDismiss(menu !== null, [menuRef, addBtn, repoBtn], closeMenu);
  useDismiss(repoContext !== null || collectionContext !== null, [contextRef], closeContext);

  const notOpen = repositories.filter((r) => !openRepoTabs.some((t) => t.id === r.id));

  // A repository closed earlier is marked open again before it becomes a tab, so it stays one
  // after a reload.
  const reopen = async (repo: Repository) => {
    setMenu(null);
    await ops.reopenRepo(repo.id);
    openRepoTab(repo);
  };

  const openMenu = (kind: "add" | "repo", button: HTMLButtonElement | null) => {
    if (menu === kind) return setMenu(null);
    const r = button?.getBoundingClientRect();
    if (r) setMenuAt(kind === "add" ? { x: r.left, y: r.bottom + 4 } : { x: r.right, y: r.bottom + 4 });
    setMenu(kind);
  };

  const moveTab = async (index: number, direction: -1 | 1) => {
    closeContext();
    const orders = swapTabOrders(openRepoTabs, index, direction);
    if (orders) await reorderTabs(orders);
  };

  const moveCollection = async (index: number, direction: -1 | 1) => {
    closeContext();
    const ids = swapIds(
      collections.map((c) => c.id),
      index,
      direction,
    );
    if (!ids) return;
    if (await ops.reorderCollections(ids)) await loadCollections();
  };

  const saveRename = async () => {
    if (!renaming) return;
    const text = renaming.text.trim();
    setRenaming(null);
    if (text) await updateCollection(renaming.id, text);
  };

  // Enter and the blur that follows the input's removal must not create the collection twice.
  const creating = useRef(false);
  const saveNewCollection = async (text: string | null) => {
    if (creating.current) return;
    creating.current = true;
    const name = (text ?? "").trim();
    setNewCollection(null);
    try {
      if (name) await createCollection(name);
    } finally {
      creating.current = false;
    }
  };

  const repoList = (list: Repository[], itemClass: string, infoClass: string, nameClass: string, pathClass: string) =>
    list.map((r) => (
      <button key={r.id} className={itemClass} onClick={() => reopen(r)}>
        <Icon name="repo" size={14} />
        <span className={infoClass}>
          <span className={nameClass}>{r.name}</span>
          <span className={pathClass}>{r.path}</span>
        </span>
      </button>
    ));

  // Tabs of the same name tell themselves apart by the folder their repository is in.
  const sameName = useMemo(() => {
    const seen = new Map<string, number>();
    for (const t of openRepoTabs) seen.set(t.name, (seen.get(t.name) ?? 0) + 1);
    return seen;
  }, [openRepoTabs]);
  const folderOf = (path: string) => path.replace(/\/+$/, "").split("/").slice(-2, -1)[0] ?? "";
  // The current tab is scrolled into the row whenever it changes, so a long row never hides it
  // under the row's buttons; a vertical wheel scrolls the row sideways.
  const tabsRow = useRef<HTMLDivElement>(null);
  const currentId = currentRepo?.id ?? null;
  useEffect(() => {
    if (!currentId) return;
    tabsRow.current?.querySelector<HTMLElement>(`[data-repo-id="${CSS.escape(currentId)}"]`)?.scrollIntoView({ block: "nearest", inline: "nearest" });
  }, [currentId, openRepoTabs.length]);

  const contextRepoIndex = repoContext ? openRepoTabs.findIndex((t) => t.id === repoContext.repoId) : -1;
  const contextCollectionIndex = collectionContext ? collections.findIndex((c) => c.id === collectionContext.collectionId) : -1;
  const contextRepo = contextRepoIndex >= 0 ? openRepoTabs[contextRepoIndex] : null;

  // Both pop-up menus end with the same entry.
  const openFolderItem = (
    <button
      className={styles.addMenuItem}
      onClick={() => {
        setMenu(null);
        void openFolder();
      }}
    >
      <Icon name="folder" size={14} /> Open local folder
    </button>
  );
  const cloneItem = (
    <button
      className={styles.addMenuItem}
      onClick={() => {
        setMenu(null);
        useCloneDialog.getState().setOpen(true);
      }}
    >
      <Icon name="plus" size={14} /> Clone repository...
    </button>
  );

  return (
    <div className={styles.tabsContainer}>
      {collections.length > 0 && (
        <div className={styles.collectionsBar} role="tablist" aria-label="Collections">
          {collections.map((c) =>
            renaming?.id === c.id ? (
              <input
                key={c.id}
                className={styles.collectionInput}
                value={renaming.text}
                autoFocus
                onFocus={(e) => e.target.select()}
                onChange={(e) => setRenaming({ id: c.id, text: e.target.value })}
                onBlur={saveRename}
                onKeyDown={(e) => {
                  if (e.key === "Enter") void saveRename();
                  if (e.key === "Escape") {
                    // the edit takes this Escape: the view around it stays open
                    e.preventDefault();
                    setRenaming(null);
                  }
                }}
              />
            ) : (
              <button
                key={c.id}
                role="tab"
                aria-selected={currentCollection?.id === c.id}
                className={`${styles.collectionTab} ${currentCollection?.id === c.id ? styles.activeCollection : ""}`}
                onClick={() => currentCollection?.id !== c.id && setCurrentCollection(c)}
                onDoubleClick={() => setRenaming({ id: c.id, text: c.name })}
                onContextMenu={(e) => {
                  e.preventDefault();
                  setRepoContext(null);
                  setCollectionContext({ x: e.clientX, y: e.clientY, collectionId: c.id });
                }}
              >
                <span className={styles.collectionName}>{c.name}</span>
                {c.is_default && <span className={styles.defaultBadge}>*</span>}
              </button>
            ),
          )}
          {newCollection !== null ? (
            <input
              className={styles.collectionInput}
              value={newCollection}
              autoFocus
              placeholder="Name"
              aria-label="New collection name"
              onChange={(e) => setNewCollection(e.target.value)}
              onBlur={() => saveNewCollection(newCollection)}
              onKeyDown={(e) => {
                if (e.key === "Enter") void saveNewCollection(newCollection);
                if (e.key === "Escape") {
                  // the edit takes this Escape: the view around it stays open
                  e.preventDefault();
                  setNewCollection(null);
                }
              }}
            />
          ) : (
            <button
              className={styles.addCollectionBtn}
              aria-label="New collection"
              data-tooltip="New collection"
              onClick={() => {
              creating.current = false;
              setNewCollection("");
            }}
            >
              <Icon name="plus" size={12} />
            </button>
          )}
        </div>
      )}

      <div className={styles.tabsRow}>
        <div
          ref={tabsRow}
          className={styles.tabs}
          role="tablist"
          aria-label="Repositories"
          onWheel={(e) => {
            if (e.deltaY !== 0 && Math.abs(e.deltaY) > Math.abs(e.deltaX)) e.currentTarget.scrollLeft += e.deltaY;
          }}
        >
          {openRepoTabs.map((repo) => {
            const active = repo.id === currentRepo?.id;
            return (
              <div
                key={repo.id}
                role="tab"
                aria-selected={active}
                data-repo-id={repo.id}
                className={`${styles.tab} ${active ? styles.active : ""}`}
                onClick={() => !active && setCurrentRepo(repo)}
                onContextMenu={(e) => {
                  e.preventDefault();
                  setCollectionContext(null);
                  setRepoContext({ x: e.clientX, y: e.clientY, repoId: repo.id });
                }}
                data-tooltip={repo.path}
              >
                <span className={styles.tabContent}>
                  <Icon name="repo" size={14} className={styles.repoIcon} />
                  <span className={styles.tabName}>{repo.name}</span>
                  {(sameName.get(repo.name) ?? 0) > 1 && folderOf(repo.path) && <span className={styles.tabFolder}>{folderOf(repo.path)}</span>}
                  {active && repoStatus?.has_changes && <span className={styles.changesDot} aria-label="Uncommitted changes" />}
                </span>
                <button
                  className={styles.closeBtn}
                  aria-label={`Close ${repo.name}`}
                  onClick={(e) => {
                    e.stopPropagation();
                    closeRepoTab(repo.id);
                  }}
                >
                  <Icon name="close" size={10} />
                </button>
              </div>
            );
          })}
          <button ref={addBtn} className={styles.addTabBtn} aria-label="Add repository" data-tooltip="Add repository" onClick={() => openMenu("add", addBtn.current)}>
            <Icon name="plus" size={12} />
          </button>
        </div>
        <div className={styles.actions}>
          <StatsToggles />
          <button
            ref={repoBtn}
            className={`${styles.actionBtn} ${menu === "repo" ? styles.actionActive : ""}`}
            aria-label="Repositories"
            data-tooltip="Repositories"
            data-tooltip-pos="left"
            onClick={() => openMenu("repo", repoBtn.current)}
          >
            <Icon name="chevron" size={14} className={styles.chevron} />
          </button>
        </div>
      </div>

      {menu === "add" && (
        <div ref={menuRef} className={styles.addMenu} style={{ left: menuAt.x, top: menuAt.y }} role="menu">
          <div className={styles.addMenuHeader}>Recent repositories</div>
          {notOpen.length > 0 && (
            <div className={styles.addMenuRepoList}>
              {repoList(notOpen.slice(0, ADD_MENU_LIMIT), styles.addMenuRepoItem, styles.addMenuRepoItemInfo, styles.addMenuRepoItemName, styles.addMenuRepoItemPath)}
            </div>
          )}
          <div className={styles.addMenuDivider} />
          {cloneItem}
          {openFolderItem}
        </div>
      )}

      {menu === "repo" && (
        <div ref={menuRef} className={styles.repoMenu} style={{ right: window.innerWidth - menuAt.x, top: menuAt.y }} role="menu">
          <div className={styles.repoMenuHeader}>Repositories</div>
          <div className={styles.repoMenuList}>
            {repositories.length === 0 ? (
              <div className={styles.repoMenuEmpty}>No repositories in this collection</div>
            ) : notOpen.length === 0 ? (
              <div className={styles.repoMenuEmpty}>All repositories are open</div>
            ) : (
              repoList(notOpen, styles.repoMenuItem, styles.repoMenuItemInfo, styles.repoMenuItemName, styles.repoMenuItemPath)
            )}
          </div>
          <div className={styles.addMenuDivider} />
          {cloneItem}
          {openFolderItem}
        </div>
      )}

      {contextRepo && repoContext && (
        <div ref={contextRef} className={styles.contextMenu} style={{ left: repoContext.x, top: repoContext.y }} role="menu">
          <button className={styles.contextMenuItem} disabled={contextRepoIndex === 0} onClick={() => moveTab(contextRepoIndex, -1)}>
            Move left
          </button>
          <button
            className={styles.contextMenuItem}
            disabled={contextRepoIndex === openRepoTabs.length - 1}
            onClick={() => moveTab(contextRepoIndex, 1)}
          >
            Move right
          </button>
          <div className={styles.contextMenuDivider} />
          <div className={styles.contextMenuSection}>
            <div className={styles.contextMenuHeader}>Move to collection</div>
            {collections.map((c) => {
              const here = c.id === currentCollection?.id;
              return (
                <button
                  key={c.id}
                  className={`${styles.contextMenuItem} ${here ? styles.contextCurrent : ""}`}
                  disabled={here}
                  onClick={() => {
                    closeContext();
                    void moveRepoToCollection(contextRepo.id, c.id);
                  }}
                >
                  <span>
                    {c.name}
                    {c.is_default ? " *" : ""}
                  </span>
                  {here && <span className={styles.checkMark}>✓</span>}
                </button>
              );
            })}
          </div>
        </div>
      )}

      {collectionContext && contextCollectionIndex >= 0 && (
        <div ref={contextRef} className={styles.contextMenu} style={{ left: collectionContext.x, top: collectionContext.y }} role="menu">
          <button className={styles.contextMenuItem} disabled={contextCollectionIndex === 0} onClick={() => moveCollection(contextCollectionIndex, -1)}>
            Move left
          </button>
          <button
            className={styles.contextMenuItem}
            disabled={contextCollectionIndex === collections.length - 1}
            onClick={() => moveCollection(contextCollectionIndex, 1)}
          >
            Move right
          </button>
          <div className={styles.contextMenuDivider} />
          <button
            className={styles.contextMenuItem}
            onClick={() => {
              const c = collections[contextCollectionIndex];
              closeContext();
              setRenaming({ id: c.id, text: c.name });
            }}
          >
            Rename
          </button>
          <button
            className={`${styles.contextMenuItem} ${styles.contextDanger}`}
            onClick={() => {
              const c = collections[contextCollectionIndex];
              closeContext();
              setConfirmDelete(c);
            }}
          >
            Delete
          </button>
        </div>
      )}

      <ConfirmFor
        subject={confirmDelete}
        ask={(c) => ({ title: "Delete collection", message: `Delete the collection "${c.name}"? Its repositories stay on disk.`, confirmText: "Delete" })}
        danger
        onClose={() => setConfirmDelete(null)}
        onConfirm={(c) => void deleteCollection(c.id)}
      />

      {initPath && <InitRepoDialog path={initPath} loading={ops.loading} onCancel={() => setInitPath(null)} onConfirm={initialise} />}
    </div>
  );
}
