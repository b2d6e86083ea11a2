import { createElement } from "react";
import { renderToString } from "react-dom/server";
import { describe, expect, it, vi } from "vitest";
import { CommitGraphView, badgeTooltip, checkoutTarget, rowSlot, tagTooltip } from "./CommitGraphView";
import { visibleRange, windowCapacity } from "./rows";
import { groupBranchesByName } from "./names";
import { graphOf, stash } from "./testGraph";
import { useGraphView, type GraphViewParams } from "./useGraphView";
import type { CommitGraph, StatusSummary } from "./types";

describe("badge and tag texts", () => {
  it.each([
    [{ name: "v1", is_annotated: true }, ["v1"], "v1 (annotated) (pushed)"],
    [{ name: "v2", is_annotated: false }, ["v1"], "v2 (local)"],
    [{ name: "v3", is_annotated: false }, null, "v3"],
  ])("tag %o", (tag, remote, text) => {
    expect(tagTooltip(tag, remote)).toBe(text);
  });

  it("names the remotes of a badge and checks out the local branch first", () => {
    const [g] = groupBranchesByName([
      { name: "origin/dev", is_remote: true, is_head: false },
      { name: "dev", is_remote: false, is_head: false },
      { name: "upstream/dev", is_remote: true, is_head: false },
    ]);
    expect(badgeTooltip(g)).toBe("dev [origin, upstream]");
    expect(checkoutTarget(g)).toBe("dev");
    const [remoteOnly] = groupBranchesByName([{ name: "origin/x", is_remote: true, is_head: false }]);
    expect(checkoutTarget(remoteOnly)).toBe("origin/x");
  });
});

function Harness({ params, graph }: { params: GraphViewParams; graph: CommitGraph }) {
  const view = useGraphView(params);
  return createElement(CommitGraphView, {
    view,
    graph,
    graphLoading: false,
    hiddenBranches: new Set(["hidden"]),
    remoteTagNames: [],
    hasStagedChanges: false,
    copyText: () => undefined,
  });
}

function render(graph: CommitGraph, status: StatusSummary | null = null): string {
  const params: GraphViewParams = {
    repoId: "r1",
    graph,
    status,
    branches: { local: [{ name: "main" }], remote: [], current: "main" },
    gitConfig: null,
    profileId: null,
    ops: {},
    invoke: async () => null as never,
    reload: { graph: () => undefined, status: () => undefined, branches: () => undefined },
    notifyError: () => undefined,
    copyText: () => undefined,
    devicePixelRatio: 1,
  };
  const spy = vi.spyOn(console, "error").mockImplementation(() => undefined);
  try {
    return renderToString(createElement(Harness, { params, graph }));
  } finally {
    spy.mockRestore();
  }
}

describe("CommitGraphView", () => {
  it("renders only the rows of the first window of a long history", () => {
    const specs = Array.from({ length: 5000 }, (_, i) => ({
      oid: `c${i}`,
      parents: i + 1 < 5000 ? [`c${i + 1}`] : [],
      message: `message ${i}`,
      branches: i === 0 ? [{ name: "main", is_head: true }] : [],
    }));
    const html = render(graphOf(specs));
    const rows = html.match(/data-row="/g) ?? [];
    // 800 pixels of rows until the area is measured, plus the overscan below
    expect(rows.length).toBe(Math.ceil(800 / 36) + 5);
    expect(html).toContain("message 0");
    expect(html).not.toContain("message 100");
    expect(html).toContain(`height:${5000 * 36}px`);
  });

  it("shows stash rows, the pending-changes counts and hides hidden branches", () => {
    const g = graphOf(
      [
        { oid: "a", parents: ["b"], branches: [{ name: "main", is_head: true }, { name: "hidden" }] },
        { oid: "b", branches: [{ name: "hidden" }] },
      ],
      [stash(0, 1, "b")],
    );
    const html = render(g, {
      staged_count: 1,
      unstaged_count: 1,
      untracked_count: 0,
      staged_files: [{ path: "x", status: "added" }],
      unstaged_files: [{ path: "y", status: "deleted" }],
    });
    expect(html).toContain("Stash");
    expect(html).toContain("WIP 0");
    expect(html).toMatch(/\+<!-- -->1/);
    expect(html).toMatch(/-<!-- -->1/);
    expect(html).not.toMatch(/>hidden</);
    expect(html).toContain(">main<");
  });

  it("an empty history says so", () => {
    expect(render(graphOf([]))).toContain("No commits");
  });
});

describe("row slots", () => {
  it("gives every row of a window its own key, reuses them all after a jump and keeps the key of a row that stays", () => {
    const keysOf = (start: number, length: number) => Array.from({ length }, (_, i) => rowSlot(start + i, length));
    for (const length of [1, 35, 64, 65, 200]) {
      for (const start of [0, 3, 63, 64, 99_950]) {
        const keys = keysOf(start, length);
        expect(new Set(keys).size).toBe(length);
        expect(new Set(keysOf(start + 166, length))).toEqual(new Set(keys));
        expect(keysOf(start + 1, length).slice(0, -1)).toEqual(keys.slice(1));
      }
    }
  });
  it("keeps the key of a row that stays while the window grows and shrinks by a row", () => {
    const viewHeight = 700;
    const ring = windowCapacity(viewHeight);
    const keyed = (scrollTop: number) => {
      const { start, end } = visibleRange(scrollTop, viewHeight, 100_000, 0);
      expect(end - start).toBeLessThanOrEqual(ring);
      return new Map(Array.from({ length: end - start }, (_, i) => [start + i, rowSlot(start + i, ring)]));
    };
    for (const [from, to] of [[0, 10], [1000, 1017], [1017, 1040], [36_000, 36_005], [36_005, 36_030]]) {
      const a = keyed(from);
      const b = keyed(to);
      expect(new Set(a.values()).size).toBe(a.size);
      for (const [row, key] of b) if (a.has(row)) expect(a.get(row)).toBe(key);
    }
  });
});
