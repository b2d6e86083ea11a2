import { useEffect, useState } from "react";
import { invokeCommand, listen } from "../../core/client";
import styles from "./Header.module.css";

// Drawn only where the shell has a window to control: a browser on the loopback server answers
// the first window query with a refusal, and then the buttons stay away.
export function WindowControls() {
  const [available, setAvailable] = useState(false);
  const [maximized, setMaximized] = useState(false);

  useEffect(() => {
    let alive = true;
    let stop: (() => void) | null = null;
    const read = () =>
      invokeCommand<boolean>("plugin:window|is_maximized")
        .then((m) => {
          if (!alive) return;
          setAvailable(true);
          setMaximized(!!m);
        })
        .catch(() => alive && setAvailable(false));
    void read();
    listen("tauri://resize", () => void read())
      .then((u) => (alive ? (stop = u) : u()))
      .catch(() => {});
    return () => {
      alive = false;
      stop?.();
    };
  }, []);

  if (!available) return null;
  const call = (command: string) => invokeCommand(`plugin:window|${command}`).catch((e) => console.error(command, e));
  return (
    <div className={styles.windowControls} data-no-drag>
      <button className={styles.controlButton} aria-label="Minimize" data-tooltip="Minimize" data-tooltip-pos="bottom" onClick={() => call("minimize")}>
        <svg width="10" height="10" viewBox="0 0 10 10">
          <path d="M0 5.5h10" stroke="currentColor" strokeWidth="1" />
        </svg>
      </button>
      <button
        className={styles.controlButton}
        aria-label={maximized ? "Restore" : "Maximize"}
        data-tooltip={maximized ? "Restore" : "Maximize"}
        data-tooltip-pos="bottom"
        onClick={() => call("toggle_maximize").then(() => invokeCommand<boolean>("plugin:window|is_maximized").then((m) => setMaximized(!!m)).catch(() => {}))}
      >
        {maximized ? (
          <svg width="10" height="10" viewBox="0 0 10 10" fill="none" stroke="currentColor" strokeWidth="1">
            <path d="M2.5 2.5V.5h7v7h-2M.5 2.5h7v7h-7z" />
          </svg>
        ) : (
          <svg width="10" height="10" viewBox="0 0 10 10" fill="none" stroke="currentColor" strokeWidth="1">
            <path d="M.5.5h9v9h-9z" />
          </svg>
        )}
      </button>
      <button className={`${styles.controlButton} ${styles.closeButton}`} aria-label="Close" data-tooltip="Close" data-tooltip-pos="bottom" onClick={() => call("close")}>
        <svg width="10" height="10" viewBox="0 0 10 10">
          <path d="M0 0l10 10M10 0 0 10" stroke="currentColor" strokeWidth="1" />
        </svg>
      </button>
    </div>
  );
}
