// The views behind the rail's tools. A tool is offered (on the rail, in the list of visible tools,
// and to the views that open a tool) only once it has a view here.
import type { ComponentType } from "react";
import { MyBranchesPanel, StaleBranchesPanel } from "../../features/refs/BranchReportPanels";
import { ReflogPanel } from "../../features/refs/ReflogPanel";
import { StashesPanel } from "../../features/refs/StashesPanel";
import { TagsPanel } from "../../features/refs/TagsPanel";
import { WorktreesPanel } from "../../features/refs/WorktreesPanel";
import { BranchSidebar } from "../../features/branches/BranchSidebar";
import { CustomActionsView } from "../../features/actions/CustomActionsView";
import { HooksView } from "../../features/hooks/HooksView";
import { SnapshotsView } from "../../features/snapshots/SnapshotsView";
import { BisectView } from "../../features/bisect/BisectView";
import { GlobalSearch } from "../../features/search/GlobalSearch";
import { IssueTrackerPicker } from "../../features/trackers/IssueTrackerPicker";
import { JiraPanel } from "../../features/jira/JiraPanel";
import { PullRequestsHost } from "../../features/prs/PullRequestsHost";
import { ChangesPanel } from "../../features/staging/ChangesPanel";
import { UndoPanel } from "../../features/undo/UndoPanel";
import { GitFlowView } from "../../features/gitflow/GitFlowView";
import { GitignoreView } from "../../features/gitignore/GitignoreView";
import { LfsView } from "../../features/lfs/LfsView";
import { SubmodulesView } from "../../features/submodules/SubmodulesView";
import { SubtreesView } from "../../features/subtrees/SubtreesView";
import { ALWAYS_VISIBLE_TOOLS, TOOLS } from "./tools";

export const TOOL_VIEWS: ReadonlyMap<string, ComponentType> = new Map<string, ComponentType>([
  ["commit", ChangesPanel],
  ["branches", BranchSidebar],
  ["stashes", StashesPanel],
  ["tags", TagsPanel],
  ["undo", UndoPanel],
  ["reflog", ReflogPanel],
  ["stale-branches", StaleBranchesPanel],
  ["my-branches", MyBranchesPanel],
  ["worktrees", WorktreesPanel],
  ["time-travel", SnapshotsView],
  ["hooks", HooksView],
  ["custom-actions", CustomActionsView],
  ["lfs", LfsView],
  ["gitflow", GitFlowView],
  ["submodules", SubmodulesView],
  ["subtrees", SubtreesView],
  ["gitignore", GitignoreView],
  ["bisect", BisectView],
  ["search", GlobalSearch],
  ["prs", PullRequestsHost],
  ["issues", IssueTrackerPicker],
  ["jira", JiraPanel],
]);

export const AVAILABLE_TOOLS = TOOLS.filter((t) => TOOL_VIEWS.has(t.id));

// The list of visible tools is offered only when it has a tool that may be hidden.
export const CAN_HIDE_TOOLS = AVAILABLE_TOOLS.some((t) => !ALWAYS_VISIBLE_TOOLS.has(t.id));
