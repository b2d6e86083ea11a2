// The log of the git commands the back end ran, live: an event's entry replaces the listed one
// of the same id, so a running command turns into its result in place.
import { useEffect, useRef, useState } from "react";
import { useAppStore } from "../../core/appStore";
import { invokeCommand, listen } from "../../core/client";
import { Icon } from "../../views/shared/icons";
import { Spinner } from "../../views/shared/Spinner";
import { explainGitCommand, formatDuration, formatTime, mergeEntry, type CommandLogEntry } from "./explain";
import styles from "./BottomPanel.module.css";

export function CommandConsole() {
  const learning = useAppStore((s) => s.gitConfig?.learning_mode_enabled ?? false);
  const [entries, setEntries] = useState<CommandLogEntry[]>([]);
  const list = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let gone = false;
    let unlisten: (() => void) | null = null;
    void listen<CommandLogEntry>("command-log", ({ payload }) => {
      if (payload) setEntries((list) => mergeEntry(list, payload));
    }).then((u) => (gone ? u() : (unlisten = u)));
    invokeCommand<CommandLogEntry[]>("get_command_log")
      .then((initial) => {
        if (gone || !Array.isArray(initial)) return;
        // events that arrived before the read are newer than its copy of the same entry
        setEntries((live) => live.reduce(mergeEntry, initial));
      })
      .catch((e) => console.error("get_command_log failed", e));
    return () => {
      gone = true;
      unlisten?.();
    };
  }, []);

  useEffect(() => {
    const el = list.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [entries]);

  const clear = async () => {
    try {
      await invokeCommand("clear_command_log");
    } catch (e) {
      console.error("clear_command_log failed", e);
    }
    setEntries([]);
  };

  return (
    <div className={styles.console}>
      <div className={styles.consoleBar}>
        <span className={styles.muted}>{entries.length} command{entries.length === 1 ? "" : "s"}</span>
        <span style={{ flex: 1 }} />
        <button className={styles.smallBtn} onClick={() => void clear()}>
          Clear
        </button>
      </div>
      <div ref={list} className={styles.entries} data-testid="console-entries">
        {entries.length === 0 ? (
          <div className={styles.empty}>No git commands have run yet.</div>
        ) : (
          entries.map((e) => {
            const explanation = learning ? explainGitCommand(e.command, e.args) : null;
            return (
              <div key={e.id} className={`${styles.entry} ${e.status === "error" ? styles.entryError : ""}`} data-status={e.status} data-entry={e.id}>
                <div className={styles.entryLine}>
                  <span className={styles.statusIcon} aria-label={e.status}>
                    {e.status === "running" ? <Spinner size={10} /> : e.status === "success" ? <span className={styles.ok}>✓</span> : <span className={styles.bad}>✗</span>}
                  </span>
                  <span className={styles.time}>{formatTime(e.timestamp)}</span>
                  {e.duration_ms !== null && e.duration_ms !== undefined && <span className={styles.duration}>{formatDuration(e.duration_ms)}</span>}
                  <code className={styles.commandLine}>
                    <span className={styles.prompt}>$</span> {e.command} {e.args.join(" ")}
                  </code>
                </div>
                {e.status === "error" && e.error && <pre className={styles.errorBox}>{e.error}</pre>}
                {explanation && (
                  <div className={styles.explanation} data-testid="explanation">
                    <Icon name="info" size={11} /> {explanation}
                  </div>
                )}
              </div>
            );
          })
        )}
      </div>
    </div>
  );
}
