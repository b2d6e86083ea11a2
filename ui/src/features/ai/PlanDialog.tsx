// The frame of the assistant's plan dialogs (grouping changes into commits, squashing a branch):
// the modal, which Escape or a click beside it closes unless the plan is being carried out, its
// title, body and footer, and the footer's buttons once the assistant or the plan failed.
import type { ReactNode } from "react";
import { useLayer } from "../../core/layers";
import styles from "./Ai.module.css";

export const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export function PlanDialog(p: { label: string; title: ReactNode; busy: boolean; onClose(): void; footer: ReactNode; children: ReactNode }) {
  const layer = useLayer(true, () => {
    if (!p.busy) p.onClose();
  });
  return (
    <div className="modal-overlay" onClick={() => !p.busy && p.onClose()}>
      <div ref={layer} aria-modal="true" className={`modal ${styles.dialog}`} role="dialog" aria-label={p.label} onClick={(e) => e.stopPropagation()}>
        <div className="modal-header">
          <h3 className="modal-title">{p.title}</h3>
        </div>
        <div className={`modal-body ${styles.body}`}>{p.children}</div>
        <div className="modal-footer">{p.footer}</div>
      </div>
    </div>
  );
}

export function RetryButtons(p: { onClose(): void; onRetry(): void }) {
  return (
    <>
      <button type="button" className="btn btn-secondary" onClick={p.onClose}>
        Close
      </button>
      <button type="button" className="btn btn-primary" onClick={p.onRetry}>
        Try again
      </button>
    </>
  );
}

type Named = { "aria-label": string } | { title: string };

// One group of a plan: its header (a click folds it), and unless folded its fields and its items
// (files or commits), each with the buttons that move it to the group above or the one below.
export function PlanGroup(p: {
  testId: string;
  collapsed: boolean;
  onToggle(): void;
  header: ReactNode;
  fields: ReactNode;
  items: readonly string[];
  item(entry: string): { text: string; title?: string; up: Named; down: Named };
  first: boolean;
  last: boolean;
  onMove(entry: string, by: -1 | 1): void;
}) {
  return (
    <div className={styles.group} data-testid={p.testId}>
      <div className={styles.groupHeader} onClick={p.onToggle}>
        <span>{p.collapsed ? "▸" : "▾"}</span>
        {p.header}
      </div>
      {!p.collapsed && (
        <div className={styles.groupBody}>
          {p.fields}
          <ul className={styles.files}>
            {p.items.map((entry) => {
              const it = p.item(entry);
              return (
                <li key={entry} className={styles.file}>
                  <span className={styles.filePath} title={it.title}>
                    {it.text}
                  </span>
                  <button type="button" className={styles.iconBtn} {...it.up} disabled={p.first} onClick={() => p.onMove(entry, -1)}>
                    ↑
                  </button>
                  <button type="button" className={styles.iconBtn} {...it.down} disabled={p.last} onClick={() => p.onMove(entry, 1)}>
                    ↓
                  </button>
                </li>
              );
            })}
          </ul>
        </div>
      )}
    </div>
  );
}
