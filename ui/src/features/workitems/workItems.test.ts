import { beforeEach, describe, expect, it } from "vitest";
import { installMemoryStorage } from "../../test/memoryStorage";
import { workItem as item } from "../../test/workItems";
import type { AzureWorkItemType } from "./types";
import {
  activeFilterCount,
  boardFilters,
  boardSections,
  currentIteration,
  initials,
  iterationFromOption,
  lastSegment,
  matchesSearch,
  nestWorkItems,
  PINNED_KEY,
  readPinned,
  statesForType,
  togglePinned,
  writePinned,
} from "./workItems";

const storage = installMemoryStorage();


describe("search", () => {
  const items = [item(12), item(120), item(3, { title: "Fix the 12 failing tests" }), item(7, { title: "Login page" })];
  it.each([
    ["12", [12, 120]],
    [" 12 ", [12, 120]],
    ["LOGIN", [7]],
    ["12 failing", [3]],
    ["", [12, 120, 3, 7]],
    ["nothing", []],
  ])("%j finds %j", (q, ids) => {
    expect(items.filter((i) => matchesSearch(i, q as string)).map((i) => i.id)).toEqual(ids);
  });
});

describe("nesting under parents", () => {
  it("puts children under a parent of a parent type, keeps orphans and tasks' children on top", () => {
    const items = [
      item(1, { work_item_type: "Epic" }),
      item(2, { work_item_type: "User Story", parent_id: 1 }),
      item(3, { parent_id: 2 }),
      item(4, { parent_id: 99 }),
      item(5, { parent_id: 6 }),
      item(6, { work_item_type: "Task" }),
      item(7, { work_item_type: "Feature", parent_id: 7 }),
    ];
    const n = nestWorkItems(items);
    expect(n.top.map((i) => i.id)).toEqual([1, 4, 5, 6, 7]);
    expect(n.children.get(1)?.map((i) => i.id)).toEqual([2]);
    expect(n.children.get(2)?.map((i) => i.id)).toEqual([3]);
    expect(n.children.has(6)).toBe(false);
  });
});

describe("states and board sections", () => {
  const types: AzureWorkItemType[] = [
    { name: "Bug", description: null, icon_url: null, states: ["New", "Active", "Resolved", "Closed"] },
    { name: "Task", description: null, icon_url: null, states: ["To Do", "Doing", "Done", "New"] },
    { name: "Issue", description: null, icon_url: null, states: [] },
  ];
  it.each([
    ["Bug", ["New", "Active", "Resolved", "Closed"]],
    ["Issue", ["New", "Active", "Resolved", "Closed", "To Do", "Doing", "Done"]],
    ["Unknown", ["New", "Active", "Resolved", "Closed", "To Do", "Doing", "Done"]],
  ])("%s may take %j", (t, states) => expect(statesForType(types, t)).toEqual(states));

  it("orders known states first, then others met, and leaves empty ones out", () => {
    const items = [item(1, { state: "Odd" }), item(2, { state: "Closed" }), item(3, { state: "New" }), item(4, { state: "Odd" })];
    expect(boardSections(items, ["New", "Active", "Closed"]).map((s) => [s.state, s.items.map((i) => i.id)])).toEqual([
      ["New", [3]],
      ["Closed", [2]],
      ["Odd", [1, 4]],
    ]);
  });
});

describe("filters", () => {
  it.each([
    [{}, 0],
    [{ iteration_path: "P\\S1", assigned_to: "@Me" }, 2],
    [{ state: "Active", work_item_type: "Bug", date_from: "2026-01-01", date_to: "2026-02-01" }, 3],
    [{ date_to: "2026-02-01", state: "" }, 1],
  ])("%j counts %i", (f, n) => expect(activeFilterCount(f)).toBe(n));

  it("the board adds closed items and a larger limit, and drops empty fields", () => {
    expect(boardFilters({ state: "", assigned_to: "", work_item_type: "Bug" })).toEqual({ work_item_type: "Bug", include_closed: true, max_items: 200 });
  });

  it("finds the iteration that encloses today and stores its plain path", () => {
    const its = [
      { id: "a", name: "S1", path: "P\\S1", start_date: "2026-11-01T00:00:00Z", finish_date: "2026-11-30T00:00:00Z" },
      { id: "b", name: "S2", path: "P\\S2", start_date: "2026-12-01T00:00:00Z", finish_date: "2026-12-31T00:00:00Z" },
      { id: "c", name: "S3", path: "P\\S3", start_date: null, finish_date: null },
    ];
    expect(currentIteration(its, new Date("2026-12-31T23:00:00Z"))?.id).toBe("b");
    expect(currentIteration(its, new Date("2027-01-05T00:00:00Z"))).toBeNull();
    expect(iterationFromOption("@current:P\\S2")).toBe("P\\S2");
    expect(iterationFromOption("P\\S1")).toBe("P\\S1");
  });

  it.each([
    ["Proj\\Team\\Sprint 4", "Sprint 4"],
    ["Proj", "Proj"],
    [null, ""],
  ])("last segment of %j is %j", (p, s) => expect(lastSegment(p)).toBe(s));

  it.each([
    ["Ada Lovelace", "AL"],
    ["  émile  zola ", "ÉZ"],
    ["Cher", "C"],
    [null, ""],
  ])("initials of %j", (n, i) => expect(initials(n)).toBe(i));
});

describe("pinning", () => {
  beforeEach(() => storage.clear());
  const loaded = [item(1, { work_item_type: "Epic" }), item(2, { parent_id: 1 }), item(3, { parent_id: 1 }), item(4, { parent_id: 2 })];

  it("an epic takes its loaded children along, and gives them back", () => {
    const pinned = togglePinned(new Set(), loaded[0], loaded);
    expect([...pinned].sort()).toEqual([1, 2, 3]);
    expect([...togglePinned(pinned, loaded[0], loaded)]).toEqual([]);
  });

  it("a task pins alone", () => {
    expect([...togglePinned(new Set([1]), loaded[1], loaded)].sort()).toEqual([1, 2]);
  });

  it.each([
    ["[1,2]", [1, 2]],
    ["not json", []],
    ['{"a":1}', []],
    ['[1,"x",-3,2.5]', [1]],
  ])("stored %s reads as %j", (raw, ids) => {
    localStorage.setItem(PINNED_KEY, raw);
    expect([...readPinned()]).toEqual(ids);
  });

  it("keeps the set across a reload", () => {
    writePinned(new Set([5, 9]));
    expect([...readPinned()]).toEqual([5, 9]);
  });
});
