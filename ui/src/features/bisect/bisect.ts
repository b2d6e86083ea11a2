// The bisect view's record and its progress arithmetic.

export interface BisectState {
  is_active: boolean;
  good_commits: string[];
  bad_commits: string[];
  current_commit: string | null;
  current_short_oid: string | null;
  current_message: string | null;
  steps_remaining: number | null;
  total_steps: number | null;
  result_commit: string | null;
  result_short_oid: string | null;
  result_message: string | null;
}

export interface Progress {
  done: number;
  total: number;
  remaining: number;
  percent: number;
}

// Marks made so far of the estimated whole; none while either count is unknown.
export function progressOf(s: Pick<BisectState, "total_steps" | "steps_remaining">): Progress | null {
  if (s.total_steps === null || s.steps_remaining === null) return null;
  const total = s.total_steps;
  const remaining = s.steps_remaining;
  const done = Math.max(0, total - remaining);
  return { done, total, remaining, percent: total > 0 ? Math.round((done / total) * 100) : 0 };
}

// A start form's input as the command takes it: the trimmed text, or null when blank.
export function commitArg(text: string): string | null {
  const t = text.trim();
  return t === "" ? null : t;
}
