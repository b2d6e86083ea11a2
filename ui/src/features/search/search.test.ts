import { describe, expect, it } from "vitest";
import { LatestOnly } from "./search";

describe("LatestOnly", () => {
  it.each([
    { order: [1, 2], kept: [2], note: "in order: the last query's answer" },
    { order: [2, 1], kept: [2], note: "an older answer arriving late is dropped" },
    { order: [3, 1, 2], kept: [3], note: "three queries, answers shuffled" },
  ])("$note", ({ order, kept }) => {
    const l = new LatestOnly();
    const tickets = order.map(() => l.next());
    const accepted = order.filter((i) => l.isLatest(tickets[i - 1]));
    expect(accepted).toEqual(kept);
  });
  it("cancel makes every answer stale", () => {
    const l = new LatestOnly();
    const t = l.next();
    l.cancel();
    expect(l.isLatest(t)).toBe(false);
  });
});
