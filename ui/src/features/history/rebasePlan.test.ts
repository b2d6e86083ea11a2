import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { rebaseProgress } from "./RebaseProgressBanner";
import {
  allDropped,
  asksForMessage,
  canStart,
  conflictCount,
  initialPlan,
  keptCount,
  moveEntry,
  PredictionScheduler,
  planChanged,
  planRequest,
  predictionOids,
  setAction,
  setMessage,
  spreadPredictions,
  type CommitBrief,
  type PlanEntry,
  type RebaseAction,
} from "./rebasePlan";

const commit = (n: number): CommitBrief => ({
  oid: String(n).repeat(40).slice(0, 40),
  short_oid: String(n).repeat(7),
  message: `commit ${n}`,
  author: "A",
  timestamp: n,
});
const commits = [1, 2, 3, 4].map(commit);
const withActions = (actions: RebaseAction[]): PlanEntry[] => initialPlan(commits).map((e, i) => ({ ...e, action: actions[i] }));

describe("rebase plan", () => {
  it.each<[string, PlanEntry[], { changed: boolean; kept: number; dropped: boolean; start: boolean; oids: number[] }]>([
    ["as loaded", initialPlan(commits), { changed: false, kept: 4, dropped: false, start: true, oids: [1, 2, 3, 4] }],
    ["one dropped", withActions(["pick", "drop", "pick", "pick"]), { changed: true, kept: 3, dropped: false, start: true, oids: [1, 3, 4] }],
    ["all dropped", withActions(["drop", "drop", "drop", "drop"]), { changed: true, kept: 0, dropped: true, start: false, oids: [] }],
    ["squash first", withActions(["squash", "pick", "pick", "pick"]), { changed: true, kept: 4, dropped: false, start: false, oids: [1, 2, 3, 4] }],
    ["fixup after a dropped first", withActions(["drop", "fixup", "pick", "pick"]), { changed: true, kept: 3, dropped: false, start: false, oids: [2, 3, 4] }],
    ["squash after a pick", withActions(["pick", "squash", "fixup", "reword"]), { changed: true, kept: 4, dropped: false, start: true, oids: [1, 2, 3, 4] }],
    ["reordered", moveEntry(initialPlan(commits), 3, 0), { changed: true, kept: 4, dropped: false, start: true, oids: [4, 1, 2, 3] }],
  ])("%s", (_name, plan, want) => {
    const initial = initialPlan(commits);
    expect(planChanged(initial, plan)).toBe(want.changed);
    expect(keptCount(plan)).toBe(want.kept);
    expect(allDropped(plan)).toBe(want.dropped);
    expect(canStart(plan, false, false)).toBe(want.start);
    expect(predictionOids(plan)).toEqual(want.oids.map((n) => commit(n).oid));
  });

  it("cannot start while running or loading, or with nothing", () => {
    expect(canStart(initialPlan(commits), true, false)).toBe(false);
    expect(canStart(initialPlan(commits), false, true)).toBe(false);
    expect(canStart([], false, false)).toBe(false);
  });

  it.each([
    [0, 2, [2, 3, 1, 4]],
    [3, 1, [1, 4, 2, 3]],
    [1, 1, [1, 2, 3, 4]],
    [0, 9, [1, 2, 3, 4]],
  ])("moving row %i to %i", (from, to, order) => {
    expect(moveEntry(initialPlan(commits), from, to).map((e) => e.commit.oid)).toEqual(order.map((n) => commit(n).oid));
  });

  it("spreads answers over the kept rows and counts conflicts", () => {
    const plan = setAction(initialPlan(commits), 1, "drop");
    expect(spreadPredictions(plan, [false, true])).toEqual([false, false, true, false]);
    expect(conflictCount(spreadPredictions(plan, [true, true, true]))).toBe(3);
  });

  it("sends action, id and summary in plan order", () => {
    const plan = setAction(moveEntry(initialPlan(commits), 1, 0), 1, "fixup");
    expect(planRequest(plan).slice(0, 2)).toEqual([
      { action: "pick", oid: commit(2).oid, message: "commit 2" },
      { action: "fixup", oid: commit(1).oid, message: "commit 1" },
    ]);
  });
});

describe("prediction scheduler", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function harness() {
    const asked: string[][] = [];
    const pending: ((answers: boolean[]) => void)[] = [];
    const results: boolean[][] = [];
    const busy: boolean[] = [];
    const s = new PredictionScheduler(
      400,
      (oids) => {
        asked.push(oids);
        return new Promise((resolve) => pending.push(resolve));
      },
      (r) => results.push(r),
      (b) => busy.push(b),
    );
    return { s, asked, pending, results, busy };
  }

  it("sends one prediction for three changes within the wait", async () => {
    const h = harness();
    let plan = initialPlan(commits);
    for (const i of [0, 1, 2]) {
      plan = setAction(plan, i, "reword");
      h.s.change(plan);
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(h.asked).toEqual([]);
    await vi.advanceTimersByTimeAsync(400);
    expect(h.asked).toEqual([predictionOids(plan)]);
    h.pending[0]([true, false, false, true]);
    await vi.runAllTimersAsync();
    expect(h.results).toEqual([[true, false, false, true]]);
    expect(h.busy).toEqual([true, false]);
  });

  it("drops an answer to an older plan and one that comes after closing", async () => {
    const h = harness();
    const first = initialPlan(commits);
    h.s.change(first);
    await vi.advanceTimersByTimeAsync(400);
    const second = setAction(first, 0, "drop");
    h.s.change(second);
    h.pending[0]([true, true, true, true]);
    await vi.advanceTimersByTimeAsync(400);
    expect(h.results).toEqual([]);
    h.s.close();
    h.pending[1]([true, true, true]);
    await vi.runAllTimersAsync();
    expect(h.results).toEqual([]);
  });

  it("clears the predictions at once when every entry is dropped", () => {
    const h = harness();
    h.s.change(withActions(["drop", "drop", "drop", "drop"]));
    expect(h.results).toEqual([[]]);
    expect(h.asked).toEqual([]);
  });
});

describe("rebase banner progress", () => {
  it.each([
    [0, 0, 0],
    [3, 0, 0],
    [1, 3, 33],
    [2, 3, 67],
    [4, 4, 100],
  ])("step %i of %i is %i%%", (current, total, percent) => {
    expect(rebaseProgress({ current_step: current, total_steps: total })).toBe(percent);
  });
});

describe("step messages", () => {
  const full = (n: number): CommitBrief => ({ ...commit(n), full_message: `commit ${n}\n\nbody ${n}\n` });
  const plan = (actions: RebaseAction[]): PlanEntry[] => [1, 2, 3, 4].map((n, i) => ({ action: actions[i], commit: full(n) }));
  it.each<[string, RebaseAction[], (string | null)[]]>([
    ["a reword keeps the whole message", ["pick", "reword", "pick", "pick"], [null, "commit 2\n\nbody 2", null, null]],
    ["a run's last squash offers the combined message, fixups left out", ["pick", "squash", "fixup", "squash"], [null, null, null, "commit 1\n\nbody 1\n\ncommit 2\n\nbody 2\n\ncommit 4\n\nbody 4"]],
    ["a drop inside a run does not end it", ["pick", "squash", "drop", "fixup"], [null, "commit 1\n\nbody 1\n\ncommit 2\n\nbody 2", null, null]],
    ["a pick ends a run", ["pick", "squash", "pick", "squash"], [null, "commit 1\n\nbody 1\n\ncommit 2\n\nbody 2", null, "commit 3\n\nbody 3\n\ncommit 4\n\nbody 4"]],
  ])("%s", (_name, actions, want) => {
    const p = plan(actions);
    expect(p.map((_, i) => (asksForMessage(p, i) ? planRequest(p)[i].message : null))).toEqual(want);
  });

  it("a reworded base reaches its squash's default, an edited message is sent as written, a blank one stops the start", () => {
    let p = setMessage(plan(["reword", "squash", "pick", "pick"]), 0, "new one");
    expect(planRequest(p)[1].message).toBe("new one\n\ncommit 2\n\nbody 2");
    p = setMessage(p, 1, "folded");
    expect(planRequest(p).map((e) => e.message)).toEqual(["new one", "folded", "commit 3", "commit 4"]);
    expect(canStart(p, false, false)).toBe(true);
    expect(canStart(setMessage(p, 1, "  \n"), false, false)).toBe(false);
  });
});
