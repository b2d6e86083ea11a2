// The box of a right-click menu (a commit's, a branch's, a file's): at the pointer and kept inside
// the window, closed by a click outside it, and on the layer stack, where Escape runs `onEscape`
// (a menu with a form of its own steps back to its list first) or else closes it.
//
// It is placed when it opens and again only when `layoutKey` says its contents changed (a form
// took the list's place): a sub-list opening inside it makes it scroll, never move, so the
// pointer stays on the item it opened. The owners pass a new position object on every render of
// the view behind; the place follows the point's values, not the object.
//
// The keyboard: the first item takes the focus when the menu opens; Up and Down walk the items
// (those of an open sub-list too), Home and End go to the ends, Right opens a sub-list and
// Left closes it, Enter or Space runs the focused item as a click does.
import { useEffect, useLayoutEffect, useRef, type KeyboardEvent, type ReactNode } from "react";
import { useLayer } from "../../core/layers";
import { useDismiss } from "../../views/shared/useDismiss";
import { placePopup } from "./names";
import styles from "./CommitGraphView.module.css";

const ITEM = '[role="menuitem"]:not([disabled])';

function items(box: HTMLElement): HTMLElement[] {
  return Array.from(box.querySelectorAll<HTMLElement>(ITEM)).filter((el) => el.getClientRects().length > 0);
}

export function ContextMenuBox(p: {
  position: { x: number; y: number };
  onClose(): void;
  onEscape?(): void;
  layoutKey?: unknown;
  label?: string;
  testId?: string;
  // the look of the menu's own view (the side bar's menus), in place of the history's
  className?: string;
  children: ReactNode;
}) {
  const { position, onClose } = p;
  const ref = useRef<HTMLDivElement | null>(null);
  useDismiss(true, [ref], onClose, false);
  const { x, y } = position;
  useLayoutEffect(() => placePopup(ref.current, { x, y }), [x, y, p.layoutKey]);
  const layer = useLayer(true, p.onEscape ?? onClose, "menu", ref);

  // a new list (the menu opened, or a form gave way to the list) puts the focus on its first item,
  // unless a field of the menu has it
  useEffect(() => {
    const box = ref.current;
    if (!box || box.contains(document.activeElement)) return;
    (items(box)[0] ?? box).focus();
  }, [p.layoutKey]);

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const box = ref.current;
    if (!box) return;
    const target = e.target as HTMLElement;
    // a field of a form inside the menu keeps its own keys
    if (target.closest("input, textarea, select")) return;
    const list = items(box);
    const at = list.indexOf(target);
    const focus = (i: number) => list[(i + list.length) % list.length]?.focus();
    switch (e.key) {
      case "ArrowDown":
        e.preventDefault();
        focus(at < 0 ? 0 : at + 1);
        break;
      case "ArrowUp":
        e.preventDefault();
        focus(at < 0 ? list.length - 1 : at - 1);
        break;
      case "Home":
        e.preventDefault();
        focus(0);
        break;
      case "End":
        e.preventDefault();
        focus(list.length - 1);
        break;
      case "ArrowRight":
        if (target.getAttribute("aria-haspopup") === "menu") {
          e.preventDefault();
          if (target.getAttribute("aria-expanded") !== "true") target.click();
          // the sub-list is there after this render
          requestAnimationFrame(() => {
            const sub = items(box);
            const next = sub[sub.indexOf(target) + 1];
            if (next && target.parentElement?.contains(next)) next.focus();
          });
        }
        break;
      case "ArrowLeft": {
        const opener = target.closest('[role="menu"]')?.parentElement?.querySelector<HTMLElement>(':scope > [aria-haspopup="menu"]');
        if (opener && opener !== target && box.contains(opener)) {
          e.preventDefault();
          opener.focus();
          if (opener.getAttribute("aria-expanded") === "true") opener.click();
        }
        break;
      }
    }
  };

  return (
    <div
      ref={layer}
      className={p.className ?? styles.menu}
      style={{ left: position.x, top: position.y }}
      role="menu"
      aria-label={p.label}
      tabIndex={-1}
      onContextMenu={(e) => e.preventDefault()}
      onKeyDown={onKeyDown}
      data-testid={p.testId}
    >
      {p.children}
    </div>
  );
}
