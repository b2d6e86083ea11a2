// The resizable panel under the main area: the command console and the terminal.
import { useEffect, useRef, useState } from "react";
import { useUiStore } from "../../core/uiStore";
import { CommandConsole } from "./CommandConsole";
import { clampHeight } from "./explain";
import { TerminalPanel } from "./TerminalPanel";
import styles from "./BottomPanel.module.css";

const TABS = [
  { id: "console", label: "Console" },
  { id: "terminal", label: "Terminal" },
] as const;

export function BottomPanel() {
  const open = useUiStore((s) => s.bottomPanelOpen);
  const tab = useUiStore((s) => s.bottomPanelTab);
  const [height, setHeight] = useState(200);
  const drag = useRef<{ y: number; h: number } | null>(null);
  const [dragging, setDragging] = useState(false);
  // the shell lives on while its tab or the panel is hidden; it ends with the page
  const [terminalStarted, setTerminalStarted] = useState(false);
  useEffect(() => {
    if (open && tab === "terminal") setTerminalStarted(true);
  }, [open, tab]);

  useEffect(() => {
    if (!dragging) return;
    const move = (e: MouseEvent) => {
      if (drag.current) setHeight(clampHeight(drag.current.h + (drag.current.y - e.clientY)));
    };
    const up = () => {
      drag.current = null;
      setDragging(false);
    };
    document.body.style.cursor = "ns-resize";
    document.body.style.userSelect = "none";
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
    return () => {
      document.body.style.cursor = "";
      document.body.style.userSelect = "";
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
    };
  }, [dragging]);

  const choose = (id: string) => {
    const ui = useUiStore.getState();
    if (open && tab === id) ui.setBottomPanelOpen(false);
    else ui.setBottomPanelTab(id);
  };

  return (
    <section className={styles.panel} aria-label="Bottom panel" data-open={open}>
      {open && (
        <div
          className={styles.resizer}
          data-testid="bottom-resizer"
          onMouseDown={(e) => {
            e.preventDefault();
            drag.current = { y: e.clientY, h: height };
            setDragging(true);
          }}
        />
      )}
      <div className={styles.tabBar} role="tablist">
        {TABS.map((t) => (
          <button
            key={t.id}
            role="tab"
            aria-selected={open && tab === t.id}
            className={`${styles.tab} ${open && tab === t.id ? styles.tabActive : ""}`}
            onClick={() => choose(t.id)}
          >
            {t.label}
          </button>
        ))}
        <span style={{ flex: 1 }} />
        <button
          className={styles.collapse}
          aria-label={open ? "Collapse bottom panel" : "Expand bottom panel"}
          onClick={() => useUiStore.getState().toggleBottomPanel()}
        >
          <span className={open ? styles.chevronOpen : styles.chevron}>⌃</span>
        </button>
      </div>
      <div className={styles.body} style={{ height, display: open ? undefined : "none" }} data-testid="bottom-body">
        {open && tab === "console" && <CommandConsole />}
        {terminalStarted && (
          <div className={styles.terminalHost} style={{ display: tab === "terminal" ? undefined : "none" }}>
            <TerminalPanel shown={open && tab === "terminal"} />
          </div>
        )}
      </div>
    </section>
  );
}
