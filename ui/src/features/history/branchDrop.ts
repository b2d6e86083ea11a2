// Dropping one branch's badge on another's: where the drop menu opens and what its header says.

// The menu's room from the window's right and bottom edges: a drop near either edge opens the
// menu further in, so that it stays whole on screen.
export const DROP_MENU_ROOM = { right: 240, bottom: 160 } as const;

export function dropMenuPosition(
  pointer: { x: number; y: number },
  viewport: { width: number; height: number },
): { x: number; y: number } {
  return {
    x: Math.max(0, Math.min(pointer.x, viewport.width - DROP_MENU_ROOM.right)),
    y: Math.max(0, Math.min(pointer.y, viewport.height - DROP_MENU_ROOM.bottom)),
  };
}

export function lastSegment(name: string): string {
  const parts = name.split("/").filter((p) => p !== "");
  return parts.length > 0 ? parts[parts.length - 1] : name;
}

export function dropMenuHeader(source: string, target: string): string {
  return `${lastSegment(source)} → ${lastSegment(target)}`;
}

// What is under the pointer while a badge is dragged.
export type DropTarget = { kind: "branch"; name: string } | { kind: "commit"; oid: string };

export function sameDropTarget(a: DropTarget | null, b: DropTarget | null): boolean {
  if (a === null || b === null) return a === b;
  if (a.kind === "branch") return b.kind === "branch" && a.name === b.name;
  return b.kind === "commit" && a.oid === b.oid;
}
