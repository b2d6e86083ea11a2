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
    expect(ops.applyStash).toBeUndefined();
  });

  it("answers false for a rebase, cherry-pick or revert that stopped on conflicts, with the banner only while it runs", async () => {
    const banners: (string | null)[] = [];
    const errors: string[] = [];
    const sent: [string, Record<string, unknown>][] = [];
    const invoke = (async (name: string, args: Record<string, unknown>) => {
      sent.push([name, args]);
      if (name === "rebase_branch") return false;
      if (name === "cherry_pick") return true;
      if (name === "revert_commit") throw "Error reverting commit: A rebase is in progress: finish or abort it first";
      if (name === "predict_rebase_conflicts") throw "Invalid OID 'x': not a full commit id";
      return null;
    }) as Invoke;
    const ops = graphOpsFromCommands(invoke, (t) => errors.push(t), { setOperation: (m) => banners.push(m) });
    const oid = "0123456789abcdef0123456789abcdef01234567";
    expect(await ops.rebaseBranch!("r", "main")).toBe(false);
    expect(await ops.cherryPick!("r", oid)).toBe(true);
    expect(await ops.revertCommit!("r", oid)).toBe(false);
    expect(await ops.predictRebaseConflicts!("r", "main", ["x"])).toEqual([]);
    expect(banners).toEqual(["Rebasing onto main...", null, "Cherry-picking 0123456...", null, "Reverting 0123456...", null]);
    // the prediction is a probe: its failure is silent
    expect(errors).toEqual(["Error reverting commit: A rebase is in progress: finish or abort it first"]);
    expect(sent.map(([n, a]) => [n, Object.keys(a)])).toEqual([
      ["rebase_branch", ["repoId", "ontoBranch"]],
      ["cherry_pick", ["repoId", "commitOid"]],
      ["revert_commit", ["repoId", "commitOid"]],
      ["predict_rebase_conflicts", ["repoId", "ontoBranch", "planOids"]],
    ]);
  });

  it("gives a push failure back in the result, keeps the banner up only while a remote operation runs", async () => {
    const banners: (string | null)[] = [];
    const notes: string[] = [];
    const errors: string[] = [];
    const invoke = (async (name: string) => {
      if (name === "push_branch") throw "Error pushing: rejected (non-fast-forward)";
      return null;
    }) as Invoke;
    const ops = graphOpsFromCommands(invoke, (t) => errors.push(t), {
      setOperation: (m) => banners.push(m),
      notify: (type, title, message) => notes.push(`${type}:${title}:${message}`),
    });
    expect(await ops.pushBranch!("r", "main", "origin", null, false, false)).toEqual({
      success: false,
      error: "Error pushing: rejected (non-fast-forward)",
    });
    expect(errors).toEqual(["Error pushing: rejected (non-fast-forward)"]);
    expect(await ops.pullBranch!("r", "main", "origin", "p1")).toBe(true);
    expect(banners).toEqual(["Pushing main to origin…", null, "Pulling origin/main…", null]);
    expect(notes).toEqual(["success:Pulled:origin/main"]);
  });
});
