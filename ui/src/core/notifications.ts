import { create } from "zustand";
import { errorNotice } from "../features/history/gitErrors";

export const MAX_NOTIFICATIONS = 50;

export interface NotificationInput {
  type: string;
  title?: string;
  message?: string;
  autoHide?: boolean;
  [extra: string]: unknown;
}

export interface AppNotification extends NotificationInput {
  id: string;
  timestamp: number;
  read: boolean;
  autoHide: boolean;
}

interface NotificationState {
  notifications: AppNotification[];
  unreadCount: number;
  panelOpen: boolean;
  addNotification(input: NotificationInput): AppNotification;
  markAsRead(id: string): void;
  markAllAsRead(): void;
  removeNotification(id: string): void;
  clearAll(): void;
  togglePanel(): void;
  setPanelOpen(open: boolean): void;
}

// Never reset within a run, so ids stay unique after the list is cleared.
let counter = 0;

const unread = (list: AppNotification[]) => list.filter((n) => !n.read).length;

export const useNotificationStore = create<NotificationState>()((set, get) => ({
  notifications: [],
  unreadCount: 0,
  panelOpen: false,
  addNotification(input) {
    counter += 1;
    const now = Date.now();
    const entry: AppNotification = {
      ...input,
      id: `notification-${counter}-${now}`,
      timestamp: now,
      read: false,
      autoHide: input.autoHide ?? true,
    };
    const notifications = [entry, ...get().notifications].slice(0, MAX_NOTIFICATIONS);
    set({ notifications, unreadCount: unread(notifications) });
    return entry;
  },
  markAsRead(id) {
    const notifications = get().notifications.map((n) => (n.id === id ? { ...n, read: true } : n));
    set({ notifications, unreadCount: unread(notifications) });
  },
  markAllAsRead() {
    set({ notifications: get().notifications.map((n) => ({ ...n, read: true })), unreadCount: 0 });
  },
  removeNotification(id) {
    const notifications = get().notifications.filter((n) => n.id !== id);
    set({ notifications, unreadCount: unread(notifications) });
  },
  clearAll() {
    set({ notifications: [], unreadCount: 0 });
  },
  togglePanel() {
    set({ panelOpen: !get().panelOpen });
  },
  setPanelOpen(open) {
    set({ panelOpen: open });
  },
}));

// The toasts of one part of the page, all under its title; a failure the program knows more
// about is said in its clear words, with the back-end's text as the tooltip.
export function notifier(title: string) {
  return (type: "success" | "error", message: string) =>
    useNotificationStore.getState().addNotification(type === "error" ? { type, ...errorNotice(title, message) } : { type, title, message });
}
