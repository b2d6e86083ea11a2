import { useEffect } from "react";
import { useNotificationStore, type AppNotification } from "../../core/notifications";

const SHOWN = 4;
const HIDE_AFTER_MS = 5000;

function Toast({ n }: { n: AppNotification }) {
  const markAsRead = useNotificationStore((s) => s.markAsRead);
  useEffect(() => {
    if (!n.autoHide) return;
    const t = setTimeout(() => markAsRead(n.id), HIDE_AFTER_MS);
    return () => clearTimeout(t);
  }, [n.id, n.autoHide, markAsRead]);
  return (
    <div className={`toast ${n.type === "error" ? "toast-error" : n.type === "success" ? "toast-success" : ""}`} role="status" title={typeof n.detail === "string" ? n.detail : undefined} onClick={() => markAsRead(n.id)}>
      {n.title && <div style={{ fontWeight: 600, fontSize: 13, marginBottom: 2 }}>{n.title}</div>}
      {n.message && <div style={{ fontSize: 12, color: "var(--text-secondary)", maxWidth: 360, wordBreak: "break-word" }}>{n.message}</div>}
    </div>
  );
}

// Unread notifications show as toasts until read (a click, or a few seconds for self-hiding ones).
export function Toasts() {
  const notifications = useNotificationStore((s) => s.notifications);
  const shown = notifications.filter((n) => !n.read).slice(0, SHOWN);
  if (shown.length === 0) return null;
  return (
    <div className="toast-container">
      {shown.map((n) => (
        <Toast key={n.id} n={n} />
      ))}
    </div>
  );
}
