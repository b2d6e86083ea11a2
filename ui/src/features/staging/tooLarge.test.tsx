import { createElement } from "react";
import { renderToString } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { DiffViewer, tooLargeSummary } from "./DiffViewer";
import type { ChangeKind, FileDiff } from "./types";

const noop = () => undefined;

function tooLarge(status: ChangeKind, oldLines: number | null, newLines: number | null): FileDiff {
  return {
    path: "big.txt",
    filename: "big.txt",
    status,
    hunks: [],
    additions: 0,
    deletions: 0,
    too_large: true,
    old_line_count: oldLines,
    new_line_count: newLines,
  };
}

function render(diff: FileDiff, withTool: boolean): string {
  return renderToString(
    createElement(DiffViewer, {
      diff,
      onClose: noop,
      repoId: "r1",
      commitId: "abc",
      openExternalDiffTool: withTool ? noop : undefined,
    }),
  );
}

describe("a diff too large to show", () => {
  it("says so instead of showing no changes, with the file's lines and the external tool", () => {
    const html = render(tooLarge("added", 0, 5240000), true);
    expect(html).toContain("This file is too large to show here");
    expect(html).not.toContain("No changes to show");
    expect(html).toContain("5,240,000 lines");
    expect(html).toContain("Open in the external diff tool</button>");
    // no counts of changed lines, which were never taken
    expect(html).not.toContain("+0");
  });

  it.each([
    ["added", 0, 60000, "60,000 lines"],
    ["deleted", 60000, 0, "60,000 lines"],
    ["modified", 60000, 60001, "60,000 lines before, 60,001 lines after"],
    ["modified", null, 70000, "too large to read before, 70,000 lines after"],
  ] as const)("%s with %s and %s lines reads %j", (status, oldLines, newLines, text) =>
    expect(tooLargeSummary(tooLarge(status, oldLines, newLines))).toBe(text),
  );

  it("points to git when no external tool can be offered", () => {
    const html = render(tooLarge("modified", 60000, 60000), false);
    expect(html).not.toContain("Open in the external diff tool</button>");
    expect(html).toContain("Compare it with git or an external diff tool.");
  });
});
