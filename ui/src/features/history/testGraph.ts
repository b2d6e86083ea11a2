// Small commit graphs for the history view's tests.
import type { BranchRef, CommitGraph, GraphEdge, GraphNode, StashNode } from "./types";

export interface NodeSpec {
  oid: string;
  parents?: string[];
  lane?: number;
  branches?: Partial<BranchRef>[];
  message?: string;
  author?: string;
  timestamp?: number;
}

export function node(spec: NodeSpec): GraphNode {
  const parents = spec.parents ?? [];
  return {
    oid: spec.oid,
    short_oid: spec.oid.slice(0, 7),
    message: spec.message ?? `commit ${spec.oid}`,
    author: spec.author ?? "Ada",
    email: "ada@example.com",
    timestamp: spec.timestamp ?? 1_700_000_000,
    parents,
    branches: (spec.branches ?? []).map((b) => ({ name: b.name ?? "x", is_remote: b.is_remote ?? false, is_head: b.is_head ?? false })),
    tags: [],
    is_merge: parents.length > 1,
    lane: spec.lane ?? 0,
    x: 0,
    y: 0,
  };
}

// Nodes in display order; edges from every node to each loaded parent.
export function graphOf(specs: NodeSpec[], stashes: StashNode[] = []): CommitGraph {
  const nodes = specs.map(node);
  const lane = new Map(nodes.map((n) => [n.oid, n.lane]));
  const edges: GraphEdge[] = [];
  for (const n of nodes) {
    for (const p of n.parents) {
      if (!lane.has(p)) continue;
      edges.push({ from_oid: n.oid, to_oid: p, from_lane: n.lane, to_lane: lane.get(p)!, color: `c${n.lane}` });
    }
  }
  return { nodes, edges, stashes, lane_count: Math.max(1, ...nodes.map((n) => n.lane + 1)), total_commits: nodes.length, has_more: false };
}

export function stash(index: number, parentIndex: number | null, parentOid = ""): StashNode {
  return {
    index,
    oid: `s${index}`,
    short_oid: `s${index}`,
    message: `WIP ${index}`,
    parent_oid: parentOid,
    parent_index: parentIndex,
    timestamp: 1_700_000_000,
  };
}

// main (m) merges feature (f2 <- f1), which branched off b; a is main's own commit.
export const mergeGraph = (): CommitGraph =>
  graphOf([
    { oid: "m", parents: ["a", "f2"], lane: 0, branches: [{ name: "main", is_head: true }] },
    { oid: "f2", parents: ["f1"], lane: 1, branches: [{ name: "feature" }] },
    { oid: "a", parents: ["b"], lane: 0 },
    { oid: "f1", parents: ["b"], lane: 1 },
    { oid: "b", parents: [], lane: 0 },
  ]);
