import { describe, expect, it } from "vitest";
import { commitMenuEntries, type CommitMenuCallback, type CommitMenuFlags } from "./commitMenu";
import { ancestorsOfHead } from "./rows";
import { graphOf } from "./testGraph";

const every: CommitMenuCallback[] = [
  "onReset",
  "onCopyHash",
  "onCreateBranch",
  "onCreateTag",
  "onEditMessage",
  "onDeleteCommit",
  "onCherryPick",
  "onRevert",
  "onCreatePatch",
  "onCreatePatchRange",
  "onBrowseFiles",
  "onCompareWith",
  "onFixupAndSquash",
  "onCreateFixup",
];
const allCallbacks = Object.fromEntries(every.map((k) => [k, true]));
const ids = (f: Partial<CommitMenuFlags>) =>
  commitMenuEntries({ isHead: false, isAncestor: false, hasSelection: false, hasStagedChanges: false, has: allCallbacks, ...f })
    .filter((e) => e.kind === "item")
    .map((e) => (e.kind === "item" ? e.id : ""));

describe("commit menu", () => {
  it.each([
    [
      "head commit",
      { isHead: true, isAncestor: false, hasStagedChanges: true },
      ["copy-hash", "copy-message", "create-branch", "create-tag", "revert", "patch", "browse", "edit-message", "delete"],
    ],
    [
      "ancestor with staged changes and a selection",
      { isAncestor: true, hasStagedChanges: true, hasSelection: true },
      [
        "copy-hash",
        "copy-message",
        "compare",
        "create-branch",
        "create-tag",
        "cherry-pick",
        "revert",
        "fixup",
        "fixup-squash",
        "patch",
        "patch-range",
        "browse",
        "reset-soft",
        "reset-mixed",
        "reset-hard",
      ],
    ],
    [
      "a commit that is not an ancestor: no reset, no fixups without staged changes",
      {},
      ["copy-hash", "copy-message", "create-branch", "create-tag", "cherry-pick", "revert", "patch", "patch-range", "browse"],
    ],
  ])("%s", (_name, flags, expected) => {
    expect(ids(flags)).toEqual(expected);
  });

  it("a missing callback hides its item", () => {
    const got = ids({ isAncestor: true, has: { onCopyHash: true } });
    expect(got).toEqual(["copy-hash", "copy-message"]);
  });

  it("reset is offered by parent links: a side-branch commit below the head gets none", () => {
    const g = graphOf([
      { oid: "f1", parents: ["b"], lane: 1, branches: [{ name: "feature" }] },
      { oid: "h", parents: ["a"], lane: 0, branches: [{ name: "main", is_head: true }] },
      { oid: "side", parents: ["b"], lane: 2 },
      { oid: "a", parents: ["b"], lane: 0 },
      { oid: "b", lane: 0 },
    ]);
    const ancestors = ancestorsOfHead(g);
    const offered = g.nodes
      .filter((n) => ids({ isHead: n.oid === "h", isAncestor: n.oid !== "h" && ancestors.has(n.oid) }).includes("reset-hard"))
      .map((n) => n.oid);
    expect(offered).toEqual(["a", "b"]);
  });
});
