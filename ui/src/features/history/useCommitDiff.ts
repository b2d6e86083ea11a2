// What the details panel loads for the selection: the changes of a commit, of a stash or between
// two commits, the diff of one file of them, and a signed commit's signature checked afresh. Each
// load is tagged with the selection it was asked for, so that an answer arriving after the user
// has moved on never shows under the new selection.
import { useCallback, useEffect, useMemo, useRef, useState, type MutableRefObject } from "react";
import type { GraphOps } from "./actions";
import type { FileViewMode, GraphViewParams } from "./graphViewTypes";
import type { GraphNode, SignatureInfo } from "./types";

export const IGNORE_WHITESPACE_KEY = "sarovel_diff_ignore_whitespace";

export interface CommitDiffContext {
  opsRef: MutableRefObject<GraphOps>;
  selectedNode: number | null;
  compareNode: number | null;
  selectedStash: number | null;
  selectedFilePath: string | null;
  setSelectedFileDiff(diff: unknown | null): void;
  setSelectedFilePath(path: string | null): void;
  // raised by every change of what the diff panel shows; a load that finishes under an older
  // value is dropped
  selectionGen: MutableRefObject<number>;
}

export function useCommitDiff(p: GraphViewParams, c: CommitDiffContext) {
  const { repoId, graph, ops } = p;
  const { opsRef, selectedNode, compareNode, selectedStash, selectedFilePath, setSelectedFileDiff, setSelectedFilePath, selectionGen } = c;
  // the loaded diff carries the selection it belongs to, so a render between a selection change and
  // its load never shows the previous commit's files under the new commit
  const [loadedDiff, setLoadedDiff] = useState<{ key: string; diff: unknown } | null>(null);
  const [ignoreWhitespace, setIgnoreWhitespaceState] = useState<boolean>(
    () => p.storage?.read(IGNORE_WHITESPACE_KEY) === "true",
  );
  const [fileViewMode, setFileViewMode] = useState<FileViewMode>("list");
  const [signature, setSignature] = useState<{ oid: string; info: SignatureInfo } | null>(null);
  const fileDiffGen = useRef(0);

  const baseSelected = selectedNode !== null ? (graph?.nodes[selectedNode] ?? null) : null;
  const selectedCommit: GraphNode | null =
    baseSelected && signature && signature.oid === baseSelected.oid ? { ...baseSelected, signature: signature.info } : baseSelected;
  const compareCommit = compareNode !== null ? (graph?.nodes[compareNode] ?? null) : null;
  const isCompareMode = selectedCommit !== null && compareCommit !== null;
  const selectedStashData = selectedStash !== null ? (graph?.stashes.find((s) => s.index === selectedStash) ?? null) : null;

  const setIgnoreWhitespace = useCallback(
    (value: boolean) => {
      setIgnoreWhitespaceState(value);
      p.storage?.write(IGNORE_WHITESPACE_KEY, value ? "true" : "false");
    },
    [p.storage],
  );

  const diffKey = useMemo(() => {
    if (!repoId || !graph) return null;
    const ops = opsRef.current;
    if (selectedStash !== null) return ops.getStashDiff ? `${repoId}|stash|${selectedStash}` : null;
    if (selectedNode === null) return null;
    const sel = graph.nodes[selectedNode];
    const cmp = compareNode !== null ? graph.nodes[compareNode] : null;
    if (!sel) return null;
    if (cmp) return ops.diffBetweenCommits ? `${repoId}|between|${sel.oid}|${cmp.oid}` : null;
    return ops.getCommitDiff ? `${repoId}|commit|${sel.oid}` : null;
  }, [repoId, graph, selectedNode, compareNode, selectedStash]);
  const commitDiff = diffKey !== null && loadedDiff?.key === diffKey ? loadedDiff.diff : null;
  const commitDiffLoading = diffKey !== null && loadedDiff?.key !== diffKey;
  useEffect(() => {
    selectionGen.current += 1;
    const gen = selectionGen.current;
    setSelectedFileDiff(null);
    setSelectedFilePath(null);
    if (!repoId || !graph || diffKey === null) return;
    const ops = opsRef.current;
    let load: Promise<unknown> | undefined;
    if (selectedStash !== null) load = ops.getStashDiff?.(repoId, selectedStash);
    else if (selectedNode !== null) {
      const sel = graph.nodes[selectedNode];
      const cmp = compareNode !== null ? graph.nodes[compareNode] : null;
      if (sel && cmp) load = ops.diffBetweenCommits?.(repoId, sel.oid, cmp.oid);
      else if (sel) load = ops.getCommitDiff?.(repoId, sel.oid);
    }
    if (!load) return;
    void load.then((diff) => {
      if (selectionGen.current !== gen) return;
      setLoadedDiff({ key: diffKey, diff: diff ?? null });
    });
  }, [repoId, graph, selectedNode, compareNode, selectedStash, diffKey]);

  // a signed commit's signature is checked afresh
  useEffect(() => {
    setSignature(null);
    const verify = opsRef.current.verifyCommitSignature;
    if (!repoId || !baseSelected?.signature || !verify) return;
    const oid = baseSelected.oid;
    const gen = selectionGen.current;
    void verify(repoId, oid).then((info) => {
      if (selectionGen.current === gen && info && typeof info === "object") setSignature({ oid, info: info as SignatureInfo });
    });
  }, [repoId, baseSelected]);

  const loadFileDiff = useCallback(
    async (path: string, ignoreWs: boolean) => {
      if (!repoId || !graph) return;
      fileDiffGen.current += 1;
      const gen = fileDiffGen.current;
      const selGen = selectionGen.current;
      let diff: unknown = null;
      if (selectedStash !== null && ops.getStashFileDiff) diff = await ops.getStashFileDiff(repoId, selectedStash, path, ignoreWs);
      else if (isCompareMode && ops.getFileDiffBetweenCommits)
        diff = await ops.getFileDiffBetweenCommits(repoId, selectedCommit!.oid, compareCommit!.oid, path, ignoreWs);
      else if (selectedCommit && ops.getFileDiff) diff = await ops.getFileDiff(repoId, selectedCommit.oid, path, ignoreWs);
      if (fileDiffGen.current !== gen || selectionGen.current !== selGen) return;
      setSelectedFilePath(path);
      setSelectedFileDiff(diff ?? null);
    },
    [repoId, graph, selectedStash, isCompareMode, selectedCommit, compareCommit, ops],
  );
  const handleFileClick = useCallback((file: { path: string }) => void loadFileDiff(file.path, ignoreWhitespace), [
    loadFileDiff,
    ignoreWhitespace,
  ]);
  useEffect(() => {
    if (selectedFilePath) void loadFileDiff(selectedFilePath, ignoreWhitespace);
  }, [ignoreWhitespace]); // eslint-disable-line react-hooks/exhaustive-deps
  const closeFileDiff = useCallback(() => {
    fileDiffGen.current += 1;
    setSelectedFileDiff(null);
    setSelectedFilePath(null);
  }, []);

  return {
    commitDiff,
    commitDiffLoading,
    closeFileDiff,
    handleFileClick,
    ignoreWhitespace,
    setIgnoreWhitespace,
    fileViewMode,
    setFileViewMode,
    selectedCommit,
    compareCommit,
    isCompareMode,
    selectedStashData,
  };
}
