export interface DropdownOption {
  value: string;
  label: string;
}
export interface DropdownGroup {
  label: string;
  options: DropdownOption[];
}
export type DropdownEntry = DropdownOption | DropdownGroup;

export const isGroup = (e: DropdownEntry): e is DropdownGroup => "options" in e;

export function findLabel(entries: DropdownEntry[], value: string): string | null {
  for (const e of entries) {
    if (isGroup(e)) {
      const hit = e.options.find((o) => o.value === value);
      if (hit) return hit.label;
    } else if (e.value === value) return e.label;
  }
  return null;
}

export function filterEntries(entries: DropdownEntry[], text: string): DropdownEntry[] {
  const needle = text.toLowerCase();
  if (!needle) return entries;
  const out: DropdownEntry[] = [];
  for (const e of entries) {
    if (isGroup(e)) {
      const options = e.options.filter((o) => o.label.toLowerCase().includes(needle));
      if (options.length) out.push({ ...e, options });
    } else if (e.label.toLowerCase().includes(needle)) out.push(e);
  }
  return out;
}
