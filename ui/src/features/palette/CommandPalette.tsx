import { useEffect, useMemo, useRef } from "react";
import { useAppStore } from "../../core/appStore";
import { useLayer } from "../../core/layers";
import { useGitOperations } from "../../core/hooks/useGitOperations";
import { DEFAULT_SETTINGS_PAGE, useUiStore } from "../../core/uiStore";
import { useCloneDialog } from "../clone/cloneModel";
import { Icon } from "../../views/shared/icons";
import { buildGroups, useCommandPaletteStore, type PaletteItem } from "./palette";
import styles from "./Palette.module.css";

export function CommandPalette({ onOpenProfiles, onCompareBranches }: { onOpenProfiles: () => void; onCompareBranches: () => void }) {
  const repositories = useAppStore((s) => s.repositories);
  const currentRepo = useAppStore((s) => s.currentRepo);
  const currentProfile = useAppStore((s) => s.currentProfile);
  const branches = useAppStore((s) => s.branches);
  const ops = useGitOperations();
  // the operations object is new on every render: the commands read it through a ref, or the
  // list would change on each render and never settle
  const opsRef = useRef(ops);
  opsRef.current = ops;
  const callbacks = useRef({ onOpenProfiles, onCompareBranches });
  callbacks.current = { onOpenProfiles, onCompareBranches };
  const { query, isOpen, selectedIndex, flatResults, setQuery, setOpen, setSelectedIndex, setFlatResults, moveSelection, reset } =
    useCommandPaletteStore();
  const input = useRef<HTMLInputElement>(null);
  const container = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);

  const commands = useMemo<PaletteItem[]>(() => {
    const ui = () => useUiStore.getState();
    const items: PaletteItem[] = [
      { id: "cmd:clone", type: "command", label: "Clone Repository", description: "Clone a remote repository", action: () => useCloneDialog.getState().setOpen(true) },
      { id: "cmd:profiles", type: "command", label: "Open Profiles", description: "Manage git profiles", action: () => callbacks.current.onOpenProfiles() },
      { id: "cmd:settings", type: "command", label: "Open Settings", description: "Git, AI, appearance and integrations", action: () => ui().openSettingsSubView(DEFAULT_SETTINGS_PAGE) },
      { id: "cmd:shortcuts", type: "command", label: "Keyboard Shortcuts", description: "View and change shortcuts", action: () => ui().openSettingsSubView("shortcuts") },
      { id: "cmd:remotes", type: "command", label: "Manage Remotes", description: "Add, change and remove remotes", action: () => ui().openSettingsSubView("remotes") },
      { id: "cmd:worktrees", type: "command", label: "Manage Worktrees", description: "Add or remove worktrees", action: () => ui().openSettingsSubView("worktrees") },
    ];
    if (currentRepo) {
      const repo = currentRepo;
      items.push(
        {
          id: "cmd:fetch",
          type: "command",
          label: "Fetch All Remotes",
          description: `Fetch every remote of ${repo.name}`,
          action: () =>
            void (async () => {
              const remotes = await opsRef.current.getRemotes(repo.id);
              for (const remote of remotes ?? []) await opsRef.current.fetchRepo(repo.id, remote.name, currentProfile?.id ?? null);
              const s = useAppStore.getState();
              void s.loadBranches();
              void s.loadCommitGraph();
            })(),
        },
        { id: "cmd:terminal", type: "command", label: "Open Terminal", description: repo.path, action: () => void opsRef.current.openTerminal(repo.path) },
        { id: "cmd:compare", type: "command", label: "Compare Branches", description: "Commits and files between two branches", action: () => callbacks.current.onCompareBranches() },
      );
    }
    return items;
  }, [currentRepo, currentProfile]);

  const allBranches = useMemo(() => [...(branches?.local ?? []), ...(branches?.remote ?? [])], [branches]);
  const groups = useMemo(
    () =>
      buildGroups(
        query,
        repositories,
        allBranches,
        commands,
        (repo) => {
          useAppStore.getState().openRepoTab(repo);
          useUiStore.getState().setActiveView("repo");
        },
        (name) => useAppStore.getState().setSelectedBranch(name),
      ),
    [query, repositories, allBranches, commands],
  );

  useEffect(() => {
    setFlatResults(groups.flatMap((g) => g.results));
  }, [groups, setFlatResults]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === "k") {
        e.preventDefault();
        e.stopPropagation();
        input.current?.focus();
        useCommandPaletteStore.getState().setOpen(true);
      }
    };
    const onDown = (e: MouseEvent) => {
      if (container.current && !container.current.contains(e.target as Node)) useCommandPaletteStore.getState().setOpen(false);
    };
    window.addEventListener("keydown", onKey, true);
    window.addEventListener("mousedown", onDown);
    return () => {
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("mousedown", onDown);
    };
  }, []);

  useEffect(() => {
    list.current?.querySelector(`[data-index="${selectedIndex}"]`)?.scrollIntoView({ block: "nearest" });
  }, [selectedIndex]);

  const run = (item: PaletteItem | undefined) => {
    if (!item) return;
    item.action();
    reset();
    input.current?.blur();
  };

  // The open list is a layer over the toolbar: one Escape closes it (its text goes with it) and
  // leaves the field, so no list is left behind to catch the clicks meant for what it covers.
  const closeList = () => {
    setQuery("");
    setOpen(false);
    input.current?.blur();
  };
  useLayer(isOpen, closeList, "popover");

  let index = 0;
  return (
    <div className={styles.container} ref={container} data-testid="command-palette">
      <div className={styles.inputWrapper}>
        <span className={styles.searchIcon}>
          <Icon name="globe" size={12} />
        </span>
        <input
          ref={input}
          className={styles.input}
          aria-label="Command palette"
          placeholder="Search repos, branches, commands...  Ctrl+K"
          value={query}
          onFocus={() => setOpen(true)}
          onChange={(e) => {
            setQuery(e.target.value);
            if (!isOpen) setOpen(true);
          }}
          onKeyDown={(e) => {
            if (e.key === "ArrowDown") {
              e.preventDefault();
              moveSelection(1);
            } else if (e.key === "ArrowUp") {
              e.preventDefault();
              moveSelection(-1);
            } else if (e.key === "Enter") {
              e.preventDefault();
              run(flatResults[selectedIndex]);
            }
          }}
        />
        {query && (
          <button className={styles.clearBtn} aria-label="Clear search" onClick={() => setQuery("")}>
            <Icon name="close" size={10} />
          </button>
        )}
      </div>
      {isOpen && (
        <div className={styles.results} ref={list} role="listbox" aria-label="Palette results">
          {groups.length === 0 ? (
            <div className={styles.noResults}>No matches</div>
          ) : (
            groups.map((g) => (
              <div key={g.type} className={styles.resultGroup}>
                <div className={styles.resultGroupLabel}>{g.label}</div>
                {g.results.map((item) => {
                  const i = index++;
                  return (
                    <div
                      key={item.id}
                      data-index={i}
                      role="option"
                      aria-selected={i === selectedIndex}
                      className={`${styles.resultItem} ${i === selectedIndex ? styles.resultItemSelected : ""}`}
                      onMouseEnter={() => setSelectedIndex(i)}
                      onMouseDown={(e) => e.preventDefault()}
                      onClick={() => run(item)}
                    >
                      <span className={styles.resultLabel}>{item.label}</span>
                      {item.description && <span className={styles.resultDesc}>{item.description}</span>}
                    </div>
                  );
                })}
              </div>
            ))
          )}
        </div>
      )}
    </div>
  );
}
