// The rows the graph shows and what the view reads off the graph. Everything here follows from
// the graph, the working tree's status and the folded merges alone, so it is memoised on those
// and a selection or a scroll never recomputes it.
import { useCallback, useMemo, useState } from "react";
import { computeGraphLayout, graphViewConfig, ROW_HEIGHT } from "./layout";
import {
  ancestorsOfHead,
  buildDisplayRows,
  headNodeIndexOf,
  hiddenByCollapsedMerges,
  pendingChangesOf,
  recentCommitMessages,
  rowMaps,
  uniqueAuthors,
} from "./rows";
import type { CommitGraph, DisplayRow, GraphLayout, StatusSummary } from "./types";

export function useGraphRows(graph: CommitGraph | null, status: StatusSummary | null) {
  const [collapsedMerges, setCollapsedMerges] = useState<Set<string>>(() => new Set());

  const pendingChanges = useMemo(() => pendingChangesOf(status), [status]);
  const rowOffset = pendingChanges ? 1 : 0;
  const layout: GraphLayout | null = useMemo(
    () => (graph ? computeGraphLayout(graph, graphViewConfig(pendingChanges !== null)) : null),
    [graph, pendingChanges !== null],
  );
  const hidden = useMemo(
    () => (graph ? hiddenByCollapsedMerges(graph, collapsedMerges) : new Set<string>()),
    [graph, collapsedMerges],
  );
  const displayRows: DisplayRow[] = useMemo(() => (graph ? buildDisplayRows(graph, hidden) : []), [graph, hidden]);
  const maps = useMemo(() => rowMaps(displayRows), [displayRows]);
  const totalRowCount = displayRows.length;
  const totalHeight = (totalRowCount + rowOffset) * ROW_HEIGHT;
  const headNodeIndex = useMemo(() => headNodeIndexOf(graph), [graph]);
  const headAncestors = useMemo(() => ancestorsOfHead(graph), [graph]);
  const authors = useMemo(() => uniqueAuthors(graph?.nodes ?? []), [graph]);
  const recentMessages = useMemo(() => recentCommitMessages(graph?.nodes ?? []), [graph]);

  const toggleMergeCollapse = useCallback((oid: string) => {
    setCollapsedMerges((set) => {
      const next = new Set(set);
      if (next.has(oid)) next.delete(oid);
      else next.add(oid);
      return next;
    });
  }, []);

  return {
    layout,
    collapsedMerges,
    toggleMergeCollapse,
    pendingChanges,
    rowOffset,
    displayRows,
    rowMaps: maps,
    totalRowCount,
    totalHeight,
    headNodeIndex,
    headAncestors,
    uniqueAuthors: authors,
    recentCommitMessages: recentMessages,
  };
}
