// The scroll area's vertical position, kept outside React state: the rows and the canvas read it
// and redraw on every scroll frame, while the rest of the history view (its controller, toolbar,
// details and menus) does not depend on it and is not rendered again by a scroll.
export interface ScrollPosition {
  get(): number;
  set(top: number): void;
  subscribe(listener: () => void): () => void;
}

export function scrollPosition(initial = 0): ScrollPosition {
  let top = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => top,
    set(next) {
      if (next === top) return;
      top = next;
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}
