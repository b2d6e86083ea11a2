import { describe, expect, it } from "vitest";
import { fileDiff, hunk } from "./diffFixture";
import { picksForSelection, rangeKeys } from "./linePicks";

// Hunk 0 starts at old line 10 / new line 10; hunk 1 at old 40 / new 41.
const diff = fileDiff([hunk([" a", "-b", "+B", "+C", " d"], 10, 10), hunk(["-x", " y", "+z"], 40, 41)]);

describe("side-tagged line picks", () => {
  it.each([
    { name: "a removed line picks its old number", keys: ["0:1"], picks: [{ side: "old", line: 11 }] },
    { name: "an added line picks its new number", keys: ["0:3"], picks: [{ side: "new", line: 12 }] },
    { name: "both halves of a replaced pair", keys: ["0:2", "0:1"], picks: [{ side: "old", line: 11 }, { side: "new", line: 11 }] },
    { name: "context lines pick nothing", keys: ["0:0", "0:4", "1:1"], picks: [] },
    { name: "across hunks in diff order", keys: ["1:2", "1:0", "0:3"], picks: [{ side: "new", line: 12 }, { side: "old", line: 40 }, { side: "new", line: 42 }] },
    { name: "keys outside the diff are ignored", keys: ["5:0", "0:99"], picks: [] },
  ])("$name", ({ keys, picks }) => {
    expect(picksForSelection(diff, new Set(keys))).toEqual(picks);
  });

  it("a shift range covers the changed lines between two clicks in either order", () => {
    expect(rangeKeys(diff, "0:3", "1:2")).toEqual(["0:3", "1:0", "1:2"]);
    expect(rangeKeys(diff, "1:0", "0:1")).toEqual(["0:1", "0:2", "0:3", "1:0"]);
  });
});
