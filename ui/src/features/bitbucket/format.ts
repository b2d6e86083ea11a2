// Words for Bitbucket's states and for how long ago something happened.
export function stateLabel(state: string): string {
  return state ? state.charAt(0).toUpperCase() + state.slice(1).toLowerCase() : "";
}

export function relativeTime(date: string, now = Date.now()): string {
  const t = Date.parse(date);
  if (Number.isNaN(t)) return "";
  const s = Math.max(0, (now - t) / 1000);
  if (s < 60) return "just now";
  if (s < 3600) return `${Math.floor(s / 60)}m ago`;
  if (s < 86400) return `${Math.floor(s / 3600)}h ago`;
  if (s < 30 * 86400) return `${Math.floor(s / 86400)}d ago`;
  return `${Math.floor(s / (30 * 86400))}mo ago`;
}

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
