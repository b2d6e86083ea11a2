import { describe, expect, it } from "vitest";
import {
  EMPTY_BLAME_NAV,
  autoStashMessage,
  bannerText,
  blameNavMove,
  blameNavPush,
  defaultRemoteOf,
  fetchSummary,
  remoteTips,
  findReturnStash,
  isNonFastForward,
  oidsOf,
  pullTarget,
  runCheckout,
  storylineBaseBranch,
  succeeded,
  type CheckoutContext,
  type StashListEntry,
  type UpstreamInfo,
} from "./actions";

const remotes = [
  { name: "origin", url: "https://github.com/a/b" },
  { name: "upstream", url: "https://example.com/b" },
];

describe("pullTarget", () => {
  const ups = (map: Record<string, string>) => async (b: string): Promise<UpstreamInfo | null> =>
    map[b] ? { remote_name: map[b] } : null;
  it.each([
    ["the upstream's remote", "dev", { dev: "upstream" }, { branch: "dev", remote: "upstream" }],
    ["a remote prefix is dropped", "upstream/feat", {}, { branch: "feat", remote: "upstream" }],
    ["the shortened name's upstream wins", "upstream/feat", { feat: "origin" }, { branch: "feat", remote: "origin" }],
    ["else the first remote", "dev", {}, { branch: "dev", remote: "origin" }],
  ])("%s", async (_name, branch, map, expected) => {
    expect(await pullTarget(branch, remotes, ups(map))).toEqual(expected);
  });

  it("no remote, no pull", async () => {
    expect(await pullTarget("dev", [], async () => null)).toBeNull();
  });
});

interface Recorded {
  invokes: [string, Record<string, unknown>][];
  checkouts: string[];
  pulls: [string, string][];
  errors: string[];
  reloads: number;
}

function checkoutCtx(opts: {
  status?: unknown;
  stashFails?: boolean;
  checkoutOk?: boolean;
  stashes?: StashListEntry[];
  autoStash?: boolean;
  autoPull?: boolean;
}): { ctx: CheckoutContext; rec: Recorded } {
  const rec: Recorded = { invokes: [], checkouts: [], pulls: [], errors: [], reloads: 0 };
  let stashes = [...(opts.stashes ?? [])];
  const ctx: CheckoutContext = {
    repoId: "r1",
    profileId: "p1",
    currentBranch: "main",
    autoStash: opts.autoStash ?? true,
    autoPull: opts.autoPull ?? false,
    remotes,
    ops: {
      checkoutBranch: async (_r, b) => {
        rec.checkouts.push(b);
        return opts.checkoutOk ?? true;
      },
      getBranchUpstream: async () => ({ remote_name: "origin" }),
      pullBranch: async (_r, b, remote) => {
        rec.pulls.push([b, remote]);
        return true;
      },
    },
    invoke: (async (name: string, args: Record<string, unknown>) => {
      rec.invokes.push([name, args]);
      if (name === "get_repo_status") return opts.status ?? null;
      if (name === "create_stash") {
        if (opts.stashFails) throw "Error creating stash: locked";
        stashes = [{ index: 0, message: `On main: ${args.message}` }, ...stashes.map((s) => ({ ...s, index: s.index + 1 }))];
        return true;
      }
      if (name === "get_stashes") return stashes;
      if (name === "pop_stash") {
        stashes = stashes.filter((s) => s.index !== args.stashIndex);
        return null;
      }
      throw `unexpected ${name}`;
    }) as CheckoutContext["invoke"],
    notifyError: (_t, m) => rec.errors.push(m),
    reload: () => {
      rec.reloads += 1;
    },
  };
  return { ctx, rec };
}

const dirty = { has_changes: true, staged_count: 0, unstaged_count: 1, untracked_count: 0 };
const names = (rec: Recorded) => rec.invokes.map(([n]) => n);

describe("runCheckout", () => {
  it("stashes local changes and brings back the stash made when leaving the target", async () => {
    const { ctx, rec } = checkoutCtx({
      status: dirty,
      stashes: [{ index: 0, message: `On dev: ${autoStashMessage("dev", "main")}` }],
    });
    expect(await runCheckout(ctx, "dev")).toBe("done");
    expect(names(rec)).toEqual(["get_repo_status", "create_stash", "get_stashes", "pop_stash"]);
    expect(rec.invokes[1][1].message).toBe(autoStashMessage("main", "dev"));
    // the earlier stash (now index 1) is the one popped, not the one just made
    expect(rec.invokes[3][1]).toEqual({ repoId: "r1", stashIndex: 1 });
    expect(rec.reloads).toBe(1);
  });

  it("a clean tree is not stashed", async () => {
    const { ctx, rec } = checkoutCtx({ status: { has_changes: false, staged_count: 0, unstaged_count: 0, untracked_count: 0 } });
    await runCheckout(ctx, "dev");
    expect(names(rec)).toEqual(["get_repo_status", "get_stashes"]);
  });

  it("a failed stash stops before the checkout", async () => {
    const { ctx, rec } = checkoutCtx({ status: dirty, stashFails: true });
    expect(await runCheckout(ctx, "dev")).toBe("stash-failed");
    expect(rec.checkouts).toEqual([]);
    expect(rec.errors).toEqual(["Error creating stash: locked"]);
  });

  it("a failed checkout gives back the changes it stashed", async () => {
    const { ctx, rec } = checkoutCtx({
      status: dirty,
      checkoutOk: false,
      stashes: [{ index: 0, message: "On main: older work" }],
    });
    expect(await runCheckout(ctx, "dev")).toBe("checkout-failed");
    expect(names(rec)).toEqual(["get_repo_status", "create_stash", "get_stashes", "pop_stash"]);
    expect(rec.invokes[3][1]).toEqual({ repoId: "r1", stashIndex: 0 });
    expect(rec.reloads).toBe(1);
  });

  it("a failed checkout without a stash of its own pops nothing", async () => {
    const { ctx, rec } = checkoutCtx({ status: null, checkoutOk: false });
    await runCheckout(ctx, "dev");
    expect(names(rec)).toEqual(["get_repo_status"]);
  });

  it("pulls after the checkout when asked, without stashing when not asked", async () => {
    const { ctx, rec } = checkoutCtx({ autoStash: false, autoPull: true });
    await runCheckout(ctx, "dev");
    expect(rec.invokes).toEqual([]);
    expect(rec.pulls).toEqual([["dev", "origin"]]);
  });
});

describe("small rules", () => {
  it.each([
    ["! [rejected] main -> main (non-fast-forward)", true],
    ["NotFastForward: cannot push", true],
    ["Updates were rejected (fetch first)", true],
    ["Push was rejected. The remote has changes you don't have locally. Pull first or use force push.", true],
    ["Push was rejected: the remote branch 'main' has changed since it was last fetched", false],
    ["remote: permission denied", false],
    [null, false],
  ])("push rejection %s: %s", (text, expected) => {
    expect(isNonFastForward(text)).toBe(expected);
  });

  it.each([
    ["Error: object not found - no match for id (abc)", null],
    ["Object Not Found", null],
    ["merge failed", "merge failed"],
    ["", null],
  ])("banner for %s", (text, expected) => {
    expect(bannerText(text)).toBe(expected);
  });

  it("chooses the default remote", () => {
    expect(defaultRemoteOf({ remote_name: "upstream" }, remotes)).toBe("upstream");
    expect(defaultRemoteOf(null, remotes)).toBe("origin");
    expect(defaultRemoteOf(null, [])).toBeNull();
  });

  it("finds the stash made when leaving a branch, not one made when arriving", () => {
    const stashes = [
      { index: 0, message: `On a: ${autoStashMessage("a", "dev")}` },
      { index: 1, message: `On dev: ${autoStashMessage("dev", "a")}` },
    ];
    expect(findReturnStash(stashes, "dev")?.index).toBe(1);
    expect(findReturnStash(stashes, "devx")).toBeNull();
  });

  it("reads success from records and flags", () => {
    expect([true, false, null, { success: false }, { success: true }, { oid: "x" }].map(succeeded)).toEqual([
      true,
      false,
      false,
      false,
      true,
      true,
    ]);
  });

  it("picks the storyline's base branch", () => {
    expect(storylineBaseBranch([{ name: "dev" }, { name: "master" }])).toBe("master");
    expect(storylineBaseBranch([{ name: "dev" }])).toBe("main");
  });

  it("reads oids from lists of commits or of oids", () => {
    expect([...oidsOf([{ oid: "a" }, "b", 3, null])]).toEqual(["a", "b"]);
  });
});

describe("blame navigation", () => {
  const e = (label: string) => ({ filePath: "f", commitOid: label, label });
  it("remembers the start once and drops forward entries", () => {
    let nav = blameNavPush(EMPTY_BLAME_NAV, e("start"), e("p1"));
    nav = blameNavPush(nav, e("start"), e("p2"));
    expect(nav.entries.map((x) => x.label)).toEqual(["start", "p1", "p2"]);
    nav = blameNavMove(blameNavMove(nav, -1), -1);
    expect(nav.position).toBe(0);
    expect(blameNavMove(nav, -1)).toBe(nav);
    nav = blameNavPush(nav, e("start"), e("q1"));
    expect(nav.entries.map((x) => x.label)).toEqual(["start", "q1"]);
    expect(nav.position).toBe(1);
    expect(blameNavMove(nav, 1)).toBe(nav);
  });
});

describe("fetchSummary", () => {
  const tips = (o: Record<string, string>) => new Map(Object.entries(o));
  it.each([
    ["nothing moved", { "origin/main": "a" }, { "origin/main": "a" }, "Everything was up to date."],
    ["one branch moved", { "origin/main": "a" }, { "origin/main": "b" }, "1 remote branch updated: origin/main."],
    ["one arrived, one moved", { "origin/main": "a" }, { "origin/main": "b", "origin/topic": "c" }, "2 remote branches updated: origin/main, origin/topic."],
    ["one pruned", { "origin/main": "a", "origin/old": "d" }, { "origin/main": "a" }, "1 remote branch gone: origin/old."],
  ])("%s", (_name, before, after, text) => {
    expect(fetchSummary(tips(before), tips(after))).toBe(text);
  });

  it("reads the tips from the rows, the newest row of a name first", () => {
    const nodes = [
      { oid: "b", branches: [{ name: "origin/main", is_remote: true }, { name: "main", is_remote: false }] },
      { oid: "a", branches: [{ name: "origin/main", is_remote: true }] },
    ];
    expect([...remoteTips(nodes)]).toEqual([["origin/main", "b"]]);
  });
});
