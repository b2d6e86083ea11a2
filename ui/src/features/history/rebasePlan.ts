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
  // the whole message; older back ends leave it out
  full_message?: string;
}

export interface PlanEntry {
  action: RebaseAction;
  commit: CommitBrief;
  // the message the user wrote for a reword or squash step; absent while it is the default
  message?: string;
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
  return !running && !loading && plan.length > 0 && !allDropped(plan) && firstFoldWithoutBase(plan) < 0 && firstBlankMessage(plan) < 0;
}

const wholeMessage = (c: CommitBrief) => (c.full_message && c.full_message.trim() ? c.full_message : c.message);
const isFold = (a: RebaseAction) => a === "squash" || a === "fixup";

// Where git asks for a message: at a reword, and at the last squash of a run of squashes and
// fixups (drops inside a run do not end it), for the folded commit.
export function asksForMessage(plan: readonly PlanEntry[], index: number): boolean {
  const a = plan[index].action;
  if (a === "reword") return true;
  if (a !== "squash") return false;
  for (let k = index + 1; k < plan.length; k++) {
    const next = plan[k].action;
    if (next === "drop" || next === "fixup") continue;
    return next !== "squash";
  }
  return true;
}

// The message a step starts with: a reword keeps the commit's own message; a squash offers git's
// combined one, the messages of its run from the commit it folds into, fixups left out.
export function defaultMessage(plan: readonly PlanEntry[], index: number): string {
  const e = plan[index];
  if (e.action !== "squash") return wholeMessage(e.commit).replace(/\s+$/, "");
  let base = index - 1;
  while (base >= 0 && (isFold(plan[base].action) || plan[base].action === "drop")) base--;
  const parts: string[] = [];
  for (let k = Math.max(base, 0); k <= index; k++) {
    const s = plan[k];
    if (s.action === "drop" || s.action === "fixup") continue;
    const text = k === base && s.action === "reword" ? messageOf(plan, k) : wholeMessage(s.commit);
    parts.push(text.replace(/\s+$/, ""));
  }
  return parts.join("\n\n");
}

export function messageOf(plan: readonly PlanEntry[], index: number): string {
  const e = plan[index];
  return e.message ?? defaultMessage(plan, index);
}

export function setMessage(plan: readonly PlanEntry[], index: number, message: string): PlanEntry[] {
  return plan.map((e, i) => (i === index ? { ...e, message } : e));
}

// A reword or a squash needs a message that is not blank.
export function firstBlankMessage(plan: readonly PlanEntry[]): number {
  return plan.findIndex((e, i) => (e.action === "reword" || e.action === "squash") && messageOf(plan, i).trim() === "");
}

// Reword and squash steps carry the message git is to write (every squash of a run carries its
// run's message as it stands at that step; the back end takes the last one); the others carry
// the summary, for orientation.
export function planRequest(plan: readonly PlanEntry[]): RebasePlanEntry[] {
  return plan.map((e, i) => ({
    action: e.action,
    oid: e.commit.oid,
    message: e.action === "reword" || e.action === "squash" ? messageOf(plan, i) : e.commit.message,
  }));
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
