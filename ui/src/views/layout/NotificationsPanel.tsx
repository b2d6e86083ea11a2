// The header's bell: the count of unread notifications, and the panel that lists the last ones
// (newest first) with their time, to read again, mark read, remove or clear.
import { useRef } from "react";
import { useNotificationStore } from "../../core/notifications";
import { Icon } from "../shared/icons";
import { useDismiss } from "../shared/useDismiss";
import styles from "./NotificationsPanel.module.css";

function timeText(ms: number): string {
  return new Date(ms).toLocaleTimeString(undefined, { hour: "2-digit", minute: "2-digit" });
}

export function NotificationsButton() {
  const { notifications, unreadCount, panelOpen, togglePanel, setPanelOpen, markAsRead, markAllAsRead, removeNotification, clearAll } =
    useNotificationStore();
  const box = useRef<HTMLDivElement>(null);
  useDismiss(panelOpen, [box], () => setPanelOpen(false));
  return (
    <div ref={box} className={styles.container}>
      <button
        className={styles.bell}
        aria-label={unreadCount ? `Notifications (${unreadCount} unread)` : "Notifications"}
        aria-expanded={panelOpen}
        data-tooltip="Notifications"
        data-tooltip-pos="bottom"
        onClick={togglePanel}
      >
        <Icon name="bell" size={14} />
        {unreadCount > 0 && (
          <span className={styles.count} data-testid="unread-count">
            {unreadCount > 99 ? "99+" : unreadCount}
          </span>
        )}
      </button>
      {panelOpen && (
        <div className={styles.panel} role="dialog" aria-label="Notifications" data-testid="notifications-panel">
          <div className={styles.header}>
            <span className={styles.title}>Notifications</span>
            <button className="btn btn-ghost" disabled={unreadCount === 0} onClick={markAllAsRead}>
              Mark all read
            </button>
            <button className="btn btn-ghost" disabled={notifications.length === 0} onClick={clearAll}>
              Clear all
            </button>
          </div>
          {notifications.length === 0 ? (
            <div className={styles.empty}>No notifications</div>
          ) : (
            <ul className={styles.list}>
              {notifications.map((n) => (
                <li
                  key={n.id}
                  className={`${styles.item} ${n.read ? "" : styles.unread} ${n.type === "error" ? styles.error : n.type === "success" ? styles.success : ""}`}
                  data-testid="notification"
                  data-read={n.read}
                  onClick={() => markAsRead(n.id)}
                >
                  <div className={styles.itemTop}>
                    <span className={styles.itemTitle}>{n.title ?? n.type}</span>
                    <span className={styles.time}>{timeText(n.timestamp)}</span>
                    <button
                      className={styles.remove}
                      aria-label="Remove notification"
                      onClick={(e) => {
                        e.stopPropagation();
                        removeNotification(n.id);
                      }}
                    >
                      ×
                    </button>
                  </div>
                  {n.message && (
                    <div className={styles.message} title={typeof n.detail === "string" ? n.detail : undefined}>
                      {n.message}
                    </div>
                  )}
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
    </div>
  );
}
