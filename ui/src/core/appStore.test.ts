import { beforeEach, describe, expect, it, vi } from "vitest";
import { installMemoryStorage } from "../test/memoryStorage";

const storage = vi.hoisted(() => ({ data: null as Map<string, string> | null }));
const invoke = vi.hoisted(() => vi.fn());
const handlers = vi.hoisted(() => new Map<string, (p: unknown) => void>());
const live = vi.hoisted(() => ({ count: 0 }));
vi.mock("./ipc", () => ({
  invoke,
  listen: vi.fn(async (event: string, h: (p: unknown) => void) => {
    handlers.set(event, h);
    live.count += 1;
    return () => {
      live.count -= 1;
    };
  }),
}));
storage.data = installMemoryStorage();

import { useAppStore } from "./appStore";
import type { GitConfig, Repository } from "./types";

const initial = useAppStore.getState();
const repo = (id: string, tab_order = 0) => ({ id, name: id, path: `/r/${id}`, tab_order }) as Repository;
const flush = () => new Promise((r) => setTimeout(r, 0));
const status = (n: number) => ({
  has_changes: n > 0,
  staged_count: 0,
  unstaged_count: n,
  untracked_count: 0,
  staged_files: [],
  unstaged_files: Array.from({ length: n }, (_, i) => ({ path: `f${i}`, status: "modified" })),
  merge_state: null,
});

beforeEach(() => {
  useAppStore.getState().stopPolling();
  useAppStore.setState(initial, true);
  storage.data!.clear();
  handlers.clear();
  live.count = 0;
  invoke.mockReset();
  invoke.mockResolvedValue(null);
});

describe("start-up choice", () => {
  it("profile, collection and repository come from what was remembered", async () => {
    storage.data!.set("sarovel_last_active_profile", "p2");
    storage.data!.set("sarovel_last_collection_p2", "c2");
    storage.data!.set("sarovel_last_repo_p2", "r2");
    const calls: string[] = [];
    invoke.mockImplementation(async (name: string, args: Record<string, unknown>) => {
      calls.push(`${name} ${JSON.stringify(args)}`);
      switch (name) {
        case "get_profiles":
          return [{ id: "p1", is_default: true }, { id: "p2", is_default: false }];
        case "get_or_create_default_collection":
          return { id: "c1", is_default: true };
        case "get_collections":
          return [{ id: "c1", is_default: true }, { id: "c2", is_default: false }];
        case "get_repositories_by_collection":
          return [repo("r2", 1), repo("r1", 0)];
        default:
          return null;
      }
    });
    await useAppStore.getState().loadProfiles();
    const s = useAppStore.getState();
    expect(s.currentProfile?.id).toBe("p2");
    expect(s.currentCollection?.id).toBe("c2");
    expect(s.openRepoTabs.map((t) => t.id)).toEqual(["r1", "r2"]);
    expect(s.currentRepo?.id).toBe("r2");
    expect(calls).toContain('get_repositories_by_collection {"collectionId":"c2"}');
  });
  it("no profiles: nothing further loads", async () => {
    invoke.mockImplementation(async (name: string) => (name === "get_profiles" ? [] : null));
    await useAppStore.getState().loadProfiles();
    expect(useAppStore.getState().currentProfile).toBeNull();
    expect(invoke).toHaveBeenCalledTimes(1);
  });
});

describe("repository switches", () => {
  it("a load that finishes after a switch is dropped", async () => {
    let release: (v: unknown) => void = () => {};
    invoke.mockImplementation((name: string, args: { repoId?: string }) => {
      if (name === "get_repo_status" && args.repoId === "a") return new Promise((r) => (release = r));
      if (name === "get_repo_status") return Promise.resolve(status(0));
      return Promise.resolve(null);
    });
    useAppStore.getState().setCurrentRepo(repo("a"));
    useAppStore.getState().setCurrentRepo(repo("b"));
    await flush();
    release(status(5));
    await flush();
    expect(useAppStore.getState().currentRepo?.id).toBe("b");
    expect(useAppStore.getState().repoStatus?.unstaged_count).toBe(0);
  });
  it("closing the current tab moves to the last remaining one; closing another keeps the current", () => {
    useAppStore.setState({ openRepoTabs: [repo("a"), repo("b"), repo("c")] });
    useAppStore.getState().setCurrentRepo(repo("a"));
    useAppStore.getState().closeRepoTab("b");
    expect(useAppStore.getState().currentRepo?.id).toBe("a");
    useAppStore.getState().closeRepoTab("a");
    expect(useAppStore.getState().currentRepo?.id).toBe("c");
    expect(invoke).toHaveBeenCalledWith("close_repository", { id: "a" });
  });
  it("reorderTabs with pairs for some tabs keeps the others", async () => {
    invoke.mockResolvedValue(true);
    useAppStore.setState({ openRepoTabs: [repo("a", 0), repo("b", 1), repo("c", 2)] });
    await useAppStore.getState().reorderTabs([["a", 3]]);
    expect(useAppStore.getState().openRepoTabs.map((t) => t.id)).toEqual(["b", "c", "a"]);
  });
  it("a failure text lands in error; an empty one does not", async () => {
    invoke.mockRejectedValueOnce("Error listing collections");
    useAppStore.setState({ currentProfile: { id: "p" } as never });
    await useAppStore.getState().loadCollections();
    expect(useAppStore.getState().error).toBe("Error listing collections");
    useAppStore.getState().clearError();
    invoke.mockRejectedValueOnce("");
    await useAppStore.getState().loadCollections();
    expect(useAppStore.getState().error).toBeNull();
  });
});

describe("polling and file events", () => {
  const config = (refresh: number) => ({ refresh_interval_seconds: refresh, auto_fetch_enabled: true, auto_fetch_interval_seconds: 60 }) as GitConfig;
  it("a refresh interval of 0 starts no timer and no watcher", () => {
    useAppStore.setState({ currentRepo: repo("a"), gitConfig: config(0) });
    useAppStore.getState().startPolling();
    expect(useAppStore.getState().refreshIntervalId).toBeNull();
    expect(invoke).not.toHaveBeenCalledWith("start_file_watcher", expect.anything());
  });
  it.each([
    ["on, with a refresh interval", { refresh: 30, enabled: true, every: 60 }, true],
    ["switched off", { refresh: 30, enabled: false, every: 60 }, false],
    ["off with a refresh interval of 0", { refresh: 0, enabled: true, every: 60 }, false],
  ])("the automatic fetch timer: %s", (_n, c, runs) => {
    vi.useFakeTimers();
    try {
      invoke.mockResolvedValue(null);
      useAppStore.setState({ currentRepo: repo("a") });
      useAppStore.getState().setGitConfig({ refresh_interval_seconds: c.refresh, auto_fetch_enabled: c.enabled, auto_fetch_interval_seconds: c.every } as GitConfig);
      invoke.mockClear();
      vi.advanceTimersByTime(c.every * 1000);
      const fetches = invoke.mock.calls.filter((call) => call[0] === "fetch_all_remotes");
      expect(fetches).toEqual(runs ? [["fetch_all_remotes", { repoId: "a", automatic: true }]] : []);
      expect(useAppStore.getState().autoFetchIntervalId !== null).toBe(runs);
    } finally {
      useAppStore.getState().stopPolling();
      vi.useRealTimers();
    }
  });
  it("routes events of the current repository; refs also reload graph, branches, stashes and tags", async () => {
    useAppStore.setState({ gitConfig: config(30) });
    useAppStore.getState().setCurrentRepo(repo("a"));
    await flush();
    expect(invoke).toHaveBeenCalledWith("start_file_watcher", { repoId: "a" });
    const fire = handlers.get("repo-fs-changed")!;
    invoke.mockClear();
    fire({ repo_id: "other", change_type: "refs" });
    expect(invoke).not.toHaveBeenCalled();
    fire({ repo_id: "a", change_type: "worktree" });
    expect(invoke.mock.calls.map((c) => c[0])).toEqual(["get_repo_status"]);
    invoke.mockClear();
    fire({ repo_id: "a", change_type: "refs" });
    expect(invoke.mock.calls.map((c) => c[0]).sort()).toEqual(["get_branches", "get_commit_graph", "get_repo_status", "get_stashes", "get_tags"]);
    expect(useAppStore.getState().loading).toBe(false);
  });
  it("timed snapshots: only when switched on, never two at once, and counted when one was taken", async () => {
    vi.useFakeTimers();
    try {
      const snapshots = (enabled: boolean) => ({ ...config(30), auto_fetch_enabled: false, snapshots_enabled: enabled, snapshot_interval_seconds: 2 }) as GitConfig;
      useAppStore.setState({ currentRepo: repo("a"), gitConfig: snapshots(false) });
      useAppStore.getState().startPolling();
      expect(useAppStore.getState().snapshotIntervalId).toBeNull();

      let answer: (v: unknown) => void = () => {};
      invoke.mockImplementation((cmd: string) =>
        cmd === "create_snapshot" ? new Promise((r) => (answer = r)) : Promise.resolve(null),
      );
      useAppStore.setState({ gitConfig: snapshots(true) });
      useAppStore.getState().startPolling();
      const calls = () => invoke.mock.calls.filter((c) => c[0] === "create_snapshot");
      await vi.advanceTimersByTimeAsync(2000);
      expect(calls()).toEqual([["create_snapshot", { repoId: "a" }]]);
      await vi.advanceTimersByTimeAsync(4000);
      expect(calls()).toHaveLength(1);
      answer({ id: "s1" });
      await vi.advanceTimersByTimeAsync(0);
      expect(useAppStore.getState().autoSnapshots).toBe(1);
      await vi.advanceTimersByTimeAsync(2000);
      expect(calls()).toHaveLength(2);
      answer(null);
      await vi.advanceTimersByTimeAsync(0);
      expect(useAppStore.getState().autoSnapshots).toBe(1);
      useAppStore.getState().stopPolling();
      await vi.advanceTimersByTimeAsync(10000);
      expect(calls()).toHaveLength(2);
    } finally {
      vi.useRealTimers();
    }
  });
  it("an identical status does not replace the record", async () => {
    const first = status(1);
    useAppStore.setState({ currentRepo: repo("a"), repoStatus: first });
    invoke.mockResolvedValue(status(1));
    await useAppStore.getState().checkAndUpdateRepoStatus();
    expect(useAppStore.getState().repoStatus).toBe(first);
    invoke.mockResolvedValue(status(2));
    await useAppStore.getState().checkAndUpdateRepoStatus();
    expect(useAppStore.getState().repoStatus?.unstaged_count).toBe(2);
  });
  it("two quick switches leave one subscription, for the last repository", async () => {
    useAppStore.setState({ gitConfig: config(30) });
    useAppStore.getState().setCurrentRepo(repo("a"));
    useAppStore.getState().setCurrentRepo(repo("b"));
    await flush();
    await flush();
    expect(useAppStore.getState().fsUnlistenFn).not.toBeNull();
    expect(live.count).toBe(1);
  });
  it("hidden branches: toggling the last one back removes the key", () => {
    useAppStore.setState({ currentRepo: repo("a") });
    useAppStore.getState().toggleBranchVisibility("dev");
    expect(storage.data!.get("sarovel_hidden_branches_a")).toBe('["dev"]');
    useAppStore.getState().toggleBranchVisibility("dev");
    expect(storage.data!.has("sarovel_hidden_branches_a")).toBe(false);
  });
});

describe("steps of a long history", () => {
  // A history of `total` commits: each request answers the rows its limit asks for.
  const history = (total: number) => (name: string, args: { maxCommits?: number }) => {
    if (name !== "get_commit_graph") return Promise.resolve(null);
    const rows = Math.min(total, args.maxCommits ?? 0);
    return Promise.resolve({
      nodes: Array.from({ length: rows }, (_, i) => ({ oid: `c${i}` })),
      edges: [],
      stashes: [],
      lane_count: 1,
      total_commits: rows,
      has_more: rows < total,
    });
  };
  const limits = () => invoke.mock.calls.filter((c) => c[0] === "get_commit_graph").map((c) => c[1].maxCommits);
  const rows = () => useAppStore.getState().commitGraph?.nodes.length;

  it("asks for twice the rows while more follow, and stops at the end of the history", async () => {
    invoke.mockImplementation(history(1700));
    useAppStore.setState({ currentRepo: repo("a") });
    await useAppStore.getState().loadCommitGraph();
    for (let i = 0; i < 4; i++) await useAppStore.getState().loadMoreCommits();
    expect(limits()).toEqual([500, 1000, 2000]);
    expect(rows()).toBe(1700);
    expect(useAppStore.getState().commitGraph?.has_more).toBe(false);
  });

  it("asks once while a step is on its way; a refresh keeps the rows reached", async () => {
    invoke.mockImplementation(history(5000));
    useAppStore.setState({ currentRepo: repo("a") });
    await useAppStore.getState().loadCommitGraph();
    const first = useAppStore.getState().loadMoreCommits();
    const second = useAppStore.getState().loadMoreCommits();
    await Promise.all([first, second]);
    await useAppStore.getState().loadCommitGraph(undefined, true);
    expect(limits()).toEqual([500, 1000, 1000]);
    expect(rows()).toBe(1000);
  });

  it("a shorter graph that answers late does not replace a longer one", async () => {
    const answer = history(5000);
    let releaseFirst: () => void = () => {};
    invoke.mockImplementation((name: string, args: { maxCommits?: number }) => {
      if (name === "get_commit_graph" && args.maxCommits === 500 && limits().length === 2)
        return new Promise((r) => (releaseFirst = () => r(answer(name, args))));
      return answer(name, args);
    });
    useAppStore.setState({ currentRepo: repo("a") });
    await useAppStore.getState().loadCommitGraph();
    const refresh = useAppStore.getState().loadCommitGraph(undefined, true);
    await useAppStore.getState().loadMoreCommits();
    releaseFirst();
    await refresh;
    expect(rows()).toBe(1000);
  });

  it("an older branch list or status that answers late does not replace a newer one", async () => {
    const held: Array<() => void> = [];
    let asked = 0;
    invoke.mockImplementation((name: string) => {
      if (name !== "get_branches" && name !== "get_repo_status") return Promise.resolve(null);
      const n = ++asked;
      const answer = name === "get_branches" ? { local: [{ name: `b${n}` }], remote: [] } : { n };
      // the first two requests, one of each, answer only after the later ones
      if (n <= 2) return new Promise((r) => held.push(() => r(answer)));
      return Promise.resolve(answer);
    });
    useAppStore.setState({ currentRepo: repo("a") });
    const oldBranches = useAppStore.getState().loadBranches();
    const oldStatus = useAppStore.getState().loadRepoStatus();
    await useAppStore.getState().loadBranches();
    await useAppStore.getState().loadRepoStatus();
    for (const release of held) release();
    await Promise.all([oldBranches, oldStatus]);
    expect(useAppStore.getState().branches?.local.map((b) => b.name)).toEqual(["b3"]);
    expect(useAppStore.getState().repoStatus).toEqual({ n: 4 });
  });

  it("a failed step is shown, keeps the rows and is not asked for again for the same graph", async () => {
    const answer = history(5000);
    invoke.mockImplementation((name: string, args: { maxCommits?: number }) =>
      name === "get_commit_graph" && args.maxCommits === 1000 ? Promise.reject("Error building graph: gone") : answer(name, args),
    );
    useAppStore.setState({ currentRepo: repo("a") });
    await useAppStore.getState().loadCommitGraph();
    await useAppStore.getState().loadMoreCommits();
    await useAppStore.getState().loadMoreCommits();
    expect(useAppStore.getState().error).toBe("Error building graph: gone");
    expect(rows()).toBe(500);
    expect(useAppStore.getState().commitGraphLimit).toBe(500);
    expect(limits()).toEqual([500, 1000]);
    // a new graph (a refresh) may take the step again
    await useAppStore.getState().loadCommitGraph();
    await useAppStore.getState().loadMoreCommits();
    expect(limits()).toEqual([500, 1000, 500, 1000]);
  });

  it("another repository starts again from the first step", async () => {
    invoke.mockImplementation(history(5000));
    useAppStore.setState({ currentRepo: repo("a") });
    await useAppStore.getState().loadCommitGraph();
    await useAppStore.getState().loadMoreCommits();
    useAppStore.getState().setCurrentRepo(repo("b"));
    await flush();
    expect(useAppStore.getState().commitGraphLimit).toBe(500);
    expect(limits().at(-1)).toBe(500);
    expect(rows()).toBe(500);
  });
});
