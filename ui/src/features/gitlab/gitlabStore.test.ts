import { beforeEach, describe, expect, it, vi } from "vitest";

const invoke = vi.hoisted(() => vi.fn());
vi.mock("../../core/ipc", () => ({ invoke, listen: vi.fn(async () => () => {}) }));

import { useNotificationStore } from "../../core/notifications";
import { canMerge, useGitlabStore } from "./gitlabStore";
import type { GitlabMergeRequest } from "./types";

const mr = (iid: number, extra: Partial<GitlabMergeRequest> = {}) =>
  ({ iid, id: iid + 100, title: `MR ${iid}`, state: "opened", draft: false, has_conflicts: false, merge_status: "can_be_merged", sha: `head${iid}`, ...extra }) as GitlabMergeRequest;
const project = { id: 7, name: "app", path_with_namespace: "grp/sub/app", web_url: "", default_branch: "main" };

// A back end that answers from a table of commands.
function answers(table: Record<string, (args: any) => unknown>) {
  invoke.mockImplementation(async (name: string, args: any) => {
    const f = table[name];
    if (!f) throw `unexpected ${name}`;
    return f(args);
  });
}

beforeEach(() => {
  invoke.mockReset();
  useGitlabStore.getState().reset();
});

describe("canMerge", () => {
  it.each([
    ["an open, clean merge request", mr(1), true],
    ["one with conflicts", mr(1, { has_conflicts: true }), false],
    ["one GitLab cannot merge", mr(1, { merge_status: "cannot_be_merged" }), false],
    ["a draft", mr(1, { draft: true }), false],
    ["a closed one", mr(1, { state: "closed" }), false],
  ])("%s", (_name, m, want) => expect(canMerge(m)).toBe(want));
});

describe("the list", () => {
  it("finds the project by its path and lists the open merge requests", async () => {
    answers({ gitlab_get_project_by_path: () => project, gitlab_list_mrs: () => [mr(1), mr(2)] });
    await useGitlabStore.getState().openProject("p", "grp/sub/app");
    expect(invoke).toHaveBeenCalledWith("gitlab_get_project_by_path", { profileId: "p", path: "grp/sub/app" });
    expect(invoke).toHaveBeenCalledWith("gitlab_list_mrs", { profileId: "p", projectId: 7, state: "opened" });
    expect(useGitlabStore.getState().mrs.map((m) => m.iid)).toEqual([1, 2]);
  });

  it("drops an answer for a state the user has left", async () => {
    let release: (v: unknown) => void = () => {};
    answers({
      gitlab_get_project_by_path: () => project,
      gitlab_list_mrs: (a) => (a.state === "merged" ? new Promise((r) => (release = r)) : [mr(a.state === "closed" ? 9 : 1)]),
    });
    await useGitlabStore.getState().openProject("p", "grp/sub/app");
    const slow = useGitlabStore.getState().setFilter("merged");
    await useGitlabStore.getState().setFilter("closed");
    release([mr(5)]);
    await slow;
    expect(useGitlabStore.getState().mrs.map((m) => m.iid)).toEqual([9]);
  });
});

describe("the open merge request", () => {
  beforeEach(async () => {
    answers({
      gitlab_get_project_by_path: () => project,
      gitlab_list_mrs: () => [mr(1), mr(2)],
      gitlab_get_mr: (a) => mr(a.mrIid),
      gitlab_list_mr_notes: () => [{ id: 1, body: "hi", system: false }],
      gitlab_get_mr_pipelines: () => [{ id: 40, status: "running" }, { id: 30, status: "failed" }],
      gitlab_list_pipeline_jobs: (a) => [{ id: a.pipelineId + 1, name: "build" }],
      gitlab_create_mr_note: (a) => ({ id: 2, body: a.body, system: false }),
      gitlab_merge_mr: (a) => mr(a.mrIid, a.mergeWhenPipelineSucceeds ? {} : { state: "merged" }),
      gitlab_close_mr: (a) => mr(a.mrIid, { state: "closed" }),
      gitlab_create_mr: (a) => mr(3, { title: a.input.title }),
    });
    await useGitlabStore.getState().openProject("p", "grp/sub/app");
    await useGitlabStore.getState().select(1);
  });

  it("shows the jobs of the newest pipeline", () => {
    const d = useGitlabStore.getState().detail!;
    expect(d.pipelines.map((p) => p.id)).toEqual([40, 30]);
    expect(d.jobs.map((j) => j.id)).toEqual([41]);
  });

  it.each([
    ["merge", () => useGitlabStore.getState().merge({ squash: true, mergeWhenPipelineSucceeds: false }), "gitlab_merge_mr",
     { profileId: "p", projectId: 7, mrIid: 1, squash: true, mergeWhenPipelineSucceeds: false, sha: "head1" }, [2], "merged"],
    ["merge when the pipeline succeeds", () => useGitlabStore.getState().merge({ squash: false, mergeWhenPipelineSucceeds: true }),
     "gitlab_merge_mr", { profileId: "p", projectId: 7, mrIid: 1, squash: false, mergeWhenPipelineSucceeds: true, sha: "head1" }, [1, 2], "opened"],
    ["close", () => useGitlabStore.getState().close(), "gitlab_close_mr", { profileId: "p", projectId: 7, mrIid: 1 }, [2], "closed"],
  ])("%s updates the detail and the list", async (_n, run, command, args, listed, state) => {
    expect(await run()).toBe(true);
    expect(invoke).toHaveBeenCalledWith(command, args);
    const s = useGitlabStore.getState();
    expect(s.mrs.map((m) => m.iid)).toEqual(listed);
    expect(s.detail!.mr.state).toBe(state);
  });

  it("adds a note at the end and refuses an empty one without asking", async () => {
    expect(await useGitlabStore.getState().addNote("  ")).toBe(false);
    expect(await useGitlabStore.getState().addNote("Looks good")).toBe(true);
    expect(useGitlabStore.getState().detail!.notes.map((n) => n.body)).toEqual(["hi", "Looks good"]);
  });

  it("keeps the back end's refusal as the action's error", async () => {
    invoke.mockImplementationOnce(async () => {
      throw "GitLab API error: Status 406 Not Acceptable: {\"message\":\"Branch cannot be merged\"}";
    });
    expect(await useGitlabStore.getState().merge({ squash: false, mergeWhenPipelineSucceeds: false })).toBe(false);
    expect(useGitlabStore.getState().actionError).toContain("406 Not Acceptable");
    expect(useGitlabStore.getState().detail!.mr.state).toBe("opened");
  });

  it("puts a created merge request first", async () => {
    const created = await useGitlabStore.getState().createMr({ source_branch: "f", target_branch: "main", title: "New" });
    expect(created!.title).toBe("New");
    expect(useGitlabStore.getState().mrs.map((m) => m.iid)).toEqual([3, 1, 2]);
  });

  it.each([
    ["a merge", () => useGitlabStore.getState().merge({ squash: false, mergeWhenPipelineSucceeds: false }), "success", "MR !1 merged"],
    ["a merge left to the pipeline", () => useGitlabStore.getState().merge({ squash: false, mergeWhenPipelineSucceeds: true }), "success",
     "MR !1 will be merged when the pipeline succeeds"],
    ["a close", () => useGitlabStore.getState().close(), "success", "MR !1 closed"],
    ["a creation", () => useGitlabStore.getState().createMr({ source_branch: "f", target_branch: "main", title: "New" }), "success",
     "MR !3 created"],
    ["a refusal", async () => {
      invoke.mockImplementationOnce(async () => {
        throw "GitLab API error: Status 405 Method Not Allowed: {}";
      });
      return useGitlabStore.getState().close();
    }, "error", "GitLab API error: Status 405 Method Not Allowed: {}"],
  ])("tells the user about %s", async (_n, run, type, message) => {
    useNotificationStore.getState().clearAll();
    await run();
    const shown = useNotificationStore.getState().notifications;
    expect(shown.map((n) => [n.type, n.title, n.message])).toEqual([[type, "GitLab MR", message]]);
  });
});
