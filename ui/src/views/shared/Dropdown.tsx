import { useEffect, useRef, useState } from "react";
import { useLayer } from "../../core/layers";
import styles from "./Dropdown.module.css";
import { filterEntries, findLabel, isGroup, type DropdownEntry, type DropdownOption } from "./dropdownOptions";

export interface DropdownProps {
  options: DropdownEntry[];
  value: string;
  onChange: (value: string) => void;
  className?: string;
  fullWidth?: boolean;
  disabled?: boolean;
  placeholder?: string;
  filterable?: boolean;
}

export function Dropdown({ options, value, onChange, className, fullWidth, disabled, placeholder, filterable }: DropdownProps) {
  const [open, setOpen] = useState(false);
  const [filter, setFilter] = useState("");
  const root = useRef<HTMLDivElement>(null);
  const filterBox = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: MouseEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("mousedown", onDown);
    return () => document.removeEventListener("mousedown", onDown);
  }, [open]);
  useLayer(open, () => setOpen(false), "menu");

  const toggle = () => {
    if (disabled) return;
    if (!open && filterable) {
      setFilter("");
      setTimeout(() => filterBox.current?.focus(), 0);
    }
    setOpen(!open);
  };
  const choose = (o: DropdownOption) => {
    onChange(o.value);
    setOpen(false);
  };
  const shown = filterable ? filterEntries(options, filter) : options;
  const item = (o: DropdownOption) => (
    <button
      key={o.value}
      type="button"
      className={`${styles.option} ${o.value === value ? styles.selected : ""}`}
      onClick={() => choose(o)}
      role="option"
      aria-selected={o.value === value}
    >
      {o.label}
    </button>
  );

  return (
    <div
      ref={root}
      className={`${styles.dropdown} ${fullWidth ? styles.fullWidth : ""} ${disabled ? styles.disabled : ""} ${className ?? ""}`}
    >
      <button type="button" className={styles.trigger} onClick={toggle} disabled={disabled} aria-expanded={open}>
        <span className={styles.value}>{findLabel(options, value) ?? placeholder ?? value}</span>
        <svg className={`${styles.chevron} ${open ? styles.chevronOpen : ""}`} width="10" height="10" viewBox="0 0 10 10">
          <path d="M2 3.5 5 6.5 8 3.5" fill="none" stroke="currentColor" strokeWidth="1.5" />
        </svg>
      </button>
      {open && (
        <div className={styles.list} role="listbox">
          {filterable && (
            <input
              ref={filterBox}
              className={styles.filter}
              value={filter}
              placeholder="Filter..."
              onChange={(e) => setFilter(e.target.value)}
              onMouseDown={(e) => e.stopPropagation()}
            />
          )}
          {shown.map((e, i) =>
            isGroup(e) ? (
              <div key={`g-${e.label}-${i}`}>
                {i > 0 && <div className={styles.divider} />}
                <div className={styles.groupLabel}>{e.label}</div>
                {e.options.map(item)}
              </div>
            ) : (
              item(e)
            ),
          )}
        </div>
      )}
    </div>
  );
}
