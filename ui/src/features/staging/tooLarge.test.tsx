import { createElement } from "react";
import { renderToString } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { DiffViewer } from "./DiffViewer";
import type { FileDiff } from "./types";

const noop = () => undefined;

function tooLarge(additions: number, deletions: number): FileDiff {
  return { path: "big.txt", filename: "big.txt", status: "modified", hunks: [], additions, deletions, too_large: true };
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
  it("says so instead of showing no changes, with the counts and the external tool", () => {
    const html = render(tooLarge(5240000, 3), true);
    expect(html).toContain("This file is too large to show here");
    expect(html).not.toContain("No changes to show");
    expect(html).toContain("+5,240,000");
    expect(html).toContain("-3");
    expect(html).toContain("Open in the external diff tool</button>");
  });

  it("leaves out counts that were never taken, in the notice and in the toolbar", () => {
    const html = render(tooLarge(0, 0), true);
    expect(html).toContain("This file is too large to show here");
    expect(html).not.toContain("+0");
    expect(html).not.toContain("lines</div>");
  });

  it("points to git when no external tool can be offered", () => {
    const html = render(tooLarge(60000, 0), false);
    expect(html).not.toContain("Open in the external diff tool</button>");
    expect(html).toContain("Compare it with git or an external diff tool.");
  });
});
