import { describe, expect, it } from "vitest";
import { hunk } from "./diffFixture";
import { pairChangedLines } from "./pairing";

describe("pairChangedLines", () => {
  it.each([
    { name: "equal runs pair index by index", lines: [" a", "-b", "-c", "+B", "+C", " d"], pairs: [[1, 3], [2, 4]] },
    { name: "more removed than added: the rest stays unpaired", lines: ["-a", "-b", "-c", "+A"], pairs: [[0, 3]] },
    { name: "more added than removed", lines: ["-a", "+A", "+B", "+C"], pairs: [[0, 1]] },
    { name: "removals alone pair with nothing", lines: [" x", "-a", "-b", " y"], pairs: [] },
    { name: "additions before removals do not pair", lines: ["+A", "-a", " y"], pairs: [] },
    { name: "context between the runs breaks the pairing", lines: ["-a", " x", "+A"], pairs: [] },
    { name: "two change runs in one hunk", lines: ["-a", "+A", " x", "-b", "-c", "+B"], pairs: [[0, 1], [3, 5]] },
    { name: "a removed-added-added-removed-added chain", lines: ["-a", "+A", "+B", "-c", "+C"], pairs: [[0, 1], [3, 4]] },
  ])("$name", ({ lines, pairs }) => {
    expect(pairChangedLines(hunk(lines).lines).map((p) => [p.deleted, p.added])).toEqual(pairs);
  });
});
