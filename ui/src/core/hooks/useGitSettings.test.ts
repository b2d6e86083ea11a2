// The Git-settings hook's reads through the real command runner, with React's hooks reduced to
// plain values so the hook runs outside a renderer and the back end's failures come from a
// rejecting client.
import { describe, expect, it, vi } from "vitest";

const invokeCommand = vi.hoisted(() => vi.fn());
vi.mock("react", async (importOriginal) => ({
  ...(await importOriginal<typeof import("react")>()),
  useState: <T,>(v: T) => [v, () => {}],
  useRef: <T,>(v: T) => ({ current: v }),
  useCallback: <T,>(f: T) => f,
  useMemo: <T,>(f: () => T) => f(),
}));
vi.mock("../client", () => ({
  invokeCommand,
  handleCommandError: (e: unknown, set: (m: string) => void) => (set(String(e)), false),
}));

import { useGitSettings } from "./useGitSettings";

describe("useGitSettings", () => {
  it("a failing read gives the defaults", async () => {
    invokeCommand.mockRejectedValue("Error reading settings");
    const config = await useGitSettings().getConfig();
    expect(config).toMatchObject({
      refresh_interval_seconds: 30,
      auto_fetch_enabled: false,
      auto_fetch_interval_seconds: 600,
      snapshot_interval_seconds: 300,
      git_path: null,
      external_merge_tool: null,
      learning_mode_enabled: false,
      use_cli_for_network: true,
    });
  });

  it.each([
    ["detectSystemGit", null],
    ["getEffectiveGitPath", null],
    ["detectExternalTools", []],
    ["downloadBundledGit", null],
  ] as const)("a failing %s resolves to %j", async (name, neutral) => {
    invokeCommand.mockRejectedValue("no");
    expect(await useGitSettings()[name]()).toEqual(neutral);
  });

  it("the stored record is the one read", async () => {
    invokeCommand.mockResolvedValue({ refresh_interval_seconds: 60 });
    expect(await useGitSettings().getConfig()).toEqual({ refresh_interval_seconds: 60 });
  });
});
