// The settings footer: the program's version and the update check.
import { useEffect, useState } from "react";
import { invokeCommand, openExternal } from "../../core/client";
import styles from "./UpdateFooter.module.css";

export const DOWNLOAD_PAGE = "https://sarovel.dev/download";

type Status = "idle" | "checking" | "available" | "current" | "failed";

export function UpdateFooter() {
  const [version, setVersion] = useState("");
  const [status, setStatus] = useState<Status>("idle");
  const [newer, setNewer] = useState<string | null>(null);
  const [external, setExternal] = useState(false);

  useEffect(() => {
    invokeCommand<string>("plugin:app|version")
      .then((v) => setVersion(typeof v === "string" ? v : ""))
      .catch(() => setVersion(""));
  }, []);

  const check = async () => {
    setStatus("checking");
    try {
      const update = await invokeCommand<{ version: string } | null>("check_for_app_update");
      if (!update) {
        setStatus("current");
        return;
      }
      setNewer(update.version);
      try {
        setExternal(!(await invokeCommand("plugin:updater|check")));
      } catch {
        setExternal(true);
      }
      setStatus("available");
    } catch (e) {
      console.error("update check failed", e);
      setStatus("failed");
    }
  };

  const click = () => {
    if (status === "available" && external) openExternal(DOWNLOAD_PAGE);
    else void check();
  };

  const label =
    status === "checking"
      ? "Checking for updates..."
      : status === "available"
        ? `↓ v${newer}${external ? " — Download" : ""}`
        : status === "current"
          ? "Up to date — check again"
          : status === "failed"
            ? "Update check failed — try again"
            : "Check for updates";

  return (
    <footer className={styles.footer}>
      <span className={styles.version} data-testid="app-version">
        {version ? `Sarovel v${version}` : ""}
      </span>
      <button className={`${styles.button} ${status === "available" ? styles.available : ""}`} disabled={status === "checking"} onClick={click} data-status={status}>
        {label}
      </button>
    </footer>
  );
}
