import { describe, expect, it } from "vitest";
import {
  applyTabOrders,
  chipDetail,
  countingRemote,
  chipState,
  chooseCollection,
  chooseProfile,
  chooseRepository,
  statusChanged,
  swapTabOrders,
} from "./appChoice";
import type { BranchList, Collection, Profile, RepoStatus, Repository } from "./types";

const profile = (id: string, is_default = false) => ({ id, name: id, git_name: "", git_email: "", is_default }) as Profile;
const collection = (id: string, is_default = false) => ({ id, profile_id: "p", name: id, is_default, sort_order: 0 }) as Collection;
const repo = (id: string, tab_order: number) => ({ id, name: id, path: `/r/${id}`, tab_order }) as Repository;

describe("choice of profile, collection and repository", () => {
  const profiles = [profile("a"), profile("b", true), profile("c")];
  it.each([
    ["stored id wins", profiles, "c", "c"],
    ["deleted stored id falls back to the default", profiles, "gone", "b"],
    ["no stored id: the default", profiles, null, "b"],
    ["no default: the first", [profile("x"), profile("y")], null, "x"],
    ["no profiles: none", [], "a", null],
  ])("%s", (_n, list, stored, expected) => {
    expect(chooseProfile(list as Profile[], stored as string | null)?.id ?? null).toBe(expected);
  });

  const cols = [collection("d", true), collection("w")];
  it.each([
    ["stored collection", "w", "w"],
    ["stale stored id: the default returned by the back end", "gone", "d"],
    ["nothing stored: the default", null, "d"],
  ])("%s", (_n, stored, expected) => {
    expect(chooseCollection(cols, stored, cols[0])?.id).toBe(expected);
  });

  it.each([
    ["stored repository", "r2", "r2"],
    ["stale stored id: the first row", "gone", "r1"],
    ["nothing stored: the first row", null, "r1"],
  ])("%s", (_n, stored, expected) => {
    expect(chooseRepository([repo("r1", 0), repo("r2", 1)], stored)?.id).toBe(expected);
  });
  it("an empty list chooses no repository", () => expect(chooseRepository([], "x")).toBeNull());
});

describe("tab order", () => {
  const tabs = [repo("a", 0), repo("b", 1), repo("c", 2)];
  it.each([
    ["all pairs", [["a", 2], ["b", 0], ["c", 1]], ["b", "c", "a"]],
    ["pairs for some tabs keep the others at their stored order", [["a", 5]], ["b", "c", "a"]],
    ["no pairs keep the order", [], ["a", "b", "c"]],
  ])("%s", (_n, orders, expected) => {
    expect(applyTabOrders(tabs, orders as [string, number][]).map((t) => t.id)).toEqual(expected);
  });
  it.each([
    [0, -1, null],
    [2, 1, null],
    [0, 1, [["b", 0], ["a", 1], ["c", 2]]],
    [2, -1, [["a", 0], ["c", 1], ["b", 2]]],
  ])("moving tab %i by %i", (index, dir, expected) => {
    expect(swapTabOrders(tabs, index, dir as -1 | 1)).toEqual(expected);
  });
});

const status = (over: Partial<RepoStatus> = {}): RepoStatus => ({
  has_changes: true,
  staged_count: 1,
  unstaged_count: 1,
  untracked_count: 0,
  staged_files: [{ path: "a.txt", status: "added" }],
  unstaged_files: [{ path: "b.txt", status: "modified" }],
  merge_state: null,
  ...over,
});
const merging = { is_merging: true, is_rebasing: false, is_cherry_picking: false, is_reverting: false, conflicted_files: ["x"] };

describe("statusChanged", () => {
  it.each([
    ["identical records", status(), status(), false],
    ["missing old record", null, status(), true],
    ["a count differs", status(), status({ untracked_count: 1 }), true],
    ["one file's status in the staged list", status(), status({ staged_files: [{ path: "a.txt", status: "modified" }] }), true],
    ["a path differs", status(), status({ unstaged_files: [{ path: "c.txt", status: "modified" }] }), true],
    ["operation state appears", status(), status({ merge_state: merging }), true],
    ["rebasing instead of merging", status({ merge_state: merging }), status({ merge_state: { ...merging, is_merging: false, is_rebasing: true } }), true],
    ["conflict count", status({ merge_state: merging }), status({ merge_state: { ...merging, conflicted_files: [] } }), true],
    ["same operation state", status({ merge_state: merging }), status({ merge_state: { ...merging } }), false],
  ])("%s", (_n, a, b, expected) => {
    expect(statusChanged(a as RepoStatus | null, b as RepoStatus)).toBe(expected);
  });
});

describe("status bar chip", () => {
  const branches = (ahead: number, behind: number): BranchList => ({
    local: [{ name: "main", is_remote: false, is_head: true, upstream: "origin/main", ahead, behind }],
    remote: [{ name: "origin/main", is_remote: true, is_head: false, ahead: 0, behind: 0 }],
    current: "main",
  });
  // a branch git-flow made and never pushed: no upstream, so its zero counts mean nothing
  const upstreamless = (remote: boolean): BranchList => ({
    local: [{ name: "develop", is_remote: false, is_head: true, upstream: null, ahead: 0, behind: 0 }],
    remote: remote ? [{ name: "origin/main", is_remote: true, is_head: false, ahead: 0, behind: 0 }] : [],
    current: "develop",
  });
  const clean = status({ has_changes: false, staged_count: 0, unstaged_count: 0, staged_files: [], unstaged_files: [] });
  it.each([
    ["not the current tab", false, clean, branches(0, 0), "unknown"],
    ["no status yet", true, null, branches(0, 0), "unknown"],
    ["conflicts", true, status({ merge_state: merging }), branches(1, 0), "conflict"],
    ["changes", true, status(), branches(1, 0), "uncommitted"],
    ["ahead", true, clean, branches(2, 1), "unpushed"],
    ["behind", true, clean, branches(0, 3), "behind"],
    ["clean", true, clean, branches(0, 0), "clean"],
    ["no upstream", true, clean, upstreamless(true), "unpushed"],
  ])("%s", (_n, current, s, b, expected) => {
    expect(chipState(current as boolean, s as RepoStatus | null, b)).toBe(expected);
  });
  it("detail text joins conflicts, ahead and behind", () => {
    expect(chipDetail(status({ merge_state: merging }), branches(2, 1))).toBe("1 conflict +2 -1");
    expect(chipDetail(clean, branches(0, 0))).toBe("up to date");
  });
  it.each([
    ["with a remote", upstreamless(true), "not pushed yet"],
    ["without a remote", upstreamless(false), "no upstream"],
  ])("a branch without an upstream is never up to date: %s", (_n, b, expected) => {
    expect(chipDetail(clean, b)).toBe(expected);
  });
  it("a counted branch without an upstream shows what the remote's default branch lacks", () => {
    expect(chipDetail(clean, upstreamless(true), 10)).toBe("not pushed yet +10");
    expect(chipDetail(clean, upstreamless(false), 10)).toBe("no upstream");
  });
  it.each([
    ["origin first", ["upstream/main", "origin/main"], "origin"],
    ["another remote", ["fork/main", "fork/dev"], "fork"],
    ["none", [], null],
  ])("the remote a branch is counted against: %s", (_n, names, expected) => {
    const list: BranchList = { ...upstreamless(false), remote: names.map((name) => ({ name, is_remote: true, is_head: false, ahead: 0, behind: 0 })) };
    expect(countingRemote(list)).toBe(expected);
  });
});
