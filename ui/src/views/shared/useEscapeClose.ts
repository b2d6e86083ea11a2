import { useEffect } from "react";
import { hasOpenLayer } from "../../core/layers";

// A view laid over the main area (blame, a file's history, a commit's files) that Escape closes.
// The view takes this Escape, as the diff viewer does: the layout's own waits for the next. A
// dialog or menu open over the view is above it: that layer takes the key (the layer stack
// listens on the window, after this document listener, so the view must let the key pass), and
// so does a field of the view that took Escape for itself.
export function useEscapeClose(onClose: () => void): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented || hasOpenLayer()) return;
      e.stopPropagation();
      onClose();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [onClose]);
}
