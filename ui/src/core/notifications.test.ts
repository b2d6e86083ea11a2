import { beforeEach, describe, expect, it } from "vitest";
import { MAX_NOTIFICATIONS, useNotificationStore } from "./notifications";

const store = () => useNotificationStore.getState();

beforeEach(() => store().clearAll());

describe("NotificationStore", () => {
  it("keeps the newest 50, newest first, and counts only the kept unread ones", () => {
    for (let i = 1; i <= 51; i++) store().addNotification({ type: "error", message: `n${i}` });
    const list = store().notifications;
    expect(list).toHaveLength(MAX_NOTIFICATIONS);
    expect(list[0].message).toBe("n51");
    expect(list[list.length - 1].message).toBe("n2");
    expect(store().unreadCount).toBe(50);
  });
  it("ids never repeat after clearing, and autoHide defaults to true", () => {
    const a = store().addNotification({ type: "success" });
    store().clearAll();
    const b = store().addNotification({ type: "success", autoHide: false });
    expect(a.id).not.toBe(b.id);
    expect(a.autoHide).toBe(true);
    expect(b.autoHide).toBe(false);
    expect(b.read).toBe(false);
  });
  it("markAsRead with an unknown id changes no entry but recounts", () => {
    const a = store().addNotification({ type: "error" });
    store().addNotification({ type: "error" });
    store().markAsRead(a.id);
    expect(store().unreadCount).toBe(1);
    store().markAsRead("missing");
    expect(store().unreadCount).toBe(1);
    store().markAllAsRead();
    expect(store().unreadCount).toBe(0);
  });
  it("removing an unread entry lowers the count", () => {
    const a = store().addNotification({ type: "error" });
    store().removeNotification(a.id);
    expect(store().notifications).toHaveLength(0);
    expect(store().unreadCount).toBe(0);
  });
});
