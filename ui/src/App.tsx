import { useEffect, useRef, useState } from "react";
import { errorNotice } from "./features/history/gitErrors";
import { useAppStore } from "./core/appStore";
import { invokeCommand, listen, openExternal } from "./core/client";
import { migrateFormerStorage } from "./core/migrateStorage";
import { useNotificationStore } from "./core/notifications";
import { applyTheme } from "./core/themes";
import { installTooltips } from "./core/tooltip";
import { useUiStore } from "./core/uiStore";
import { MainLayout } from "./views/layout/MainLayout";

const MESSAGE_MS = 5000;
const UPDATE_CHECK_DELAY_MS = 5000;
const NOTES_LIMIT = 120;
const DOWNLOAD_PAGE = "https://sarovel.dev/download";

export const shortenNotes = (notes: string) => (notes.length > NOTES_LIMIT ? notes.slice(0, NOTES_LIMIT) + "…" : notes);

interface UpdateRecord {
  version: string;
  notes?: string | null;
}

function useUpdateNotice() {
  const [updateAvailable, setAvailable] = useState(false);
  const [updateInfo, setInfo] = useState<{ version: string; body: string } | null>(null);
  const [downloading, setDownloading] = useState(false);
  const [checking, setChecking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [dismissed, setDismissed] = useState(false);
  const handle = useRef<unknown>(null);
  const external = useRef(false);

  const checkForUpdate = async (): Promise<boolean> => {
    setChecking(true);
    setError(null);
    try {
      const update = await invokeCommand<UpdateRecord | null>("check_for_app_update");
      if (!update) return false;
      setAvailable(true);
      setInfo({ version: update.version, body: update.notes ?? "" });
      try {
        handle.current = await invokeCommand("plugin:updater|check");
        if (!handle.current) external.current = true;
      } catch {
        external.current = true;
      }
      return true;
    } catch (e) {
      console.error("Update check failed:", e);
      setError(String(e));
      return false;
    } finally {
      setChecking(false);
    }
  };

  const installUpdate = async () => {
    if (external.current || !handle.current) {
      openExternal(DOWNLOAD_PAGE);
      return;
    }
    setDownloading(true);
    try {
      await invokeCommand("plugin:updater|download_and_install", { rid: handle.current });
    } catch (e) {
      setError(String(e));
      setDownloading(false);
    }
  };

  return { updateAvailable: updateAvailable && !dismissed, updateInfo, downloading, checking, error, installUpdate, checkForUpdate, dismiss: () => setDismissed(true) };
}

export function App() {
  const error = useAppStore((s) => s.error);
  const clearError = useAppStore((s) => s.clearError);
  const themeId = useUiStore((s) => s.themeId);
  const addNotification = useNotificationStore((s) => s.addNotification);
  const [message, setMessage] = useState<string | null>(null);
  const update = useUpdateNotice();
  const checkRef = useRef(update.checkForUpdate);
  checkRef.current = update.checkForUpdate;

  useEffect(() => {
    let cancelled = false;
    (async () => {
      try {
        migrateFormerStorage();
        const app = useAppStore.getState();
        await Promise.all([app.loadProfiles(), app.loadRepositories(), app.loadGitConfig()]);
        try {
          const result = await invokeCommand<{ migrated?: boolean }>("get_migration_result");
          if (!cancelled && result?.migrated) setMessage("Your data from the previous version was imported.");
        } catch {
          // nothing was imported, or the result is unknown: no message
        }
      } catch (e) {
        console.error("start-up failed", e);
      }
      invokeCommand("app_ready").catch(() => {});
    })();
    const updateTimer = setTimeout(() => void checkRef.current(), UPDATE_CHECK_DELAY_MS);
    return () => {
      cancelled = true;
      clearTimeout(updateTimer);
      useAppStore.getState().stopPolling();
    };
  }, []);

  useEffect(() => installTooltips(), []);

  useEffect(() => {
    const block = (e: MouseEvent) => e.preventDefault();
    document.addEventListener("contextmenu", block);
    return () => document.removeEventListener("contextmenu", block);
  }, []);

  useEffect(() => applyTheme(themeId), [themeId]);

  useEffect(() => {
    if (!error) return;
    // clear words where the program knows more than git's text; git's own stays as the tooltip
    addNotification({ type: "error", ...errorNotice("Error", error) });
    clearError();
  }, [error, addNotification, clearError]);

  useEffect(() => {
    let stop: (() => void) | null = null;
    let alive = true;
    listen<{ repo_id?: string; percent?: number }>("network-progress", ({ payload }) => {
      const s = useAppStore.getState();
      if (s.operationInProgress && payload?.repo_id && payload.repo_id === s.currentRepo?.id) s.setOperationProgress(payload.percent ?? null);
    })
      .then((u) => (alive ? (stop = u) : u()))
      .catch(() => {});
    return () => {
      alive = false;
      stop?.();
    };
  }, []);

  useEffect(() => {
    if (!message) return;
    const t = setTimeout(() => setMessage(null), MESSAGE_MS);
    return () => clearTimeout(t);
  }, [message]);

  const notice = {
    position: "fixed" as const,
    borderRadius: 8,
    fontSize: 13,
    zIndex: 9999,
    background: "var(--bg-secondary)",
    border: "1px solid var(--border-color)",
    color: "var(--text-primary)",
    boxShadow: "0 4px 12px rgba(0,0,0,0.3)",
  };

  return (
    <>
      <MainLayout />
      {message && (
        <div style={{ ...notice, bottom: 24, left: "50%", transform: "translateX(-50%)", padding: "10px 16px" }} role="status">
          {message}
        </div>
      )}
      {update.updateAvailable && update.updateInfo && (
        <div style={{ ...notice, bottom: 24, right: 24, maxWidth: 320, padding: 16, display: "flex", flexDirection: "column", gap: 8 }} role="alert">
          <div style={{ fontWeight: 600 }}>Update available: {update.updateInfo.version}</div>
          {update.updateInfo.body && <div style={{ fontSize: 12, lineHeight: 1.4, color: "var(--text-secondary)" }}>{shortenNotes(update.updateInfo.body)}</div>}
          {update.error && <div style={{ fontSize: 12, color: "var(--accent-red)" }}>{update.error}</div>}
          <div style={{ display: "flex", gap: 8, justifyContent: "flex-end" }}>
            <button className="btn btn-secondary" disabled={update.downloading} onClick={update.dismiss}>
              Later
            </button>
            <button className="btn btn-primary" disabled={update.downloading} onClick={() => void update.installUpdate()}>
              {update.downloading ? "Downloading..." : "Install update"}
            </button>
          </div>
        </div>
      )}
    </>
  );
}
