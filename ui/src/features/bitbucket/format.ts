import { relativeTime as ago } from "../../core/relativeTime";

// Words for Bitbucket's states and for how long ago something happened.
export function stateLabel(state: string): string {
  return state ? state.charAt(0).toUpperCase() + state.slice(1).toLowerCase() : "";
}

export const relativeTime = (date: string, now = Date.now()) => ago(date, now, "months");

export type Tone = "success" | "failure" | "running" | "pending" | "stopped" | "unknown";

// One tone for a pipeline or step: its result once it has one, else its state.
export function pipelineTone(state: string, result: string | null): Tone {
  const r = (result ?? "").toUpperCase();
  const s = state.toUpperCase();
  if (r === "SUCCESSFUL") return "success";
  if (r === "FAILED" || r === "ERROR" || s === "FAILED") return "failure";
  if (r === "STOPPED" || r === "EXPIRED" || r === "NOT_RUN") return "stopped";
  if (s === "IN_PROGRESS" || s === "RUNNING") return "running";
  if (s === "PENDING" || s === "READY" || s === "PAUSED") return "pending";
  return "unknown";
}
