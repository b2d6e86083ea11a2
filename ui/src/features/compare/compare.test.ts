import { describe, expect, it } from "vitest";
import type { BranchList } from "../../core/types";
import { canCompare, defaultChoices, firstTab, type BranchComparison } from "./compare";

const b = (name: string, is_head = false, is_remote = false) => ({ name, is_head, is_remote, ahead: 0, behind: 0 });

describe("defaultChoices", () => {
  const list: BranchList = { local: [b("main", true), b("feature")], remote: [b("origin/main", false, true)], current: "main" };
  it.each([
    [list, "", "", { base: "main", compare: "feature" }],
    [{ ...list, local: [b("main", true)] }, "", "", { base: "main", compare: "origin/main" }],
    [list, "feature", "", { base: "feature", compare: "feature" }],
    [null, "", "", { base: "", compare: "" }],
  ])("%#", (branches, base, compare, expected) => expect(defaultChoices(branches, base, compare)).toEqual(expected));
});

describe("firstTab and canCompare", () => {
  const c = (ahead: number, behind: number) => ({ ahead_count: ahead, behind_count: behind }) as BranchComparison;
  it.each([
    [c(2, 0), "ahead"],
    [c(0, 3), "behind"],
    [c(0, 0), "files"],
  ])("%j", (cmp, tab) => expect(firstTab(cmp)).toBe(tab));
  it.each([
    ["main", "main", false, false],
    ["main", "", false, false],
    ["main", "dev", true, false],
    ["main", "dev", false, true],
  ])("%s vs %s (running %s)", (a, z, running, ok) => expect(canCompare(a, z, running)).toBe(ok));
});
