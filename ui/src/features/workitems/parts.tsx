// Small pieces shared by the work-item views: badges, the pin star and the select control.
import type { ReactNode } from "react";
import styles from "./WorkItems.module.css";

const TYPE_COLOURS: Record<string, string> = {
  Bug: "var(--accent-red)",
  Task: "var(--accent-orange)",
  "User Story": "var(--accent-blue)",
  "Product Backlog Item": "var(--accent-blue)",
  Feature: "var(--accent-purple)",
  Epic: "var(--accent-orange)",
  Issue: "var(--accent-cyan)",
};
const STATE_COLOURS: Record<string, string> = {
  New: "var(--text-secondary)",
  "To Do": "var(--text-secondary)",
  Active: "var(--accent-blue)",
  Doing: "var(--accent-blue)",
  Committed: "var(--accent-blue)",
  Resolved: "var(--accent-green)",
  Done: "var(--accent-green)",
  Closed: "var(--text-muted)",
  Removed: "var(--text-muted)",
};

export function TypeBadge({ type }: { type: string }) {
  return (
    <span className={styles.badge} data-type={type} style={{ color: TYPE_COLOURS[type] ?? "var(--text-secondary)" }}>
      {type}
    </span>
  );
}

export function StateBadge({ state }: { state: string }) {
  return (
    <span className={styles.badge} data-state-badge={state} style={{ color: STATE_COLOURS[state] ?? "var(--text-primary)" }}>
      {state}
    </span>
  );
}

export function PinStar({ pinned, onToggle }: { pinned: boolean; onToggle: () => void }) {
  return (
    <button
      className={pinned ? styles.starOn : styles.star}
      aria-label={pinned ? "Unpin" : "Pin"}
      aria-pressed={pinned}
      data-tooltip={pinned ? "Unpin" : "Pin"}
      onClick={(e) => {
        e.stopPropagation();
        onToggle();
      }}
    >
      {pinned ? "★" : "☆"}
    </button>
  );
}

export interface SelectOption {
  value: string;
  label: string;
  detail?: string;
}

// A labelled select; clicks inside it never reach the card or row around it.
export function Select({
  label,
  value,
  options,
  onChange,
  disabled,
  children,
}: {
  label: string;
  value: string;
  options: readonly SelectOption[];
  onChange: (value: string) => void;
  disabled?: boolean;
  children?: ReactNode;
}) {
  return (
    <select
      className={styles.input}
      aria-label={label}
      value={value}
      disabled={disabled}
      onClick={(e) => e.stopPropagation()}
      onChange={(e) => onChange(e.target.value)}
    >
      {children}
      {options.map((o) => (
        <option key={o.value} value={o.value} title={o.detail}>
          {o.detail ? `${o.label} — ${o.detail}` : o.label}
        </option>
      ))}
    </select>
  );
}
