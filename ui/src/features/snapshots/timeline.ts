// Day groups and time texts of the snapshot timeline.
import type { TimeTravelSnapshot } from "../../core/hooks/useSnapshots";

const dayKey = (d: Date) => `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`;

export function dayLabel(timestamp: number, now: Date = new Date()): string {
  const d = new Date(timestamp * 1000);
  if (dayKey(d) === dayKey(now)) return "Today";
  const yesterday = new Date(now);
  yesterday.setDate(now.getDate() - 1);
  if (dayKey(d) === dayKey(yesterday)) return "Yesterday";
  return d.toLocaleDateString(undefined, { month: "short", day: "numeric" });
}

// Groups in the order their first snapshot appears.
export function groupByDay(list: readonly TimeTravelSnapshot[], now: Date = new Date()) {
  const groups: { label: string; items: TimeTravelSnapshot[] }[] = [];
  for (const s of list) {
    const label = dayLabel(s.timestamp, now);
    const g = groups.find((x) => x.label === label);
    if (g) g.items.push(s);
    else groups.push({ label, items: [s] });
  }
  return groups;
}

export function ageText(timestamp: number, nowSeconds: number = Date.now() / 1000): string {
  const age = Math.max(0, Math.floor(nowSeconds - timestamp));
  if (age < 60) return "just now";
  if (age < 3600) return `${Math.floor(age / 60)}m ago`;
  if (age < 86400) return `${Math.floor(age / 3600)}h ago`;
  return `${Math.floor(age / 86400)}d ago`;
}

export function clockText(timestamp: number): string {
  return new Date(timestamp * 1000).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit", second: "2-digit" });
}

export const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;
