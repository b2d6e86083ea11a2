// The search and filters over the graph's rows and the step from one match to the next. A file
// filter asks the back end which commits touched the file; it waits for the typing to pause, and
// an answer for a repository that has since been left is dropped.
import { useCallback, useEffect, useMemo, useState, type MutableRefObject } from "react";
import { oidsOf, type GraphOps } from "./actions";
import type { GraphViewParams } from "./graphViewTypes";
import { hasActiveFilters as filtersActive, matchRows, stepMatch } from "./rows";
import { EMPTY_FILTERS, type CommitFilters, type DisplayRow } from "./types";

const FILE_FILTER_DEBOUNCE_MS = 400;

export interface GraphSearchContext {
  opsRef: MutableRefObject<GraphOps>;
  repoGen: MutableRefObject<number>;
  displayRows: DisplayRow[];
  scrollToRow(displayRow: number): void;
  selectCommit(index: number | null): void;
}

export function useGraphSearch(p: GraphViewParams, c: GraphSearchContext) {
  const { repoId, graph } = p;
  const { opsRef, repoGen, displayRows, scrollToRow, selectCommit } = c;
  const [commitFilters, setCommitFilters] = useState<CommitFilters>(EMPTY_FILTERS);
  const [currentMatchIndex, setCurrentMatchIndex] = useState(0);
  const [fileFilterOids, setFileFilterOids] = useState<Set<string> | null>(null);

  const hasActiveFilters = filtersActive(commitFilters);
  const matchedRowIndices = useMemo(
    () => matchRows(displayRows, commitFilters, fileFilterOids),
    [displayRows, commitFilters, fileFilterOids],
  );
  const matchedRowSet = useMemo(() => new Set(matchedRowIndices), [matchedRowIndices]);

  useEffect(() => {
    setFileFilterOids(null);
    const path = commitFilters.filePath;
    const getCommitsForFile = opsRef.current.getCommitsForFile;
    if (!path || !repoId || !getCommitsForFile) return;
    const gen = repoGen.current;
    let cancelled = false;
    const timer = setTimeout(() => {
      void getCommitsForFile(repoId, path, Math.max(graph?.nodes.length ?? 0, 1000)).then((list) => {
        if (!cancelled && repoGen.current === gen) setFileFilterOids(oidsOf(list));
      });
    }, FILE_FILTER_DEBOUNCE_MS);
    return () => {
      cancelled = true;
      clearTimeout(timer);
    };
  }, [commitFilters.filePath, repoId]); // eslint-disable-line react-hooks/exhaustive-deps
  useEffect(() => setCurrentMatchIndex(0), [matchedRowIndices]);

  const navigateToMatch = useCallback(
    (direction: "next" | "prev") => {
      if (matchedRowIndices.length === 0) return;
      const next = stepMatch(currentMatchIndex, matchedRowIndices.length, direction);
      setCurrentMatchIndex(next);
      const rowIndex = matchedRowIndices[next];
      scrollToRow(rowIndex);
      const row = displayRows[rowIndex];
      if (row?.type === "commit") selectCommit(row.index);
    },
    [matchedRowIndices, currentMatchIndex, scrollToRow, displayRows, selectCommit],
  );

  return {
    commitFilters,
    setCommitFilters,
    currentMatchIndex,
    setCurrentMatchIndex,
    hasActiveFilters,
    matchedRowIndices,
    matchedRowSet,
    navigateToMatch,
  };
}
