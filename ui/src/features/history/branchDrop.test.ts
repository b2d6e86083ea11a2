import { describe, expect, it } from "vitest";
import { dropMenuHeader, dropMenuPosition, sameDropTarget } from "./branchDrop";

describe("drop menu position", () => {
  const viewport = { width: 1400, height: 900 };
  it.each([
    ["well inside the window", { x: 300, y: 200 }, { x: 300, y: 200 }],
    ["exactly its room from both edges", { x: 1160, y: 740 }, { x: 1160, y: 740 }],
    ["near the right edge", { x: 1300, y: 200 }, { x: 1160, y: 200 }],
    ["near the bottom edge", { x: 300, y: 890 }, { x: 300, y: 740 }],
    ["in the bottom right corner", { x: 1399, y: 899 }, { x: 1160, y: 740 }],
    ["at the top left corner", { x: 0, y: 0 }, { x: 0, y: 0 }],
  ])("%s", (_name, pointer, expected) => {
    expect(dropMenuPosition(pointer, viewport)).toEqual(expected);
  });

  it("never opens above or left of a window smaller than the menu's room", () => {
    expect(dropMenuPosition({ x: 100, y: 100 }, { width: 200, height: 120 })).toEqual({ x: 0, y: 0 });
  });
});

describe("drop menu header and targets", () => {
  it.each([
    ["feature", "main", "feature → main"],
    ["feature/login", "release/2.0", "login → 2.0"],
    ["origin/topic", "main", "topic → main"],
  ])("%s on %s", (source, target, header) => {
    expect(dropMenuHeader(source, target)).toBe(header);
  });

  it("tells targets apart by kind and name", () => {
    expect(sameDropTarget({ kind: "branch", name: "a" }, { kind: "branch", name: "a" })).toBe(true);
    expect(sameDropTarget({ kind: "branch", name: "a" }, { kind: "commit", oid: "a" })).toBe(false);
    expect(sameDropTarget({ kind: "commit", oid: "1" }, { kind: "commit", oid: "2" })).toBe(false);
    expect(sameDropTarget(null, null)).toBe(true);
    expect(sameDropTarget(null, { kind: "commit", oid: "1" })).toBe(false);
  });
});
