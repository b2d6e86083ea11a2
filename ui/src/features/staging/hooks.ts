// The two page-side analyses of a file diff as hooks that recompute when the diff or their
// toggle changes; a result is applied only when no newer computation started.
import { useEffect, useRef, useState } from "react";
import { HighlightCache, detectLanguage, type HighlightMap, type Tokenizer } from "./highlight";
import { analyzeDiffSemantics, type DiffSemantics } from "./semantics";
import { shikiTokenizer } from "./shikiTokenizer";
import type { FileDiff } from "./types";

const EMPTY: HighlightMap = new Map();

export function useDiffHighlightMap(
  diff: FileDiff | null,
  enabled: boolean,
  tokenize: Tokenizer = shikiTokenizer,
): { highlightMap: HighlightMap; loading: boolean; language: string | null } {
  const cache = useRef<HighlightCache | null>(null);
  if (!cache.current) cache.current = new HighlightCache();
  const [highlightMap, setMap] = useState<HighlightMap>(EMPTY);
  const [loading, setLoading] = useState(false);
  const language = detectLanguage(diff?.path);

  useEffect(() => {
    let live = true;
    setLoading(true);
    cache.current!.get(diff, enabled, tokenize).then((map) => {
      // null: a newer request superseded this one, which will set its own result
      if (!live || map === null) return;
      setMap(map.size ? map : EMPTY);
      setLoading(false);
    });
    return () => {
      live = false;
    };
  }, [diff, enabled, tokenize]);

  return { highlightMap, loading, language };
}

export function useDiffSemantics(
  diff: FileDiff | null,
  enabled: boolean,
): { semanticResult: DiffSemantics | null; semanticLoading: boolean } {
  const generation = useRef(0);
  const [semanticResult, setResult] = useState<DiffSemantics | null>(null);
  const [semanticLoading, setLoading] = useState(false);

  useEffect(() => {
    const gen = ++generation.current;
    if (!enabled || !diff) {
      setResult(null);
      setLoading(false);
      return;
    }
    setLoading(true);
    queueMicrotask(() => {
      if (gen !== generation.current) return;
      let result: DiffSemantics | null = null;
      try {
        result = analyzeDiffSemantics(diff);
      } catch (e) {
        console.error("diff analysis failed", e);
      }
      if (gen !== generation.current) return;
      setResult(result);
      setLoading(false);
    });
  }, [diff, enabled]);

  return { semanticResult, semanticLoading };
}
