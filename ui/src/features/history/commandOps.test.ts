import { describe, expect, it } from "vitest";
import { graphOpsFromCommands } from "./commandOps";
import type { Invoke } from "./actions";

describe("graphOpsFromCommands", () => {
  it("sends camelCase arguments and turns failures into neutral values", async () => {
    const sent: [string, Record<string, unknown>][] = [];
    const errors: string[] = [];
    const invoke = (async (name: string, args: Record<string, unknown>) => {
      sent.push([name, args]);
      if (name === "checkout_branch") throw "Error checking out branch: conflict";
      if (name === "get_branch_upstream") throw "no upstream";
      if (name === "merge_branch") return { success: true };
      return null;
    }) as Invoke;
    const ops = graphOpsFromCommands(invoke, (t) => errors.push(t));
    expect(await ops.checkoutBranch!("r", "dev")).toBe(false);
    expect(await ops.resetToCommit!("r", "abc", "hard")).toBe(true);
    expect(await ops.getBranchUpstream!("r", "dev")).toBeNull();
    expect(await ops.mergeBranch!("r", "dev")).toEqual({ success: true });
    expect(sent).toEqual([
      ["checkout_branch", { repoId: "r", branchName: "dev" }],
      ["reset_to_commit", { repoId: "r", commitOid: "abc", mode: "hard" }],
      ["get_branch_upstream", { repoId: "r", branchName: "dev" }],
      ["merge_branch", { repoId: "r", branchName: "dev" }],
    ]);
    // the upstream probe fails silently
    expect(errors).toEqual(["Error checking out branch: conflict"]);
    // operations without a command are absent
    expect(ops.pushBranch).toBeUndefined();
    expect(ops.cherryPick).toBeUndefined();
  });
});
