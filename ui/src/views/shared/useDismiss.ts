import { useEffect, type RefObject } from "react";
import { useLayer } from "../../core/layers";

// Closes a menu on a mouse-down outside it (and outside its opener), and on Escape while it is
// the top layer. A menu that registers its own layer (Escape steps back inside it) passes false.
export function useDismiss(
  open: boolean,
  refs: RefObject<HTMLElement | null>[],
  onClose: () => void,
  escape = true,
): void {
  useLayer(open && escape, onClose, "menu");
  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node;
      if (refs.some((r) => r.current?.contains(t))) return;
      onClose();
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open, onClose]);
}
