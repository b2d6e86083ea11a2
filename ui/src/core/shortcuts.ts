// Keyboard shortcuts: definitions with default bindings, the user's overrides in local storage,
// conflict detection and the formatting of a binding as key caps.
import { useEffect } from "react";
import { hasOpenLayer } from "./layers";
import { readKey, removeKey, writeKey } from "./storage";

export const SHORTCUTS_KEY = "sarovel_custom_shortcuts";
// Always let through, also from text fields, so a dialog can be closed while typing in it.
export const CLOSE_KEY = "Escape";

export interface Binding {
  key: string;
  ctrl?: boolean;
  shift?: boolean;
  alt?: boolean;
}

export interface ShortcutDefinition {
  id: string;
  defaultBinding: Binding | null;
  description: string;
  category: string;
  action: () => void;
}

export interface EffectiveShortcut extends Binding {
  id: string;
  description: string;
  category: string;
  action: () => void;
}

export type Overrides = Record<string, Binding | null>;

export function readOverrides(): Overrides {
  const text = readKey(SHORTCUTS_KEY);
  if (text === null) return {};
  try {
    const value: unknown = JSON.parse(text);
    if (value === null || typeof value !== "object" || Array.isArray(value)) return {};
    return value as Overrides;
  } catch {
    return {};
  }
}

export function saveOverride(id: string, binding: Binding | null): void {
  writeKey(SHORTCUTS_KEY, JSON.stringify({ ...readOverrides(), [id]: binding }));
}

export function deleteOverride(id: string): void {
  const overrides = readOverrides();
  delete overrides[id];
  writeKey(SHORTCUTS_KEY, JSON.stringify(overrides));
}

export function deleteAllOverrides(): void {
  removeKey(SHORTCUTS_KEY);
}

export function effectiveBinding(def: ShortcutDefinition, overrides: Overrides): Binding | null {
  return Object.prototype.hasOwnProperty.call(overrides, def.id) ? overrides[def.id] : def.defaultBinding;
}

export function effectiveShortcuts(defs: ShortcutDefinition[], overrides: Overrides = readOverrides()): EffectiveShortcut[] {
  const out: EffectiveShortcut[] = [];
  for (const def of defs) {
    const b = effectiveBinding(def, overrides);
    if (!b || !b.key) continue;
    out.push({
      id: def.id,
      key: b.key,
      ctrl: !!b.ctrl,
      shift: !!b.shift,
      alt: !!b.alt,
      description: def.description,
      category: def.category,
      action: def.action,
    });
  }
  return out;
}

export function sameBinding(a: Binding | null | undefined, b: Binding | null | undefined): boolean {
  if (!a || !b) return false;
  return a.key.toLowerCase() === b.key.toLowerCase() && !!a.ctrl === !!b.ctrl && !!a.shift === !!b.shift && !!a.alt === !!b.alt;
}

export function findConflict(
  defs: ShortcutDefinition[],
  id: string,
  candidate: Binding,
  overrides: Overrides = readOverrides(),
): string | null {
  for (const def of defs) {
    if (def.id === id) continue;
    if (sameBinding(effectiveBinding(def, overrides), candidate)) return def.id;
  }
  return null;
}

export function groupByCategory<T extends { category: string }>(items: T[]): Map<string, T[]> {
  const groups = new Map<string, T[]>();
  for (const item of items) {
    const list = groups.get(item.category);
    if (list) list.push(item);
    else groups.set(item.category, [item]);
  }
  return groups;
}

export function isMacPlatform(platform: string = typeof navigator === "undefined" ? "" : navigator.platform): boolean {
  return /Mac|iPhone|iPad/.test(platform);
}

const KEY_LABELS: Record<string, string> = {
  escape: "Esc",
  enter: "Enter",
  arrowup: "↑",
  arrowdown: "↓",
  arrowleft: "←",
  arrowright: "→",
  tab: "Tab",
  " ": "Space",
  backspace: "Backspace",
  delete: "Del",
};

export function formatKey(key: string): string {
  return KEY_LABELS[key.toLowerCase()] ?? key.toUpperCase();
}

export function formatBinding(b: Binding, mac: boolean = isMacPlatform()): string[] {
  const parts: string[] = [];
  if (b.ctrl) parts.push(mac ? "⌘" : "Ctrl");
  if (b.shift) parts.push("Shift");
  if (b.alt) parts.push(mac ? "⌥" : "Alt");
  parts.push(formatKey(b.key));
  return parts;
}

export interface KeyLike {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

export function matches(s: Binding, e: KeyLike): boolean {
  if (e.key.toLowerCase() !== s.key.toLowerCase()) return false;
  const ctrl = e.ctrlKey || e.metaKey;
  return !!s.ctrl === ctrl && !!s.shift === e.shiftKey && !!s.alt === e.altKey;
}

export function findShortcut<T extends Binding>(shortcuts: T[], e: KeyLike): T | null {
  return shortcuts.find((s) => matches(s, e)) ?? null;
}

function fromTextField(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.tagName !== "string") return false;
  const tag = el.tagName.toLowerCase();
  return tag === "input" || tag === "textarea" || tag === "select" || el.isContentEditable === true;
}

export function useShortcutListener(shortcuts: EffectiveShortcut[], enabled = true): void {
  useEffect(() => {
    if (!enabled) return;
    const onKey = (e: KeyboardEvent) => {
      // a key a field or a view already took for itself is not a shortcut
      if (e.defaultPrevented) return;
      if (fromTextField(e.target) && e.key !== CLOSE_KEY) return;
      // the close key belongs to the top open layer while there is one
      if (e.key === CLOSE_KEY && hasOpenLayer()) return;
      const hit = findShortcut(shortcuts, e);
      if (!hit) return;
      e.preventDefault();
      e.stopPropagation();
      hit.action();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [shortcuts, enabled]);
}
