import { beforeEach, describe, expect, it } from "vitest";
import { buildGroups, subsequenceMatch, useCommandPaletteStore, type PaletteItem } from "./palette";

const noop = () => {};
const item = (id: string, label: string, description?: string): PaletteItem => ({ id, type: "command", label, description, action: noop });

describe("subsequenceMatch", () => {
  it.each([
    ["main", "mn", true],
    ["main", "nm", false],
    ["Main", "MAI", true],
    ["feature/login", "flog", true],
    ["abc", "", true],
    ["ab", "abc", false],
  ])("%j ~ %j is %s", (text, q, want) => expect(subsequenceMatch(text, q)).toBe(want));
});

describe("moveSelection", () => {
  beforeEach(() => useCommandPaletteStore.getState().reset());
  it.each([
    [0, -1, 4],
    [4, 1, 0],
    [2, 1, 3],
    [1, -3, 3],
  ])("from %i by %i over five results gives %i", (from, delta, want) => {
    const s = useCommandPaletteStore.getState();
    s.setFlatResults(["a", "b", "c", "d", "e"].map((x) => item(x, x)));
    s.setSelectedIndex(from);
    s.moveSelection(delta);
    expect(useCommandPaletteStore.getState().selectedIndex).toBe(want);
  });
  it("does nothing without results; the query and opening reset the selection", () => {
    const s = useCommandPaletteStore.getState();
    s.setSelectedIndex(3);
    s.moveSelection(1);
    expect(useCommandPaletteStore.getState().selectedIndex).toBe(3);
    s.setQuery("x");
    expect(useCommandPaletteStore.getState().selectedIndex).toBe(0);
  });
});

describe("buildGroups", () => {
  const repos = Array.from({ length: 7 }, (_, i) => ({ id: `r${i}`, name: `repo${i}`, path: `/w/repo${i}` }));
  const branches = [
    { name: "origin/main", is_remote: true },
    { name: "main", is_remote: false },
    ...Array.from({ length: 9 }, (_, i) => ({ name: `m-${i}-n`, is_remote: false })),
  ];
  const commands = [item("cmd:clone", "Clone Repository"), item("cmd:profiles", "Open Profiles", "Manage git profiles")];
  it("a blank query lists every command and nothing else", () => {
    const g = buildGroups("  ", repos, branches, commands, noop, noop);
    expect(g.map((x) => x.type)).toEqual(["command"]);
    expect(g[0].results).toHaveLength(2);
  });
  it("caps repositories at 5 and branches at 8, local before remote, drops empty groups", () => {
    expect(buildGroups("/w/r", repos, branches, commands, noop, noop).map((x) => [x.type, x.results.length])).toEqual([["repo", 5]]);
    const g = buildGroups("mn", repos, branches, commands, noop, noop);
    expect(g.map((x) => x.type)).toEqual(["branch", "command"]); // "Manage git profiles" holds m…n
    expect(g[0].results).toHaveLength(8);
    expect(g[0].results[0].label).toBe("main");
    const origin = buildGroups("origin/m", repos, branches, commands, noop, noop);
    expect(origin[0].results.map((r) => r.id)).toEqual(["branch:remote:origin/main"]);
  });
  it("matches commands by label or description", () => {
    expect(buildGroups("git prof", [], [], commands, noop, noop)[0].results.map((r) => r.id)).toEqual(["cmd:profiles"]);
  });
});
