import { beforeEach, describe, expect, it, vi } from "vitest";
import { installMemoryStorage } from "../test/memoryStorage";
import {
  SHORTCUTS_KEY,
  deleteAllOverrides,
  deleteOverride,
  effectiveShortcuts,
  findConflict,
  findShortcut,
  formatBinding,
  groupByCategory,
  isMacPlatform,
  readOverrides,
  saveOverride,
  type ShortcutDefinition,
} from "./shortcuts";

const storage = installMemoryStorage();
const def = (id: string, key: string | null, mods: { ctrl?: boolean; shift?: boolean } = {}, category = "General"): ShortcutDefinition => ({
  id,
  defaultBinding: key === null ? null : { key, ...mods },
  description: `Desc ${id}`,
  category,
  action: vi.fn(),
});
const defs = [
  def("toggle-sidebar", "b", { ctrl: true }),
  def("toggle-bottom-panel", "l", { ctrl: true }),
  def("go-1", "1", { ctrl: true }, "Navigation"),
  def("stage-all", null, {}, "Git"),
];

beforeEach(() => storage.clear());

describe("overrides", () => {
  it.each([
    ["missing entry", null],
    ["an array", "[]"],
    ["not JSON", "{oops"],
    ["a number", "7"],
    ["null", "null"],
  ])("%s reads as no overrides", (_n, stored) => {
    if (stored !== null) storage.set(SHORTCUTS_KEY, stored);
    expect(readOverrides()).toEqual({});
    expect(effectiveShortcuts(defs).map((s) => s.id)).toEqual(["toggle-sidebar", "toggle-bottom-panel", "go-1"]);
  });
  it("null hides a shortcut, deleting the override restores it, reset-all removes the entry", () => {
    saveOverride("toggle-sidebar", null);
    saveOverride("stage-all", { key: "a", ctrl: true, shift: true });
    expect(effectiveShortcuts(defs).map((s) => s.id)).toEqual(["toggle-bottom-panel", "go-1", "stage-all"]);
    deleteOverride("toggle-sidebar");
    expect(effectiveShortcuts(defs).map((s) => s.id)).toContain("toggle-sidebar");
    deleteAllOverrides();
    expect(storage.has(SHORTCUTS_KEY)).toBe(false);
  });
});

describe("conflicts", () => {
  it.each([
    ["Ctrl+B for the bottom panel collides with the sidebar", "toggle-bottom-panel", { key: "B", ctrl: true }, "toggle-sidebar"],
    ["the same binding on its own definition is no conflict", "toggle-sidebar", { key: "b", ctrl: true }, null],
    ["a different modifier is no conflict", "toggle-bottom-panel", { key: "b", ctrl: true, shift: true }, null],
    ["a free key", "stage-all", { key: "s", ctrl: true }, null],
  ])("%s", (_n, id, candidate, expected) => {
    expect(findConflict(defs, id, candidate)).toBe(expected);
  });
  it("an override counts instead of the default", () => {
    saveOverride("toggle-sidebar", { key: "j", ctrl: true });
    expect(findConflict(defs, "toggle-bottom-panel", { key: "b", ctrl: true })).toBeNull();
    expect(findConflict(defs, "toggle-bottom-panel", { key: "j", ctrl: true })).toBe("toggle-sidebar");
  });
});

describe("matching and formatting", () => {
  const key = (k: string, m: Partial<{ ctrlKey: boolean; metaKey: boolean; shiftKey: boolean; altKey: boolean }> = {}) => ({
    key: k,
    ctrlKey: false,
    metaKey: false,
    shiftKey: false,
    altKey: false,
    ...m,
  });
  it.each([
    ["Ctrl+1", key("1", { ctrlKey: true }), "go-1"],
    ["Cmd+1 on macOS runs the Ctrl+1 shortcut", key("1", { metaKey: true }), "go-1"],
    ["plain 1 needs Ctrl", key("1"), null],
    ["Ctrl+Shift+B is not Ctrl+B", key("b", { ctrlKey: true, shiftKey: true }), null],
    ["case is ignored", key("B", { ctrlKey: true }), "toggle-sidebar"],
  ])("%s", (_n, e, expected) => {
    expect(findShortcut(effectiveShortcuts(defs), e)?.id ?? null).toBe(expected);
  });
  it.each([
    [{ key: "k", ctrl: true }, false, ["Ctrl", "K"]],
    [{ key: "Escape" }, false, ["Esc"]],
    [{ key: "ArrowUp", shift: true, alt: true }, false, ["Shift", "Alt", "↑"]],
    [{ key: "1", ctrl: true }, true, ["⌘", "1"]],
  ])("format %j", (b, mac, expected) => {
    expect(formatBinding(b, mac)).toEqual(expected);
  });
  it("platform detection and grouping", () => {
    expect(isMacPlatform("MacIntel")).toBe(true);
    expect(isMacPlatform("Linux x86_64")).toBe(false);
    expect([...groupByCategory(defs).keys()]).toEqual(["General", "Navigation", "Git"]);
  });
});
