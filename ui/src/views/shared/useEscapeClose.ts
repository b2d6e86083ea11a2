import { useEffect } from "react";

// A view laid over the main area (blame, a file's history, a commit's files) that Escape closes.
// The view takes this Escape, as the diff viewer does: the layout's own waits for the next.
export function useEscapeClose(onClose: () => void): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.stopPropagation();
      onClose();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [onClose]);
}
