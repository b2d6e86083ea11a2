// The merge requests of one GitLab project for the panel: the list of one state, the open merge
// request with its notes, pipelines and the jobs of the newest pipeline, and the actions on it.
// An answer that arrives after the user moved on (another project, state or merge request) is
// dropped rather than shown in the wrong place.
import { create } from "zustand";
import { commandErrorMessage, invokeCommand } from "../../core/client";
import { notifier } from "../../core/notifications";
import { trackedRequest } from "../hosting/trackedRequest";
import type {
  CreateGitlabMrInput,
  GitlabJob,
  GitlabMergeRequest,
  GitlabMrState,
  GitlabNote,
  GitlabPipeline,
  GitlabProject,
} from "./types";

export interface GitlabDetail {
  mr: GitlabMergeRequest;
  notes: GitlabNote[];
  pipelines: GitlabPipeline[];
  jobs: GitlabJob[];
}

interface GitlabState {
  profileId: string | null;
  project: GitlabProject | null;
  filter: GitlabMrState;
  mrs: GitlabMergeRequest[];
  loading: boolean;
  error: string | null;
  selectedIid: number | null;
  detail: GitlabDetail | null;
  busy: boolean;
  actionError: string | null;

  // Finds the project of a remote's path ("grp/sub/app") and lists its merge requests.
  openProject(profileId: string, path: string): Promise<void>;
  setFilter(filter: GitlabMrState): Promise<void>;
  loadList(): Promise<void>;
  select(iid: number | null): Promise<void>;
  addNote(body: string): Promise<boolean>;
  merge(options: { squash: boolean; mergeWhenPipelineSucceeds: boolean }): Promise<boolean>;
  close(): Promise<boolean>;
  createMr(input: CreateGitlabMrInput): Promise<GitlabMergeRequest | null>;
  reset(): void;
}

// Whether the merge button may be offered for a merge request.
export function canMerge(mr: GitlabMergeRequest): boolean {
  return mr.state === "opened" && !mr.draft && !mr.has_conflicts && mr.merge_status !== "cannot_be_merged";
}

const empty = {
  profileId: null,
  project: null,
  filter: "opened" as GitlabMrState,
  mrs: [],
  loading: false,
  error: null,
  selectedIid: null,
  detail: null,
  busy: false,
  actionError: null,
};

const TITLE = "GitLab MR";
const notify = notifier(TITLE);

let listTicket = 0;
let detailTicket = 0;

export const useGitlabStore = create<GitlabState>((set, get) => {
  const replace = (mr: GitlabMergeRequest) => {
    const { filter, mrs, detail } = get();
    const inFilter = filter === "all" || mr.state === filter;
    set({
      mrs: inFilter ? mrs.map((m) => (m.iid === mr.iid ? mr : m)) : mrs.filter((m) => m.iid !== mr.iid),
      detail: detail && detail.mr.iid === mr.iid ? { ...detail, mr } : detail,
    });
  };
  const request = trackedRequest(set, "busy", "actionError");
  const act = <T,>(work: () => Promise<T>): Promise<T | null> => request<T | null>(work, null, (m) => notify("error", m));
  const ids = () => {
    const { profileId, project } = get();
    if (!profileId || !project) throw "No GitLab project is open";
    return { profileId, projectId: project.id };
  };

  return {
    ...empty,

    async openProject(profileId, path) {
      const ticket = ++listTicket;
      ++detailTicket;
      set({ ...empty, profileId, loading: true });
      try {
        const project = await invokeCommand<GitlabProject>("gitlab_get_project_by_path", { profileId, path });
        if (ticket !== listTicket) return;
        set({ project });
        await get().loadList();
      } catch (e) {
        if (ticket === listTicket) set({ loading: false, error: commandErrorMessage(e) });
      }
    },

    async setFilter(filter) {
      set({ filter });
      await get().loadList();
    },

    async loadList() {
      const { profileId, project, filter } = get();
      if (!profileId || !project) return;
      const ticket = ++listTicket;
      set({ loading: true, error: null });
      try {
        const mrs = await invokeCommand<GitlabMergeRequest[]>("gitlab_list_mrs", {
          profileId,
          projectId: project.id,
          state: filter,
        });
        if (ticket === listTicket) set({ mrs, loading: false });
      } catch (e) {
        if (ticket === listTicket) set({ mrs: [], loading: false, error: commandErrorMessage(e) });
      }
    },

    async select(iid) {
      const ticket = ++detailTicket;
      set({ selectedIid: iid, detail: null, actionError: null });
      if (iid === null) return;
      try {
        const { profileId, projectId } = ids();
        const args = { profileId, projectId, mrIid: iid };
        const [mr, notes, pipelines] = await Promise.all([
          invokeCommand<GitlabMergeRequest>("gitlab_get_mr", args),
          invokeCommand<GitlabNote[]>("gitlab_list_mr_notes", args),
          invokeCommand<GitlabPipeline[]>("gitlab_get_mr_pipelines", args),
        ]);
        let jobs: GitlabJob[] = [];
        if (pipelines.length > 0) {
          // Jobs are a detail of the detail: the merge request shows without them.
          jobs = await invokeCommand<GitlabJob[]>("gitlab_list_pipeline_jobs", {
            profileId,
            projectId,
            pipelineId: pipelines[0].id,
          }).catch(() => []);
        }
        if (ticket === detailTicket) set({ detail: { mr, notes, pipelines, jobs } });
      } catch (e) {
        if (ticket === detailTicket) set({ actionError: commandErrorMessage(e) });
      }
    },

    async addNote(body) {
      const detail = get().detail;
      if (!detail || !body.trim()) return false;
      const note = await act(() =>
        invokeCommand<GitlabNote>("gitlab_create_mr_note", { ...ids(), mrIid: detail.mr.iid, body }),
      );
      const now = get().detail;
      if (!note || !now || now.mr.iid !== detail.mr.iid) return note !== null;
      set({ detail: { ...now, notes: [...now.notes, note] } });
      return true;
    },

    async merge({ squash, mergeWhenPipelineSucceeds }) {
      const detail = get().detail;
      if (!detail) return false;
      const mr = await act(() =>
        invokeCommand<GitlabMergeRequest>("gitlab_merge_mr", {
          ...ids(),
          mrIid: detail.mr.iid,
          squash,
          mergeWhenPipelineSucceeds,
          // The head shown: GitLab refuses the merge if the branch has moved on since.
          sha: detail.mr.sha,
        }),
      );
      if (mr) {
        replace(mr);
        // Merging when the pipeline succeeds leaves the request open until it does.
        notify("success", mr.state === "merged" ? `MR !${mr.iid} merged` : `MR !${mr.iid} will be merged when the pipeline succeeds`);
      }
      return mr !== null;
    },

    async close() {
      const detail = get().detail;
      if (!detail) return false;
      const mr = await act(() => invokeCommand<GitlabMergeRequest>("gitlab_close_mr", { ...ids(), mrIid: detail.mr.iid }));
      if (mr) {
        replace(mr);
        notify("success", `MR !${mr.iid} closed`);
      }
      return mr !== null;
    },

    async createMr(input) {
      const mr = await act(() => invokeCommand<GitlabMergeRequest>("gitlab_create_mr", { ...ids(), input }));
      if (mr && (get().filter === "opened" || get().filter === "all")) set({ mrs: [mr, ...get().mrs] });
      if (mr) notify("success", `MR !${mr.iid} created`);
      return mr;
    },

    reset() {
      ++listTicket;
      ++detailTicket;
      set(empty);
    },
  };
});
