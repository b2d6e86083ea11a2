// How long ago a service's time stamp was, in the short words of the pull-request and issue
// lists: "just now", "5m ago", "3h ago", "12d ago", then, after thirty days, either whole months
// ("2mo ago") or the month and day; "" for a time that cannot be read.
export function relativeTime(text: string | null | undefined, now: number = Date.now(), older: "months" | "date" = "date"): string {
  if (!text) return "";
  const t = Date.parse(text);
  if (Number.isNaN(t)) return "";
  const seconds = Math.max(0, (now - t) / 1000);
  if (seconds < 60) return "just now";
  if (seconds < 3600) return `${Math.floor(seconds / 60)}m ago`;
  if (seconds < 86400) return `${Math.floor(seconds / 3600)}h ago`;
  if (seconds < 30 * 86400) return `${Math.floor(seconds / 86400)}d ago`;
  if (older === "months") return `${Math.floor(seconds / (30 * 86400))}mo ago`;
  return new Date(t).toLocaleDateString("en", { month: "short", day: "numeric" });
}
