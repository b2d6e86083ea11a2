// The plan of an interactive rebase as the dialog edits it: one entry per commit of the range,
// each with its action, in the order they will be replayed.

export const REBASE_ACTIONS = ["pick", "reword", "edit", "squash", "fixup", "drop"] as const;
export type RebaseAction = (typeof REBASE_ACTIONS)[number];

export interface CommitBrief {
  oid: string;
  short_oid: string;
  message: string;
  author: string;
  timestamp: number;
}

export interface PlanEntry {
  action: RebaseAction;
  commit: CommitBrief;
}

export interface RebasePlanEntry {
  action: string;
  oid: string;
  message: string;
}

export function initialPlan(commits: readonly CommitBrief[]): PlanEntry[] {
  return commits.map((commit) => ({ action: "pick", commit }));
}

// Row `from` taken out and put in at `to`; the same plan when they are equal or out of range.
export function moveEntry(plan: readonly PlanEntry[], from: number, to: number): PlanEntry[] {
  if (from === to || from < 0 || to < 0 || from >= plan.length || to >= plan.length) return plan as PlanEntry[];
  const next = plan.slice();
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved);
  return next;
}

export function setAction(plan: readonly PlanEntry[], index: number, action: RebaseAction): PlanEntry[] {
  return plan.map((e, i) => (i === index ? { ...e, action } : e));
}

export function planChanged(initial: readonly PlanEntry[], plan: readonly PlanEntry[]): boolean {
  if (initial.length !== plan.length) return true;
  return plan.some((e, i) => e.commit.oid !== initial[i].commit.oid || e.action !== "pick");
}

export const keptCount = (plan: readonly PlanEntry[]) => plan.filter((e) => e.action !== "drop").length;
export const conflictCount = (predictions: readonly boolean[]) => predictions.filter(Boolean).length;
export const allDropped = (plan: readonly PlanEntry[]) => plan.length > 0 && plan.every((e) => e.action === "drop");

// The ids the prediction is asked about: the kept entries, in plan order.
export function predictionOids(plan: readonly PlanEntry[]): string[] {
  return plan.filter((e) => e.action !== "drop").map((e) => e.commit.oid);
}

// The answers spread over the plan: dropped rows get false, the others take the answers in order
// (a missing answer counts as false).
export function spreadPredictions(plan: readonly PlanEntry[], answers: readonly boolean[]): boolean[] {
  let k = 0;
  return plan.map((e) => (e.action === "drop" ? false : Boolean(answers[k++])));
}

// A squash or fixup needs an earlier kept step to fold into.
export function firstFoldWithoutBase(plan: readonly PlanEntry[]): number {
  for (let i = 0; i < plan.length; i++) {
    const a = plan[i].action;
    if (a === "drop") continue;
    return a === "squash" || a === "fixup" ? i : -1;
  }
  return -1;
}

export function canStart(plan: readonly PlanEntry[], running: boolean, loading: boolean): boolean {
  return !running && !loading && plan.length > 0 && !allDropped(plan) && firstFoldWithoutBase(plan) < 0;
}

export function planRequest(plan: readonly PlanEntry[]): RebasePlanEntry[] {
  return plan.map((e) => ({ action: e.action, oid: e.commit.oid, message: e.commit.message }));
}

export const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

// The prediction follows the plan once it has been still for `delayMs`: a newer change cancels
// the wait, and an answer to an older plan, or one that comes after close(), is dropped.
export class PredictionScheduler {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private generation = 0;
  private closed = false;

  constructor(
    private readonly delayMs: number,
    private readonly predict: (oids: string[]) => Promise<boolean[]>,
    private readonly onResult: (predictions: boolean[]) => void,
    private readonly onBusy: (busy: boolean) => void,
  ) {}

  change(plan: readonly PlanEntry[]): void {
    const mine = ++this.generation;
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    const oids = predictionOids(plan);
    if (oids.length === 0) {
      this.onBusy(false);
      this.onResult([]);
      return;
    }
    this.timer = setTimeout(() => {
      this.timer = null;
      this.onBusy(true);
      void this.predict(oids).then((answers) => {
        if (this.closed || mine !== this.generation) return;
        this.onBusy(false);
        this.onResult(spreadPredictions(plan, answers ?? []));
      });
    }, this.delayMs);
  }

  close(): void {
    this.closed = true;
    if (this.timer !== null) clearTimeout(this.timer);
  }
}
