// The views behind the rail's tools. A tool is offered (on the rail, in the list of visible tools,
// and to the views that open a tool) only once it has a view here.
import type { ComponentType } from "react";
import { ChangesPanel } from "../../features/staging/ChangesPanel";
import { TOOLS } from "./tools";

export const TOOL_VIEWS: ReadonlyMap<string, ComponentType> = new Map([["commit", ChangesPanel]]);

export const AVAILABLE_TOOLS = TOOLS.filter((t) => TOOL_VIEWS.has(t.id));
