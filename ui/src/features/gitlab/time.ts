// How long ago a GitLab time was, in the short words of the lists.
export function relativeTime(date: string, now = Date.now()): string {
  const t = Date.parse(date);
  if (Number.isNaN(t)) return "";
  const s = Math.max(0, (now - t) / 1000);
  if (s < 60) return "just now";
  if (s < 3600) return `${Math.floor(s / 60)}m ago`;
  if (s < 86400) return `${Math.floor(s / 3600)}h ago`;
  const days = Math.floor(s / 86400);
  if (days < 30) return `${days}d ago`;
  return `${Math.floor(days / 30)}mo ago`;
}

export const capitalised = (s: string) => (s ? s[0].toUpperCase() + s.slice(1) : s);
