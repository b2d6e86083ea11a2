import { useEffect, useRef, useState } from "react";
import {
  CLOSE_KEY,
  deleteAllOverrides,
  deleteOverride,
  effectiveBinding,
  findConflict,
  formatBinding,
  groupByCategory,
  readOverrides,
  saveOverride,
  type ShortcutDefinition,
} from "../../core/shortcuts";
import styles from "./Settings.module.css";

const MODIFIERS = new Set(["Control", "Shift", "Alt", "Meta", "AltGraph", "OS"]);

export function ShortcutsSettings({ definitions, onChanged }: { definitions: ShortcutDefinition[]; onChanged: () => void }) {
  const [overrides, setOverrides] = useState(readOverrides);
  const [recording, setRecording] = useState<string | null>(null);
  const [conflict, setConflict] = useState<string | null>(null);
  const conflictTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const refresh = () => {
    setOverrides(readOverrides());
    onChanged();
  };

  useEffect(() => {
    if (!recording) return;
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      e.stopImmediatePropagation();
      if (e.key === CLOSE_KEY) return setRecording(null);
      if (MODIFIERS.has(e.key)) return;
      const candidate = { key: e.key, ctrl: e.ctrlKey || e.metaKey, shift: e.shiftKey, alt: e.altKey };
      const other = findConflict(definitions, recording, candidate);
      if (other) {
        const def = definitions.find((d) => d.id === other);
        setConflict(`Already used by "${def?.description || other}"`);
        if (conflictTimer.current) clearTimeout(conflictTimer.current);
        conflictTimer.current = setTimeout(() => setConflict(null), 2000);
        return;
      }
      saveOverride(recording, candidate);
      setRecording(null);
      refresh();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [recording, definitions]);

  useEffect(() => () => void (conflictTimer.current && clearTimeout(conflictTimer.current)), []);

  if (definitions.length === 0) return <div style={{ fontSize: 12, textAlign: "center" }}>No shortcuts available</div>;

  return (
    <div className={styles.page}>
      {conflict && <div className={styles.conflict}>{conflict}</div>}
      {[...groupByCategory(definitions)].map(([category, defs]) => (
        <div key={category} className={styles.shortcutCategory}>
          <h4 className={styles.categoryTitle}>{category}</h4>
          {defs.map((d) => {
            const binding = effectiveBinding(d, overrides);
            const overridden = Object.prototype.hasOwnProperty.call(overrides, d.id);
            return (
              <div key={d.id} className={styles.shortcutItem} data-shortcut={d.id}>
                <span className={styles.shortcutDesc}>
                  {d.description}
                  {overridden && <span className={styles.marker}> (custom)</span>}
                </span>
                <span className={styles.shortcutKeys}>
                  {recording === d.id ? (
                    <span className={styles.shortcutRecordLabel}>Press a key…</span>
                  ) : binding ? (
                    formatBinding(binding).map((k, i) => (
                      <span key={i}>
                        {i > 0 && <span className={styles.shortcutSep}>+</span>}
                        <kbd className={styles.shortcutKey}>{k}</kbd>
                      </span>
                    ))
                  ) : (
                    <span className={styles.notSet}>Not set</span>
                  )}
                </span>
                <button className="btn btn-ghost" onClick={() => setRecording(recording === d.id ? null : d.id)}>
                  {recording === d.id ? "Cancel" : "Record"}
                </button>
                <button
                  className="btn btn-ghost"
                  onClick={() => {
                    saveOverride(d.id, null);
                    refresh();
                  }}
                >
                  Remove shortcut
                </button>
                <button
                  className="btn btn-ghost"
                  onClick={() => {
                    deleteOverride(d.id);
                    refresh();
                  }}
                >
                  Reset to default
                </button>
              </div>
            );
          })}
        </div>
      ))}
      <button
        className="btn btn-secondary"
        onClick={() => {
          deleteAllOverrides();
          refresh();
        }}
      >
        Reset all shortcuts
      </button>
    </div>
  );
}
