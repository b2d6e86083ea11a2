// What is selected in the graph: a commit, a second commit to compare it with, or a stash, and
// the file of it that is open in the diff view. Clicks, the arrow keys, the side bar's branches and
// the search all select through here, and the selected row is kept in view.
//
// The open file belongs to the selection because whatever replaces the selection closes it;
// `selectionGen` is raised with every such change so that a load for an older selection is dropped.
import { useCallback, useEffect, useRef, useState, type KeyboardEvent, type RefObject } from "react";
import { all } from "./actions";
import type { GraphViewParams } from "./graphViewTypes";
import { continuesGraph, sameRows, sameStashes, scrollToReveal, type RowMaps } from "./rows";
import type { DisplayRow, GraphLayout } from "./types";

export interface GraphSelectionContext {
  layout: GraphLayout | null;
  displayRows: DisplayRow[];
  maps: RowMaps;
  headNodeIndex: number | null;
  rowOffset: number;
  scrollRef: RefObject<HTMLDivElement>;
  viewHeight: number;
  scrollToRow(displayRow: number, smooth?: boolean): void;
}

export function useGraphSelection(p: GraphViewParams, c: GraphSelectionContext) {
  const { repoId, graph, reload } = p;
  const { layout, displayRows, maps, headNodeIndex, rowOffset, scrollRef, viewHeight, scrollToRow } = c;
  const [selectedNode, setSelectedNode] = useState<number | null>(null);
  const [compareNode, setCompareNode] = useState<number | null>(null);
  const [selectedStash, setSelectedStash] = useState<number | null>(null);
  const [hoveredNode, setHoveredNode] = useState<number | null>(null);
  const [selectedFileDiff, setSelectedFileDiff] = useState<unknown | null>(null);
  const [selectedFilePath, setSelectedFilePath] = useState<string | null>(null);
  const selectionGen = useRef(0);

  // a new graph clears the selection, unless it only adds rows below the ones shown (the next
  // step of a long history): those rows, and the selection among them, stay as they were
  // The same commits read again (a refresh after a reference moved, or one the watcher asked
  // for) keep what is selected among them: the rows, and so the indexes, are unchanged.
  const shownGraph = useRef(graph);
  useEffect(() => {
    const before = shownGraph.current;
    const continued = continuesGraph(before, graph);
    shownGraph.current = graph;
    if (continued) return;
    if (before && graph && sameRows(before, graph)) {
      if (!sameStashes(before, graph)) setSelectedStash(null);
      return;
    }
    selectionGen.current += 1;
    setSelectedNode(null);
    setCompareNode(null);
    setSelectedStash(null);
    setHoveredNode(null);
    setSelectedFileDiff(null);
    setSelectedFilePath(null);
  }, [graph]);

  // the selected row stays in view
  useEffect(() => {
    if (selectedNode === null) return;
    const row = maps.nodeRow.get(selectedNode);
    const el = scrollRef.current;
    if (row === undefined || !el) return;
    const top = scrollToReveal(row, el.scrollTop, el.clientHeight || viewHeight, rowOffset);
    if (top !== null) el.scrollTop = top;
  }, [selectedNode]); // eslint-disable-line react-hooks/exhaustive-deps

  const selectCommit = useCallback((index: number | null) => {
    setSelectedNode(index);
    setCompareNode(null);
    setSelectedStash(null);
  }, []);

  const goToHead = useCallback(() => {
    if (headNodeIndex === null) return;
    const row = maps.nodeRow.get(headNodeIndex);
    if (row !== undefined) scrollToRow(row, true);
    selectCommit(headNodeIndex);
  }, [headNodeIndex, maps, scrollToRow, selectCommit]);

  const handleNavigateToCommit = useCallback(
    (oid: string) => {
      if (!graph) return;
      const index = graph.nodes.findIndex((n) => n.oid === oid);
      if (index < 0) return;
      const row = maps.nodeRow.get(index);
      if (row !== undefined) scrollToRow(row);
      selectCommit(index);
    },
    [graph, maps, scrollToRow, selectCommit],
  );

  // a branch chosen in the side bar
  useEffect(() => {
    const name = p.selectedBranchName;
    if (!name || !graph) return;
    const index = graph.nodes.findIndex((n) => n.branches.some((b) => b.name === name));
    if (index >= 0) {
      const row = maps.nodeRow.get(index);
      if (row !== undefined) scrollToRow(row);
      selectCommit(index);
    }
    p.clearSelectedBranch?.();
  }, [p.selectedBranchName, graph]); // eslint-disable-line react-hooks/exhaustive-deps

  const handleRowClick = useCallback(
    (row: DisplayRow, event?: { ctrlKey?: boolean; metaKey?: boolean }) => {
      if (!repoId) return;
      if (row.type === "commit") {
        if ((event?.ctrlKey || event?.metaKey) && selectedNode !== null && selectedNode !== row.index) {
          setCompareNode(row.index);
          return;
        }
        selectCommit(row.index);
      } else {
        setSelectedStash(row.index);
        setSelectedNode(null);
        setCompareNode(null);
      }
    },
    [repoId, selectedNode, selectCommit],
  );

  // the commit row next to the selection, skipping stash rows and hidden commits
  const stepCommit = useCallback(
    (direction: 1 | -1): number | null => {
      const commitRows = displayRows.filter((r) => r.type === "commit");
      if (commitRows.length === 0) return null;
      if (selectedNode === null) return commitRows[0].index;
      const at = commitRows.findIndex((r) => r.index === selectedNode);
      const next = Math.max(0, Math.min(commitRows.length - 1, (at < 0 ? 0 : at) + direction));
      return commitRows[next].index;
    },
    [displayRows, selectedNode],
  );

  const handleKeyDown = useCallback(
    (e: KeyboardEvent | { key: string; preventDefault(): void; ctrlKey?: boolean; metaKey?: boolean; altKey?: boolean }) => {
      if (!repoId) return;
      if (e.key === "F5") {
        e.preventDefault();
        void all(reload.status(), reload.graph());
        return;
      }
      if (!layout) return;
      if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        e.preventDefault();
        const next = stepCommit(e.key === "ArrowDown" ? 1 : -1);
        if (next !== null) selectCommit(next);
      } else if (e.key === "Escape") {
        selectCommit(null);
      } else if ((e.key === "h" || e.key === "H") && !e.ctrlKey && !e.metaKey && !e.altKey) {
        e.preventDefault();
        goToHead();
      }
    },
    [repoId, layout, reload, stepCommit, selectCommit, goToHead],
  );

  return {
    selectedNode,
    setSelectedNode,
    compareNode,
    setCompareNode,
    selectedStash,
    setSelectedStash,
    hoveredNode,
    setHoveredNode,
    selectedFileDiff,
    setSelectedFileDiff,
    selectedFilePath,
    setSelectedFilePath,
    selectionGen,
    selectCommit,
    goToHead,
    handleNavigateToCommit,
    handleRowClick,
    handleKeyDown,
  };
}
