import { createElement } from "react";
import { renderToString } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { BAD_NAME, EMPTY_NAME, SAME_NAME, branchMenuPlan, checkNewBranchName, checkRename, localNameOf } from "./branchMenu";
import { canSaveMessage } from "./CommitDialogs";
import { groupBranchesByName } from "./names";
import { MergePreviewDialog, PullDialog, PushDialog, type MergePrediction } from "./RemoteDialogs";

const noop = () => undefined;

describe("branch name forms", () => {
  it.each([
    ["", EMPTY_NAME],
    ["   ", EMPTY_NAME],
    ["has space", BAD_NAME],
    ["tilde~1", BAD_NAME],
    ["caret^", BAD_NAME],
    ["feature/x-1_2.3", null],
  ])("new name %j", (name, error) => expect(checkNewBranchName(name)).toBe(error));

  it.each([
    ["dev", "dev", SAME_NAME],
    ["dev", " dev ", SAME_NAME],
    ["dev", "", EMPTY_NAME],
    ["dev", "a b", BAD_NAME],
    ["dev", "dev2", null],
  ])("rename %s to %j", (from, to, error) => expect(checkRename(from, to)).toBe(error));

  it("offers no checkout and no delete for a group that is only the checked-out branch", () => {
    const [g] = groupBranchesByName([{ name: "main", is_remote: false, is_head: true }]);
    const plan = branchMenuPlan(g, "main");
    expect(plan.checkout).toEqual([]);
    expect(plan.remove).toEqual([]);
    expect(plan.integrate).toBe(false);
    expect(plan.rename).toEqual([]);
  });

  it("offers merge into the current branch for another group, upstream only for local origins", () => {
    const [g] = groupBranchesByName([
      { name: "origin/dev", is_remote: true, is_head: false },
      { name: "dev", is_remote: false, is_head: false },
    ]);
    const plan = branchMenuPlan(g, "main");
    expect(plan.integrate).toBe(true);
    expect(plan.upstream.map((o) => o.name)).toEqual(["dev"]);
    expect(plan.checkout.map((o) => o.name)).toEqual(["dev", "origin/dev"]);
    expect(branchMenuPlan(g, null).integrate).toBe(false);
    expect(localNameOf(g.origins[1])).toBe("dev");
  });
});

describe("edit message", () => {
  it.each([
    ["fix", "fix", false, false],
    ["  fix  ", "fix", false, false],
    ["   ", "fix", false, false],
    ["fixed", "fix", false, true],
    ["fixed", "fix", true, false],
  ])("%j from %j while saving=%s", (text, original, loading, ok) => expect(canSaveMessage(text, original, loading)).toBe(ok));
});

describe("remote dialogs", () => {
  const push = (over: Partial<Parameters<typeof PushDialog>[0]> = {}) =>
    renderToString(
      createElement(PushDialog, {
        branchName: "main",
        remotes: [{ name: "origin", url: "/tmp/o.git" }],
        defaultRemote: null,
        onConfirm: noop,
        onCancel: noop,
        loading: false,
        error: null,
        showForceConfirm: false,
        onForceConfirm: noop,
        outgoingCommits: [],
        loadingOutgoing: false,
        ...over,
      }),
    );

  it("disables the confirm buttons without remotes", () => {
    // no remote to name: the button says "Push", not a half-finished "Push to"
    expect(push({ remotes: [] })).toMatch(/<button class="btn btn-primary" disabled="">Push<\/button>/);
    expect(push({ remotes: [] })).toContain("This repository has no remote to push to.");
    const pull = renderToString(
      createElement(PullDialog, { branchName: "main", remotes: [], defaultRemote: null, onPull: noop, onCancel: noop, loading: false, error: null }),
    );
    expect(pull).toMatch(/disabled="">[^<]*(<!-- -->)?\s*Pull from/);
  });

  it("counts one outgoing commit without a plural", () => {
    const html = push({ outgoingCommits: [{ short_oid: "abc1234", message: "m", author: "a" }] }).replace(/<!-- -->/g, "");
    expect(html).toContain("1 commit will be pushed");
    const two = push({
      outgoingCommits: [
        { short_oid: "a", message: "m", author: "a" },
        { short_oid: "b", message: "m", author: "a" },
      ],
    }).replace(/<!-- -->/g, "");
    expect(two).toContain("2 commits will be pushed");
  });

  it("offers force only for a non-fast-forward rejection", () => {
    const rejected = push({ showForceConfirm: true, error: "Error pushing: rejected (non-fast-forward)" });
    expect(rejected).toContain("because the server has changes that you don&#x27;t have locally.");
    expect(rejected).toContain("Force Push");
    const other = push({ showForceConfirm: true, error: "Error pushing: permission denied" });
    expect(other).not.toContain("because the server has changes");
    expect(other).toContain("permission denied");
  });

  it("shows nothing to merge for an up-to-date prediction", () => {
    const m: MergePrediction = {
      base_branch: "main",
      incoming_branch: "dev",
      has_conflicts: false,
      conflict_count: 0,
      clean_merge_count: 2,
      ours_only_count: 0,
      theirs_only_count: 0,
      is_up_to_date: true,
      is_fast_forward: false,
      files: [{ path: "a.txt", status: "cleanmerge" }],
    };
    const html = renderToString(createElement(MergePreviewDialog, { prediction: m, loading: false, onMerge: noop, onCancel: noop }));
    expect(html).toContain("Already up to date");
    expect(html).not.toContain("clean merge");
    expect(html).not.toContain("a.txt");
    expect(html.match(/<button/g)).toHaveLength(1);
    const conflicting = renderToString(
      createElement(MergePreviewDialog, {
        prediction: { ...m, is_up_to_date: false, has_conflicts: true, conflict_count: 1, files: [{ path: "a.txt", status: "conflicting" }] },
        loading: false,
        onMerge: noop,
        onCancel: noop,
      }),
    ).replace(/<!-- -->/g, "");
    expect(conflicting).toContain("1 conflict<");
    expect(conflicting).toContain("2 clean merges");
    expect(conflicting).toContain("btn btn-danger");
  });
});
