// The pure rules of the work-item views: search, nesting under parents, board sections, the
// states a work item may take, filters, the current iteration and the pinned set.
import { readKey, writeKey } from "../../core/storage";
import type { AzureIteration, AzureWorkItem, AzureWorkItemType, WorkItemFilters } from "./types";

// Types whose children are shown under them, and whose pin carries their children along.
export const PARENT_TYPES: ReadonlySet<string> = new Set(["Epic", "Feature", "User Story", "Product Backlog Item"]);
export const CONTAINER_TYPES: ReadonlySet<string> = new Set(["Epic", "Feature", "User Story", "Product Backlog Item"]);

export const PINNED_KEY = "sarovel_pinned_work_items";

// The value of the iteration filter's first option; choosing it stores the plain path.
export const CURRENT_ITERATION_PREFIX = "@current:";

export const COLLAPSED_STATES: readonly string[] = ["Resolved", "Closed"];

export const PRIORITIES: readonly { value: number; label: string }[] = [
  { value: 1, label: "1 - Critical" },
  { value: 2, label: "2 - High" },
  { value: 3, label: "3 - Medium" },
  { value: 4, label: "4 - Low" },
];

// Digits match ids only (as text: "12" finds 12 and 120); anything else matches the title or
// the id, case-insensitive.
export function matchesSearch(item: AzureWorkItem, search: string): boolean {
  const q = search.trim().toLowerCase();
  if (!q) return true;
  const id = String(item.id);
  if (/^\d+$/.test(q)) return id.includes(q);
  return item.title.toLowerCase().includes(q) || id.includes(q);
}

export interface NestedItems {
  top: AzureWorkItem[];
  children: Map<number, AzureWorkItem[]>;
}

// Items whose parent is in the list and of a parent type go under that parent, in list order.
export function nestWorkItems(items: readonly AzureWorkItem[], parentTypes: ReadonlySet<string> = PARENT_TYPES): NestedItems {
  const byId = new Map(items.map((i) => [i.id, i]));
  const children = new Map<number, AzureWorkItem[]>();
  const top: AzureWorkItem[] = [];
  for (const item of items) {
    const parent = item.parent_id === null ? undefined : byId.get(item.parent_id);
    if (parent && parent.id !== item.id && parentTypes.has(parent.work_item_type)) {
      const list = children.get(parent.id) ?? [];
      list.push(item);
      children.set(parent.id, list);
    } else top.push(item);
  }
  return { top, children };
}

// Every state of every type, in the order met, without repeats.
export function allStates(types: readonly AzureWorkItemType[]): string[] {
  return [...new Set(types.flatMap((t) => t.states))];
}

// The states a work item of this type may take; all states when the type names none.
export function statesForType(types: readonly AzureWorkItemType[], typeName: string): string[] {
  const own = types.find((t) => t.name === typeName)?.states ?? [];
  return own.length ? own : allStates(types);
}

export interface BoardSection {
  state: string;
  items: AzureWorkItem[];
}

// One section per state: the known states first, then the others in the order met; empty
// sections are left out.
export function boardSections(items: readonly AzureWorkItem[], knownStates: readonly string[]): BoardSection[] {
  const order = [...knownStates];
  for (const i of items) if (!order.includes(i.state)) order.push(i.state);
  return order.map((state) => ({ state, items: items.filter((i) => i.state === state) })).filter((s) => s.items.length > 0);
}

export function activeFilterCount(f: WorkItemFilters): number {
  const set = (v: string | undefined) => (v ? 1 : 0);
  return set(f.iteration_path) + set(f.assigned_to) + set(f.state) + set(f.work_item_type) + (f.date_from || f.date_to ? 1 : 0);
}

// A filter with only the given fields: empty texts are dropped, so they add no clause.
export function cleanFilters(f: WorkItemFilters): WorkItemFilters {
  const out: WorkItemFilters = {};
  for (const k of ["iteration_path", "assigned_to", "state", "work_item_type", "date_from", "date_to"] as const) if (f[k]) out[k] = f[k];
  if (f.include_closed) out.include_closed = true;
  if (f.max_items !== undefined) out.max_items = f.max_items;
  return out;
}

// The board shows every state, closed ones too, and more items than the list.
export function boardFilters(f: WorkItemFilters): WorkItemFilters {
  return { ...cleanFilters(f), include_closed: true, max_items: 200 };
}

const day = (iso: string | null) => (iso ? iso.slice(0, 10) : null);

// The iteration whose dates enclose today (compared by calendar day, as the service shows them).
export function currentIteration(iterations: readonly AzureIteration[], now: Date = new Date()): AzureIteration | null {
  const today = now.toISOString().slice(0, 10);
  return (
    iterations.find((it) => {
      const s = day(it.start_date);
      const f = day(it.finish_date);
      return s !== null && f !== null && s <= today && today <= f;
    }) ?? null
  );
}

export function iterationFromOption(value: string): string {
  return value.startsWith(CURRENT_ITERATION_PREFIX) ? value.slice(CURRENT_ITERATION_PREFIX.length) : value;
}

export function lastSegment(path: string | null | undefined): string {
  if (!path) return "";
  return path.slice(path.lastIndexOf("\\") + 1);
}

export function initials(name: string | null | undefined): string {
  const words = (name ?? "").trim().split(/\s+/).filter(Boolean);
  if (words.length === 0) return "";
  const first = [...words[0]][0] ?? "";
  const last = words.length > 1 ? ([...words[words.length - 1]][0] ?? "") : "";
  return (first + last).toUpperCase();
}

export function readPinned(): Set<number> {
  try {
    const v: unknown = JSON.parse(readKey(PINNED_KEY) ?? "[]");
    return new Set(Array.isArray(v) ? v.filter((x): x is number => Number.isSafeInteger(x) && x >= 0) : []);
  } catch {
    return new Set();
  }
}

export function writePinned(pinned: ReadonlySet<number>): void {
  writeKey(PINNED_KEY, JSON.stringify([...pinned]));
}

// Pins or unpins one item; a container's loaded children follow it.
export function togglePinned(pinned: ReadonlySet<number>, item: AzureWorkItem, loaded: readonly AzureWorkItem[]): Set<number> {
  const next = new Set(pinned);
  const pin = !next.has(item.id);
  const ids = [item.id];
  if (CONTAINER_TYPES.has(item.work_item_type)) for (const i of loaded) if (i.parent_id === item.id) ids.push(i.id);
  for (const id of ids) {
    if (pin) next.add(id);
    else next.delete(id);
  }
  return next;
}
