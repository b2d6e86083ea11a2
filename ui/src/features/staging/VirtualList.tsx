// A windowed list of rows with measured heights: only the rows in view (plus overscan) exist in
// the page, so a diff of tens of thousands of lines opens as fast as a short one.
import { useVirtualizer } from "@tanstack/react-virtual";
import { useEffect, useRef, type ReactNode } from "react";
import styles from "./DiffViewer.module.css";

export interface ScrollRequest {
  index: number;
  nonce: number;
}

export function VirtualList({
  count,
  estimate,
  render,
  scrollTo,
  className,
  rowKey,
  fill = false,
}: {
  count: number;
  estimate: (index: number) => number;
  render: (index: number) => ReactNode;
  scrollTo?: ScrollRequest | null;
  className?: string;
  rowKey?: (index: number) => string | number;
  // fill: rows as wide as the view (split panes); otherwise as wide as their longest line
  fill?: boolean;
}) {
  const parent = useRef<HTMLDivElement>(null);
  const v = useVirtualizer({
    count,
    getScrollElement: () => parent.current,
    estimateSize: estimate,
    overscan: 20,
    getItemKey: rowKey,
  });

  useEffect(() => {
    if (scrollTo && scrollTo.index >= 0 && scrollTo.index < count) v.scrollToIndex(scrollTo.index, { align: "start" });
    // only a new request scrolls; a changed row count alone must not move the view
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [scrollTo?.nonce]);

  return (
    <div ref={parent} className={`${styles.body} ${className ?? ""}`} data-testid="diff-scroll">
      <div style={{ height: v.getTotalSize(), position: "relative", width: "100%" }}>
        {v.getVirtualItems().map((item) => (
          <div
            key={item.key}
            data-index={item.index}
            ref={v.measureElement}
            style={{
              position: "absolute",
              top: 0,
              left: 0,
              minWidth: "100%",
              width: fill ? "100%" : "max-content",
              transform: `translateY(${item.start}px)`,
            }}
          >
            {render(item.index)}
          </div>
        ))}
      </div>
    </div>
  );
}
