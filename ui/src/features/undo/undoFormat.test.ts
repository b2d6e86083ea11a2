import { describe, expect, it } from "vitest";
import { isUndoShortcut, undoAge } from "./undoFormat";

describe("undoAge", () => {
  it.each([
    [10, "just now"],
    [59, "just now"],
    [60, "1 min ago"],
    [3599, "59 min ago"],
    [3600, "1 h ago"],
    [86399, "23 h ago"],
    [86400 * 3, "3 d ago"],
  ])("%i seconds", (ago, text) => expect(undoAge(1_000_000 - ago, 1_000_000)).toBe(text));
});

describe("isUndoShortcut", () => {
  const div = { tagName: "DIV", isContentEditable: false } as unknown as EventTarget;
  const input = { tagName: "INPUT", isContentEditable: false } as unknown as EventTarget;
  it.each([
    ["Ctrl+Z", { ctrlKey: true, metaKey: false, shiftKey: false, key: "z", target: div }, true],
    ["Cmd+Z", { ctrlKey: false, metaKey: true, shiftKey: false, key: "z", target: div }, true],
    ["Ctrl+Shift+Z", { ctrlKey: true, metaKey: false, shiftKey: true, key: "Z", target: div }, false],
    ["plain z", { ctrlKey: false, metaKey: false, shiftKey: false, key: "z", target: div }, false],
    ["Ctrl+Z in a field", { ctrlKey: true, metaKey: false, shiftKey: false, key: "z", target: input }, false],
  ])("%s", (_name, e, expected) => expect(isUndoShortcut(e as unknown as KeyboardEvent)).toBe(expected));
});
