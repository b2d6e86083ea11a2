import { beforeEach, describe, expect, it } from "vitest";
import { installMemoryStorage } from "../test/memoryStorage";

const data = installMemoryStorage();
const { useUiStore } = await import("./uiStore");
const { readHiddenTools, changesBadge, DEFAULT_HIDDEN_TOOLS, HIDDEN_TOOLS_KEY } = await import("../views/rail/tools");
const initial = useUiStore.getState();
const ui = () => useUiStore.getState();

beforeEach(() => {
  useUiStore.setState(initial, true);
  data.clear();
});

describe("UiStore", () => {
  it("rail tools: the open one closes, another switches, settings by toggle goes to its main page", () => {
    ui().toggleRailTool("commit");
    ui().toggleRailTool("branches");
    expect(ui().activeRailTool).toBe("branches");
    ui().toggleRailTool("branches");
    expect(ui().activeRailTool).toBeNull();
    ui().openSettingsSubView("shortcuts");
    expect(ui().settingsSubView).toBe("shortcuts");
    ui().toggleRailTool("settings");
    expect(ui().activeRailTool).toBeNull();
    ui().toggleRailTool("settings");
    expect([ui().activeRailTool, ui().settingsSubView]).toEqual(["settings", "main"]);
  });
  it("at most one overlay is open", () => {
    ui().toggleRepoStats();
    ui().toggleFileOwnership();
    expect([ui().repoStatsOpen, ui().fileOwnershipOpen]).toEqual([false, true]);
    ui().setRepoStatsOpen(true);
    expect([ui().repoStatsOpen, ui().fileOwnershipOpen]).toEqual([true, false]);
    ui().setRepoStatsOpen(false);
    expect([ui().repoStatsOpen, ui().fileOwnershipOpen]).toEqual([false, false]);
  });
  it("choosing a bottom tab opens the panel; the theme is remembered", () => {
    ui().setBottomPanelTab("terminal");
    expect(ui().bottomPanelOpen).toBe(true);
    ui().setTheme("light");
    expect(data.get("sarovel_theme")).toBe("light");
  });
});

describe("tool visibility", () => {
  it.each([
    ["missing key", null, [...DEFAULT_HIDDEN_TOOLS]],
    ["not JSON", "{x", [...DEFAULT_HIDDEN_TOOLS]],
    ["an object", '{"a":1}', [...DEFAULT_HIDDEN_TOOLS]],
    ["a stored list", '["lfs"]', ["lfs"]],
    ["always-visible tools cannot be hidden", '["commit","lfs"]', ["lfs"]],
  ])("%s", (_n, stored, expected) => {
    if (stored !== null) data.set(HIDDEN_TOOLS_KEY, stored);
    expect([...readHiddenTools()].sort()).toEqual([...expected].sort());
  });
  it.each([
    [0, null],
    [7, "7"],
    [99, "99"],
    [150, "99+"],
  ])("%i changed files show %s", (n, expected) => expect(changesBadge(n)).toBe(expected));
});
