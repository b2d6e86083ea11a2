import { describe, expect, it } from "vitest";
import { initialModeState, isEditableLine, modeReducer, readViewPrefs, type ModeAction, type ModeState } from "./viewerState";

const run = (actions: ModeAction[], from: ModeState = initialModeState) => actions.reduce(modeReducer, from);

describe("diff viewer modes", () => {
  it.each([
    { name: "split on turns line mode off", actions: [{ type: "toggleLine" }, { type: "toggleSplit" }], line: false, split: true },
    { name: "line on turns split mode off", actions: [{ type: "toggleSplit" }, { type: "toggleLine" }], line: true, split: false },
    { name: "split off leaves line mode off", actions: [{ type: "toggleSplit" }, { type: "toggleSplit" }], line: false, split: false },
  ] as { name: string; actions: ModeAction[]; line: boolean; split: boolean }[])("$name", ({ actions, line, split }) => {
    const s = run(actions);
    expect([s.lineMode, s.splitMode]).toEqual([line, split]);
  });

  it.each([
    { actions: [{ type: "step", delta: -1, count: 3 }], hunk: 0 },
    { actions: [{ type: "step", delta: 1, count: 1 }], hunk: 0 },
    { actions: [{ type: "step", delta: 1, count: 3 }, { type: "step", delta: 1, count: 3 }, { type: "step", delta: 1, count: 3 }], hunk: 2 },
    { actions: [{ type: "goto", hunk: 9, count: 4 }], hunk: 3 },
    { actions: [{ type: "goto", hunk: 2, count: 4 }, { type: "reset" }], hunk: 0 },
  ] as { actions: ModeAction[]; hunk: number }[])("navigation clamps at the ends: $actions -> $hunk", ({ actions, hunk }) => {
    expect(run(actions).currentHunk).toBe(hunk);
  });
});

describe("stored view options", () => {
  it.each([
    [{}, { highlight: true, wordWrap: false, detectMoves: false }],
    [{ sarovel_highlight: "false", sarovel_word_wrap: "true", sarovel_detect_moves: "true" }, { highlight: false, wordWrap: true, detectMoves: true }],
    [{ sarovel_highlight: "true", sarovel_word_wrap: "yes" }, { highlight: true, wordWrap: false, detectMoves: false }],
  ])("%j -> %j", (stored, prefs) => {
    const s = stored as Record<string, string>;
    expect(readViewPrefs((k) => s[k] ?? null)).toEqual(prefs);
  });
});

describe("inline editing", () => {
  const add = { line_type: "addition", new_line_no: 4 };
  it.each([
    { staging: { staged: false }, commit: null, line: add, ok: true },
    { staging: { staged: false }, commit: null, line: { line_type: "context", new_line_no: 3 }, ok: true },
    { staging: { staged: true }, commit: null, line: add, ok: false },
    { staging: null, commit: null, line: add, ok: false },
    { staging: { staged: false }, commit: "abc", line: add, ok: false },
    { staging: { staged: false }, commit: null, line: { line_type: "deletion", new_line_no: null }, ok: false },
  ])("staging $staging, commit $commit, $line.line_type -> $ok", ({ staging, commit, line, ok }) => {
    expect(isEditableLine(staging, commit, line)).toBe(ok);
  });
});
