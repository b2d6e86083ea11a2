// The page's open layers (dialogs, popovers, menus) as one stack. Escape goes to the top layer
// alone; the layout's own close shortcut runs only when the stack is empty. A dialog also takes
// the focus when it opens, keeps Tab and clicks' focus inside itself (and inside anything opened
// over it) and gives the focus back to where it was when it closes.
//
// The one keydown listener is installed on the window when this module loads, before any view's
// listener, and registrations keep their callbacks in refs: a store change that re-renders a
// dialog while a key is handled can no longer swap a listener out from under the key. A field
// inside a layer that takes Escape for itself (a suggestion list, an inline rename) stops the
// event's propagation or prevents its default; the layer then stays open.
import { useCallback, useEffect, useRef, type MutableRefObject, type RefObject } from "react";

export type LayerKind = "dialog" | "popover" | "menu";

interface Layer {
  id: number;
  kind: LayerKind;
  escape: () => void;
  el: HTMLElement | null;
  restore: HTMLElement | null;
  focused: boolean;
}

const stack: Layer[] = [];
let nextId = 1;

export function openLayerCount(): number {
  return stack.length;
}

export function hasOpenLayer(): boolean {
  return stack.length > 0;
}

const FOCUSABLE =
  'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"]), [contenteditable="true"]';

function focusables(el: HTMLElement): HTMLElement[] {
  return Array.from(el.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((n) => n.getClientRects().length > 0 || n === document.activeElement);
}

// The layer whose box keeps the focus: the topmost dialog. Layers above it (a menu opened from
// it, a popover rendered at the body) may hold the focus too.
function trapIndex(): number {
  for (let i = stack.length - 1; i >= 0; i--) if (stack[i].kind === "dialog" && stack[i].el) return i;
  return -1;
}

function insideAllowed(target: Node, from: number): boolean {
  for (let i = from; i < stack.length; i++) if (stack[i].el?.contains(target)) return true;
  return false;
}

function focusFirst(el: HTMLElement): void {
  const first = focusables(el)[0];
  if (first) first.focus();
  else {
    if (!el.hasAttribute("tabindex")) el.setAttribute("tabindex", "-1");
    el.focus();
  }
}

function onKeyDown(e: KeyboardEvent): void {
  if (stack.length === 0) return;
  if (e.key === "Escape") {
    if (e.defaultPrevented) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    stack[stack.length - 1].escape();
    return;
  }
  if (e.key !== "Tab") return;
  const t = trapIndex();
  if (t < 0) return;
  const active = document.activeElement as HTMLElement | null;
  // a menu above the dialog moves its own focus
  if (active && t < stack.length - 1 && insideAllowed(active, t + 1)) return;
  const box = stack[t].el as HTMLElement;
  const list = focusables(box);
  if (list.length === 0) {
    e.preventDefault();
    box.focus();
    return;
  }
  const i = active ? list.indexOf(active) : -1;
  if (i < 0) {
    e.preventDefault();
    (e.shiftKey ? list[list.length - 1] : list[0]).focus();
  } else if (e.shiftKey && i === 0) {
    e.preventDefault();
    list[list.length - 1].focus();
  } else if (!e.shiftKey && i === list.length - 1) {
    e.preventDefault();
    list[0].focus();
  }
}

function onFocusIn(e: FocusEvent): void {
  const t = trapIndex();
  if (t < 0) return;
  const target = e.target as Node | null;
  if (!target || target === document.body || insideAllowed(target, t)) return;
  focusFirst(stack[t].el as HTMLElement);
}

if (typeof window !== "undefined") {
  window.addEventListener("keydown", onKeyDown);
  document.addEventListener("focusin", onFocusIn);
}

// A dialog takes the focus once, when its box is first there, unless a field of its own took it.
function takeFocus(entry: Layer): void {
  if (entry.kind !== "dialog" || entry.focused || !entry.el) return;
  entry.focused = true;
  if (!entry.el.contains(document.activeElement)) focusFirst(entry.el);
}

function remove(id: number): void {
  const i = stack.findIndex((l) => l.id === id);
  if (i < 0) return;
  const [layer] = stack.splice(i, 1);
  if (layer.kind !== "dialog") return;
  // Focus goes back where it was, unless it has moved on to something that is still there.
  const active = document.activeElement;
  const lost = !active || active === document.body || !active.isConnected || (layer.el?.contains(active) ?? false);
  if (lost && layer.restore?.isConnected) layer.restore.focus();
}

/**
 * Registers an open layer while `open` holds. `onEscape` runs when Escape reaches this layer
 * on top (it may do nothing, e.g. while the dialog's work runs; the layer keeps the key either
 * way). Returns a ref callback for the layer's box: a dialog takes the focus into that box.
 */
export function useLayer(
  open: boolean,
  onEscape: () => void,
  kind: LayerKind = "dialog",
  // the component's own ref to the same box, kept current beside the layer's
  own?: RefObject<HTMLElement>,
): (el: HTMLElement | null) => void {
  const escape = useRef(onEscape);
  escape.current = onEscape;
  const layer = useRef<Layer | null>(null);
  const box = useRef<HTMLElement | null>(null);

  useEffect(() => {
    if (!open) return;
    const active = document.activeElement;
    const entry: Layer = {
      id: nextId++,
      kind,
      escape: () => escape.current(),
      el: box.current,
      restore: active instanceof HTMLElement && active !== document.body ? active : null,
      focused: false,
    };
    stack.push(entry);
    layer.current = entry;
    takeFocus(entry);
    return () => {
      layer.current = null;
      remove(entry.id);
    };
  }, [open, kind]);

  const mirror = useRef(own);
  mirror.current = own;
  return useCallback((el: HTMLElement | null) => {
    box.current = el;
    if (mirror.current) (mirror.current as MutableRefObject<HTMLElement | null>).current = el;
    const entry = layer.current;
    if (!entry) return;
    entry.el = el;
    takeFocus(entry);
  }, []);
}
