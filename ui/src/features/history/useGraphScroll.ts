// The scroll area of the graph: its position, kept outside React state so that a scroll renders
// only the rows and the canvas, and its measured height. Scrolling to a row goes straight to the
// element; the position then comes back through the scroll handler like any other scroll.
import { useCallback, useEffect, useRef, useState } from "react";
import { flushSync } from "react-dom";
import { DEFAULT_VIEW_HEIGHT, centredScrollTop } from "./rows";
import { scrollPosition } from "./scrollPosition";

export function useGraphScroll(rowOffset: number) {
  const scrollRef = useRef<HTMLDivElement | null>(null);
  const [scrollStore] = useState(() => scrollPosition(0));
  const [viewHeight, setViewHeight] = useState(DEFAULT_VIEW_HEIGHT);

  const pendingScroll = useRef<number | null>(null);
  const scrollFrame = useRef<number | null>(null);
  const handleScroll = useCallback(() => {
    const el = scrollRef.current;
    if (!el) return;
    pendingScroll.current = el.scrollTop;
    if (scrollFrame.current !== null) return;
    // Committed inside the frame that paints the new position: left to React's scheduler, the
    // rows and the canvas came a frame after the scroll, and a fast scroll showed empty bands.
    scrollFrame.current = requestAnimationFrame(() => {
      scrollFrame.current = null;
      const top = pendingScroll.current;
      if (top !== null) flushSync(() => scrollStore.set(top));
    });
  }, [scrollStore]);
  useEffect(
    () => () => {
      if (scrollFrame.current !== null) cancelAnimationFrame(scrollFrame.current);
    },
    [],
  );
  // The scroll area comes and goes with the file views that replace the table; each new one is
  // measured and its position taken over.
  const resizeObserver = useRef<ResizeObserver | null>(null);
  const setScrollElement = useCallback((el: HTMLDivElement | null) => {
    scrollRef.current = el;
    resizeObserver.current?.disconnect();
    resizeObserver.current = null;
    if (!el) return;
    scrollStore.set(el.scrollTop);
    setViewHeight(el.clientHeight || DEFAULT_VIEW_HEIGHT);
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() => setViewHeight(el.clientHeight || DEFAULT_VIEW_HEIGHT));
    observer.observe(el);
    resizeObserver.current = observer;
  }, [scrollStore]);
  useEffect(() => () => resizeObserver.current?.disconnect(), []);

  const scrollToRow = useCallback(
    (displayRow: number, smooth = false) => {
      const el = scrollRef.current;
      if (!el) return;
      const top = centredScrollTop(displayRow, el.clientHeight || viewHeight, rowOffset);
      if (smooth && typeof el.scrollTo === "function") el.scrollTo({ top, behavior: "smooth" });
      else el.scrollTop = top;
    },
    [rowOffset, viewHeight],
  );

  return {
    // the scroll area takes `setScrollElement` as its ref
    scrollRef,
    setScrollElement,
    handleScroll,
    // the scroll position, read by the rows and the canvas through `useVisibleWindow`
    scrollPosition: scrollStore,
    viewHeight,
    scrollToRow,
  };
}
