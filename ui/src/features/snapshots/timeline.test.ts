import { describe, expect, it } from "vitest";
import type { TimeTravelSnapshot } from "../../core/hooks/useSnapshots";
import { ageText, dayLabel, groupByDay, plural } from "./timeline";

const snap = (id: string, when: Date): TimeTravelSnapshot => ({
  id,
  repo_id: "r",
  stash_oid: "a".repeat(40),
  branch_name: "main",
  timestamp: Math.floor(when.getTime() / 1000),
  file_count: 1,
  files: ["a"],
  description: "1 file on main",
});

describe("snapshot timeline", () => {
  it.each([
    [59, "just now"],
    [60, "1m ago"],
    [3599, "59m ago"],
    [3600, "1h ago"],
    [25 * 3600, "1d ago"],
    [-5, "just now"],
  ])("an age of %i s reads %s", (age, text) => {
    expect(ageText(1000000 - age, 1000000)).toBe(text);
  });

  it("groups by local day in order of first appearance", () => {
    const now = new Date(2026, 5, 10, 12, 0, 0);
    const list = [
      snap("a", new Date(2026, 5, 10, 11, 0)),
      snap("b", new Date(2026, 5, 10, 0, 5)),
      snap("c", new Date(2026, 5, 9, 23, 59)),
      snap("d", new Date(2026, 4, 30, 8, 0)),
    ];
    const groups = groupByDay(list, now);
    expect(groups.map((g) => [g.label === dayLabel(list[3].timestamp, now) ? "older" : g.label, g.items.map((s) => s.id)])).toEqual([
      ["Today", ["a", "b"]],
      ["Yesterday", ["c"]],
      ["older", ["d"]],
    ]);
  });

  it("counts in the singular for one", () => {
    expect(plural(1, "file")).toBe("1 file");
    expect(plural(2, "snapshot")).toBe("2 snapshots");
  });
});
