// A shell in the current repository's folder. One session id serves every terminal of the page:
// starting it again (another repository, "Restart") ends the older shell in the back end.
// Output is gathered and written once per frame, so a flood of lines never blocks the page.
import { FitAddon } from "@xterm/addon-fit";
import { WebLinksAddon } from "@xterm/addon-web-links";
import { Terminal } from "@xterm/xterm";
import "@xterm/xterm/css/xterm.css";
import { useCallback, useEffect, useRef, useState } from "react";
import { useAppStore } from "../../core/appStore";
import { commandErrorMessage, invokeCommand, listen, openExternal } from "../../core/client";
import styles from "./BottomPanel.module.css";
import { orderedInput } from "./orderedInput";

export const TERMINAL_SESSION_ID = "sarovel-main-terminal";

export function TerminalPanel({ shown = true }: { shown?: boolean }) {
  const repo = useAppStore((s) => s.currentRepo);
  const container = useRef<HTMLDivElement>(null);
  const term = useRef<Terminal | null>(null);
  const fit = useRef<FitAddon | null>(null);
  const startedFor = useRef<string | null>(null);
  const [connected, setConnected] = useState(false);

  useEffect(() => {
    if (!container.current) return;
    const t = new Terminal({
      fontSize: 13,
      fontFamily: "'DejaVu Sans Mono', 'Liberation Mono', monospace",
      cursorBlink: true,
      allowProposedApi: true,
      theme: {
        background: "#1a1a2e",
        foreground: "#e0def4",
        cursor: "#e0def4",
        yellow: "#f6c177",
        brightYellow: "#f6c177",
        brightBlack: "#6e6a86",
        brightMagenta: "#c4a7e7",
      },
    });
    const f = new FitAddon();
    t.loadAddon(f);
    // links leave through the system's opener, never inside the page
    t.loadAddon(new WebLinksAddon((_e, uri) => openExternal(uri)));
    t.open(container.current);
    try {
      f.fit();
    } catch {
      // not laid out yet; the resize observer fits it
    }
    term.current = t;
    fit.current = f;
    (window as unknown as { __sarovelTerminal?: Terminal }).__sarovelTerminal = t;
    const input = t.onData(orderedInput((data) => invokeCommand("write_terminal", { sessionId: TERMINAL_SESSION_ID, data })));

    let pending = "";
    let frame = 0;
    const flush = () => {
      frame = 0;
      const chunk = pending;
      pending = "";
      t.write(chunk);
    };
    let gone = false;
    let unlisten: (() => void) | null = null;
    void listen<string>(`terminal-data-${TERMINAL_SESSION_ID}`, ({ payload }) => {
      if (typeof payload !== "string") return;
      pending += payload;
      if (!frame) frame = requestAnimationFrame(flush);
    }).then((u) => (gone ? u() : (unlisten = u)));

    const observer = new ResizeObserver(() => {
      try {
        f.fit();
      } catch {
        return;
      }
      invokeCommand("resize_terminal", { sessionId: TERMINAL_SESSION_ID, cols: t.cols, rows: t.rows }).catch(() => {});
    });
    observer.observe(container.current);

    return () => {
      gone = true;
      unlisten?.();
      if (frame) cancelAnimationFrame(frame);
      observer.disconnect();
      input.dispose();
      invokeCommand("kill_terminal", { sessionId: TERMINAL_SESSION_ID }).catch(() => {});
      t.dispose();
      term.current = null;
      fit.current = null;
      startedFor.current = null;
    };
  }, []);

  const start = useCallback(async (repoId: string) => {
    const t = term.current;
    if (!t) return;
    t.clear();
    t.reset();
    try {
      fit.current?.fit();
    } catch {
      // keeps the emulator's current size
    }
    startedFor.current = repoId;
    try {
      await invokeCommand("spawn_terminal", { sessionId: TERMINAL_SESSION_ID, repoId, cols: t.cols, rows: t.rows });
      if (startedFor.current === repoId) setConnected(true);
    } catch (e) {
      if (startedFor.current !== repoId) return;
      t.write(`\r\n\x1b[31mFailed to start terminal: ${commandErrorMessage(e)}\x1b[0m\r\n`);
      setConnected(false);
    }
  }, []);

  useEffect(() => {
    if (repo && startedFor.current !== repo.id) void start(repo.id);
  }, [repo, start]);

  // opening the terminal is to type in it: it takes the keyboard each time it is shown
  useEffect(() => {
    if (shown) term.current?.focus();
  }, [shown]);

  return (
    <div className={styles.terminal}>
      <div className={styles.consoleBar}>
        {repo ? (
          <span className={styles.termRepo} data-tooltip={repo.path}>
            {repo.name}
          </span>
        ) : null}
        <span className={connected ? styles.ok : styles.muted}>{connected ? "●" : "○"}</span>
        <span style={{ flex: 1 }} />
        <button className={styles.smallBtn} disabled={!repo} onClick={() => repo && void start(repo.id)}>
          Restart terminal
        </button>
      </div>
      {!repo && !connected && <div className={styles.empty}>Open a repository to start a terminal in its folder.</div>}
      <div ref={container} className={styles.xterm} data-testid="terminal" />
    </div>
  );
}
