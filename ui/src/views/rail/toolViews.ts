// The views behind the rail's tools. A tool is offered (on the rail, in the list of visible tools,
// and to the views that open a tool) only once it has a view here.
import type { ComponentType } from "react";
import { AzurePrPanel } from "../../features/azure/AzurePrPanel";
import { ChangesPanel } from "../../features/staging/ChangesPanel";
import { ALWAYS_VISIBLE_TOOLS, TOOLS } from "./tools";

export const TOOL_VIEWS: ReadonlyMap<string, ComponentType> = new Map<string, ComponentType>([
  ["commit", ChangesPanel],
  // Until the pull-request host chooses by provider, the tool shows the Azure DevOps view.
  ["prs", AzurePrPanel],
]);

export const AVAILABLE_TOOLS = TOOLS.filter((t) => TOOL_VIEWS.has(t.id));

// The list of visible tools is offered only when it has a tool that may be hidden.
export const CAN_HIDE_TOOLS = AVAILABLE_TOOLS.some((t) => !ALWAYS_VISIBLE_TOOLS.has(t.id));
