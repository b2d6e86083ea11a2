import { describe, expect, it } from "vitest";
import {
  convertRemoteUrl,
  folderCount,
  groupBranchesByFolder,
  renameTarget,
  sidebarDropPosition,
  sidebarPullTarget,
  viewModeOf,
  type SidebarBranch,
} from "./sidebarModel";

const b = (name: string, extra: Partial<SidebarBranch> = {}): SidebarBranch => ({
  name,
  is_remote: false,
  is_head: false,
  upstream: null,
  ahead: 0,
  behind: 0,
  ...extra,
});

describe("groupBranchesByFolder", () => {
  it("groups by the path before the last part, nested, sorted, marking the current branch", () => {
    const g = groupBranchesByFolder([b("main"), b("feature/z/deep", { is_head: true }), b("feature/a"), b("bug/1")]);
    expect(g.ungrouped.map((x) => x.name)).toEqual(["main"]);
    expect(g.folders.map((f) => f.name)).toEqual(["bug", "feature"]);
    const feature = g.folders[1];
    expect(feature.branches.map((x) => x.name)).toEqual(["feature/a"]);
    expect(feature.children[0].path).toBe("feature/z");
    expect(folderCount(feature)).toBe(2);
    expect(feature.hasHead).toBe(true);
    expect(g.folders[0].hasHead).toBe(false);
  });
  it("a remote branch remote/folder/leaf is the leaf inside the folder", () => {
    const g = groupBranchesByFolder([b("origin/folder/leaf", { is_remote: true }), b("origin/plain", { is_remote: true })]);
    expect(g.ungrouped.map((x) => x.name)).toEqual(["origin/plain"]);
    expect(g.folders[0].name).toBe("folder");
    expect(g.folders[0].branches[0].name).toBe("origin/folder/leaf");
  });
});

describe("renameTarget", () => {
  it.each([
    ["feature", "  feature-2 ", "feature-2"],
    ["feature", "feature", null],
    ["feature", "   ", null],
    ["feature", "has blank", null],
    ["feature", "a/b.c_d", "a/b.c_d"],
  ])("%s -> %j", (old, typed, expected) => expect(renameTarget(old, typed)).toBe(expected));
});

describe("convertRemoteUrl", () => {
  it.each([
    ["git@github.com:owner/repo.git", "https://github.com/owner/repo.git"],
    ["https://github.com/owner/repo.git", "git@github.com:owner/repo.git"],
    ["https://gitlab.com/group/repo", "git@gitlab.com:group/repo.git"],
    ["git@ssh.dev.azure.com:v3/org/proj/repo", "https://dev.azure.com/org/proj/_git/repo"],
    ["https://user@dev.azure.com/org/proj/_git/repo", "git@ssh.dev.azure.com:v3/org/proj/repo"],
    ["https://git.example.org/owner/repo.git", null],
    ["/srv/git/repo.git", null],
  ])("%s", (url, expected) => expect(convertRemoteUrl(url)).toBe(expected));
});

describe("sidebarDropPosition", () => {
  it.each([
    [{ x: 100, y: 100 }, { x: 100, y: 100 }],
    [{ x: 990, y: 590 }, { x: 780, y: 480 }],
  ])("%j", (pointer, expected) => expect(sidebarDropPosition(pointer, { width: 1000, height: 600 })).toEqual(expected));
});

describe("sidebarPullTarget", () => {
  const remotes = [{ name: "origin" }, { name: "fork" }];
  it.each([
    ["the upstream's remote", "dev", { dev: "fork" }, remotes, { branch: "dev", remote: "fork" }],
    ["a remote prefix", "fork/dev", {}, remotes, { branch: "dev", remote: "fork" }],
    ["the first remote", "dev", {}, remotes, { branch: "dev", remote: "origin" }],
    ["no remote", "dev", {}, [], null],
  ])("%s", async (_n, branch, ups, list, expected) => {
    const up = (x: string) => Promise.resolve((ups as Record<string, string>)[x] ?? null);
    expect(await sidebarPullTarget(branch as string, list as { name: string }[], up)).toEqual(expected);
  });
});

describe("viewModeOf", () => {
  it.each([
    ["accordion", "accordion"],
    ["tree", "tree"],
    ["Accordion", "tree"],
    [null, "tree"],
  ])("%j", (stored, mode) => expect(viewModeOf(stored)).toBe(mode));
});
