import { describe, expect, it } from "vitest";
import { canExecute, deleteGroup, moveCommit, moveFile, planEntries, resultingCount, type EditGroup, type SquashGroup } from "./groups";

const g = (id: string, files: string[], message = "m"): EditGroup => ({ id, message, description: "", files, collapsed: false });
const s = (id: string, action: SquashGroup["action"], oids: string[], message = "m"): SquashGroup => ({
  id,
  action,
  message,
  description: "",
  commitOids: oids,
  collapsed: false,
});

describe("change groups", () => {
  it.each([
    ["first of three goes to the second", 0, [["b", "a"], ["c"]]],
    ["middle goes to the previous", 1, [["a", "b"], ["c"]]],
    ["last goes to the previous", 2, [["a"], ["b", "c"]]],
  ])("deleting: %s", (_, index, expected) => {
    const out = deleteGroup([g("1", ["a"]), g("2", ["b"]), g("3", ["c"])], index as number);
    expect(out.map((x) => x.files)).toEqual(expected);
  });

  it("a group emptied by moves does not block and a blank message does", () => {
    let groups = [g("1", ["a"]), g("2", ["b"])];
    groups = moveFile(groups, 0, "a", 1);
    expect(groups.map((x) => x.files)).toEqual([[], ["b", "a"]]);
    expect(canExecute(groups)).toBe(true);
    expect(canExecute([g("1", ["a"], "  "), g("2", ["b"])])).toBe(false);
    expect(moveFile(groups, 0, "x", -1)).toBe(groups);
  });
});

describe("squash plans", () => {
  it("moving the only commit of a group removes it and counts the keep group up", () => {
    const groups = moveCommit([s("1", "squash", ["a"]), s("2", "keep", ["b"])], 0, "a", 1);
    expect(groups.map((x) => x.commitOids)).toEqual([["a", "b"]]);
    expect(resultingCount(groups)).toBe(2);
  });

  it("one squash group of five gives one reword and four squash steps", () => {
    const entries = planEntries([s("1", "squash", ["1", "2", "3", "4", "5"], "feat: all")]);
    expect(entries.map((e) => e.action)).toEqual(["reword", "squash", "squash", "squash", "squash"]);
    expect(entries.every((e) => e.message === "feat: all")).toBe(true);
  });

  it("a kept commit carries the edited message, several keep their own; empty groups give no step", () => {
    expect(planEntries([s("1", "keep", ["a", "b"], "x"), s("2", "fixup", []), s("3", "keep", ["c"], "y")])).toEqual([
      { action: "pick", oid: "a", message: "x" },
      { action: "pick", oid: "b", message: "x" },
      { action: "reword", oid: "c", message: "y" },
    ]);
  });
});
