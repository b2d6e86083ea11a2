// The box of a right-click menu (a commit's, a branch's, a file's): at the pointer and kept inside
// the window, placed again when `layoutKey` says its contents changed, closed by a click outside
// it, and on the layer stack, where Escape runs `onEscape` (a menu with a form of its own steps
// back to its list first) or else closes it.
import { useLayoutEffect, useRef, type ReactNode } from "react";
import { useLayer } from "../../core/layers";
import { useDismiss } from "../../views/shared/useDismiss";
import { placePopup } from "./names";
import styles from "./CommitGraphView.module.css";

export function ContextMenuBox(p: {
  position: { x: number; y: number };
  onClose(): void;
  onEscape?(): void;
  layoutKey?: unknown;
  label?: string;
  testId: string;
  children: ReactNode;
}) {
  const { position, onClose } = p;
  const ref = useRef<HTMLDivElement | null>(null);
  useDismiss(true, [ref], onClose, false);
  useLayoutEffect(() => placePopup(ref.current, position), [position, p.layoutKey]);
  const layer = useLayer(true, p.onEscape ?? onClose, "menu", ref);
  return (
    <div
      ref={layer}
      className={styles.menu}
      style={{ left: position.x, top: position.y }}
      role="menu"
      aria-label={p.label}
      tabIndex={-1}
      onContextMenu={(e) => e.preventDefault()}
      data-testid={p.testId}
    >
      {p.children}
    </div>
  );
}
