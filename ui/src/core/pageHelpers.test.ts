import { beforeEach, describe, expect, it } from "vitest";
import { installMemoryStorage } from "../test/memoryStorage";
import { MIGRATION_MARKER_KEY, migrateFormerStorage } from "./migrateStorage";
import { placeTooltip } from "./tooltip";

const data = installMemoryStorage();
beforeEach(() => data.clear());

describe("migration of the former product's keys", () => {
  it("copies absent keys once and never overwrites", () => {
    data.set("murvanta_last_active_profile", "p1");
    data.set("murvanta_last_repo_p1", "r1");
    data.set("murvanta_last_collection_p1", "c1");
    data.set("sarovel_last_collection_p1", "mine");
    data.set("murvanta_other", "x");
    expect(migrateFormerStorage()).toBe(true);
    expect(data.get("sarovel_last_active_profile")).toBe("p1");
    expect(data.get("sarovel_last_repo_p1")).toBe("r1");
    expect(data.get("sarovel_last_collection_p1")).toBe("mine");
    expect(data.has("sarovel_other")).toBe(false);
    expect(data.get(MIGRATION_MARKER_KEY)).toBe("1");
  });
  it("a second start copies nothing", () => {
    data.set(MIGRATION_MARKER_KEY, "1");
    data.set("murvanta_last_active_profile", "p1");
    expect(migrateFormerStorage()).toBe(false);
    expect(data.has("sarovel_last_active_profile")).toBe(false);
  });
});

describe("tooltip placement", () => {
  const view = { width: 1000, height: 600 };
  const tip = { width: 100, height: 20 };
  const box = (left: number, top: number, w = 40, h = 20) => ({ left, top, right: left + w, bottom: top + h, width: w, height: h });
  it.each([
    ["right of its element", box(100, 100), "right", { left: 146, top: 100 }],
    ["flips left at the right edge", box(940, 100), "right", { left: 834, top: 100 }],
    ["below by default", box(100, 100), null, { left: 70, top: 126 }],
    ["flips above at the bottom", box(100, 575), "bottom", { left: 70, top: 549 }],
    ["clamped 4px from the left edge", box(0, 100), "top", { left: 4, top: 74 }],
  ])("%s", (_n, target, pos, expected) => {
    expect(placeTooltip(target, tip, pos as string | null, view)).toEqual(expected);
  });
});
