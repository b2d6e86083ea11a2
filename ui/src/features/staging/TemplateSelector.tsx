// The template button beside the commit summary and its popover.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { useLayer } from "../../core/layers";
import { templateApi as defaultApi, type TemplateApi } from "./templateApi";
import { groupCommitTemplates } from "./templates";
import type { CommitTemplate } from "./types";
import styles from "./CommitForm.module.css";

export interface TemplateSelectorProps {
  onSelect: (text: string) => void;
  // opens the template manager; closing it should call the returned reload
  onManage?: () => void;
  api?: TemplateApi;
}

export const POPOVER_WIDTH = 280;

// Bottom edge 6 px above the button, left-aligned with it (moved left only as far as needed to
// stay inside the window); at most 360 px high and never past the top of the window.
export function popoverPlacement(
  rect: { top: number; left: number },
  viewport: { width: number; height: number },
): { bottom: number; left: number; maxHeight: number } {
  return {
    bottom: viewport.height - rect.top + 6,
    left: Math.max(0, Math.min(rect.left, viewport.width - POPOVER_WIDTH - 8)),
    maxHeight: Math.max(0, Math.min(360, rect.top - 20)),
  };
}

export function TemplateSelector({ onSelect, onManage, api = defaultApi }: TemplateSelectorProps) {
  const [open, setOpen] = useState(false);
  const [templates, setTemplates] = useState<CommitTemplate[]>([]);
  const [place, setPlace] = useState<{ bottom: number; left: number; maxHeight: number } | null>(null);
  const button = useRef<HTMLButtonElement>(null);
  const pop = useRef<HTMLDivElement>(null);

  const reload = useCallback(() => {
    api
      .getCommitTemplates()
      .then((t) => setTemplates(Array.isArray(t) ? t : []))
      .catch((e) => console.error("Failed to load commit templates:", e));
  }, [api]);

  useEffect(() => {
    if (open) reload();
  }, [open, reload]);

  useLayoutEffect(() => {
    if (open && button.current) setPlace(
        popoverPlacement(button.current.getBoundingClientRect(), { width: window.innerWidth, height: window.innerHeight }),
      );
  }, [open]);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      const t = e.target as Node;
      if (pop.current?.contains(t) || button.current?.contains(t)) return;
      setOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [open]);

  const layer = useLayer(open, () => setOpen(false), "popover", pop);
  const groups = groupCommitTemplates(templates);
  return (
    <>
      <button
        ref={button}
        type="button"
        className={styles.templateButton}
        title="Commit templates"
        aria-label="Commit templates"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <svg width="14" height="14" viewBox="0 0 16 16" fill="none" stroke="currentColor" strokeWidth="1.4">
          <path d="M4 1.5h5.5L13 5v9.5H4zM9.5 1.5V5H13M6 8h5M6 10.5h5M6 13h3" />
        </svg>
      </button>
      {open &&
        place &&
        createPortal(
          <div ref={layer} className={styles.popover} style={place} role="dialog" aria-label="Templates">
            <div className={styles.popHeader}>
              <span>Templates</span>
              {onManage && (
                <button
                  type="button"
                  onClick={() => {
                    setOpen(false);
                    onManage();
                  }}
                >
                  Manage
                </button>
              )}
            </div>
            {groups.length === 0 && <div className={styles.emptyNote}>No templates</div>}
            {groups.map((g) => (
              <div key={g.category}>
                <div className={styles.group}>{g.title}</div>
                {g.templates.map((t) => (
                  <button
                    key={t.id}
                    type="button"
                    className={styles.item}
                    onClick={() => {
                      onSelect(t.template);
                      setOpen(false);
                    }}
                  >
                    {t.name}
                    <span className={styles.itemText}>{t.template}</span>
                  </button>
                ))}
              </div>
            ))}
          </div>,
          document.body,
        )}
    </>
  );
}
