import { useEffect, useRef } from "react";
import { createPortal } from "react-dom";
import { useLayer } from "../../core/layers";
import { Icon } from "../shared/icons";
import { ALWAYS_VISIBLE_TOOLS, DEFAULT_HIDDEN_TOOLS, isDefaultHidden, writeHiddenTools } from "./tools";
import { AVAILABLE_TOOLS } from "./toolViews";
import styles from "./ToolRail.module.css";

interface Props {
  anchor: HTMLElement | null;
  hidden: Set<string>;
  onChange: (hidden: Set<string>) => void;
  onClose: () => void;
}

export function ToolVisibilityPopover({ anchor, hidden, onChange, onClose }: Props) {
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node;
      if (box.current?.contains(t) || anchor?.contains(t)) return;
      onClose();
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [anchor, onClose]);
  const layer = useLayer(true, onClose, "popover", box);

  // The room ends 8 px above the status bar (the page's footer) where there is one, so the
  // popover never covers it; in a short window it is as tall as the room and its list scrolls.
  const footer = document.querySelector("[data-status-bar]")?.getBoundingClientRect();
  const bottom = footer && footer.height > 0 ? footer.top : window.innerHeight;
  const height = Math.max(120, Math.min(480, AVAILABLE_TOOLS.length * 32 + 50, bottom - 16));
  const rect = anchor?.getBoundingClientRect();
  const left = rect ? rect.right + 8 : 56;
  const centre = rect ? rect.top + rect.height / 2 : window.innerHeight / 2;
  const top = Math.max(8, Math.min(centre - height / 2, bottom - height - 8));

  const change = (next: Set<string>) => {
    writeHiddenTools(next);
    onChange(next);
  };
  const toggle = (id: string) => {
    const next = new Set(hidden);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    change(next);
  };

  return createPortal(
    <div ref={layer} className={styles.popover} style={{ left, top, height }} role="dialog" aria-label="Visible tools">
      <div className={styles.popoverHeader}>
        <span>Visible tools</span>
        {!isDefaultHidden(hidden) && (
          <button className={styles.resetBtn} onClick={() => change(new Set(DEFAULT_HIDDEN_TOOLS))}>
            Reset
          </button>
        )}
      </div>
      <div className={styles.popoverList}>
        {AVAILABLE_TOOLS.map((t) => {
          const fixed = ALWAYS_VISIBLE_TOOLS.has(t.id);
          return (
            <label key={t.id} className={`${styles.popoverRow} ${fixed ? styles.popoverRowFixed : ""}`}>
              <Icon name={t.icon} size={14} />
              <span className={styles.popoverLabel}>{t.label}</span>
              <input type="checkbox" checked={!hidden.has(t.id)} disabled={fixed} onChange={() => toggle(t.id)} />
            </label>
          );
        })}
      </div>
    </div>,
    document.body,
  );
}
