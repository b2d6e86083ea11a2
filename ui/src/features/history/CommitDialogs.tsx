// Small modal dialogs of the history view: the head commit's new message and a one-line name
// prompt (a branch made from a commit).
import { useEffect, useRef, useState } from "react";
import { useLayer } from "../../core/layers";
import styles from "./Dialogs.module.css";
import { AlertLine } from "../../views/shared/AlertLine";

export interface EditCommitMessageDialogProps {
  shortOid: string;
  originalMessage: string;
  onSave(message: string): void;
  onCancel(): void;
  loading: boolean;
}

// Saving needs a message that is not blank and differs from the starting one beyond blanks.
export function canSaveMessage(text: string, original: string, loading: boolean): boolean {
  const trimmed = text.trim();
  return !loading && trimmed !== "" && trimmed !== original.trim();
}

export function EditCommitMessageDialog({ shortOid, originalMessage, onSave, onCancel, loading }: EditCommitMessageDialogProps) {
  const [text, setText] = useState(originalMessage);
  const area = useRef<HTMLTextAreaElement | null>(null);
  useEffect(() => {
    area.current?.focus();
    area.current?.select();
  }, []);
  const layer = useLayer(true, () => !loading && onCancel());
  const enabled = canSaveMessage(text, originalMessage, loading);
  const submit = (e: React.FormEvent) => {
    e.preventDefault();
    if (enabled) onSave(text.trim());
  };
  return (
    <div className="modal-overlay" onClick={onCancel}>
      <form ref={layer} aria-modal="true" className={`modal ${styles.dialog}`} role="dialog" aria-label="Edit commit message" onClick={(e) => e.stopPropagation()} onSubmit={submit}>
        <div className="modal-header">
          <h3 className="modal-title">✎ Edit commit message</h3>
        </div>
        <div className="modal-body">
          <p>
            <code>{shortOid}</code> <span className={styles.small}>HEAD</span>
          </p>
          <label className={styles.label} htmlFor="edit-commit-message">
            Nuevo mensaje:
          </label>
          <textarea
            id="edit-commit-message"
            ref={area}
            className={`input ${styles.textarea}`}
            placeholder="Mensaje del commit"
            value={text}
            disabled={loading}
            onChange={(e) => setText(e.target.value)}
          />
          <div className={styles.small}>The head commit is rewritten with the new message; its changes stay the same.</div>
        </div>
        <div className="modal-footer">
          <button type="button" className="btn btn-secondary" onClick={onCancel} disabled={loading}>
            Cancelar
          </button>
          <button type="submit" className="btn btn-primary" disabled={!enabled}>
            {loading ? "Guardando…" : "Guardar cambios"}
          </button>
        </div>
      </form>
    </div>
  );
}

export interface PromptDialogProps {
  title: string;
  label: string;
  placeholder?: string;
  confirmText: string;
  validate?(value: string): string | null;
  onConfirm(value: string): void;
  onCancel(): void;
}

export function PromptDialog({ title, label, placeholder, confirmText, validate, onConfirm, onCancel }: PromptDialogProps) {
  const [value, setValue] = useState("");
  const [error, setError] = useState<string | null>(null);
  const input = useRef<HTMLInputElement | null>(null);
  useEffect(() => input.current?.focus(), []);
  const layer = useLayer(true, onCancel);
  const submit = (e: React.FormEvent) => {
    e.preventDefault();
    const trimmed = value.trim();
    const problem = validate?.(trimmed) ?? null;
    if (problem) {
      setError(problem);
      return;
    }
    onConfirm(trimmed);
  };
  return (
    <div className="modal-overlay" onClick={onCancel}>
      <form ref={layer} aria-modal="true" className={`modal ${styles.dialog}`} role="dialog" aria-label={title} onClick={(e) => e.stopPropagation()} onSubmit={submit}>
        <div className="modal-header">
          <h3 className="modal-title">{title}</h3>
        </div>
        <div className="modal-body">
          <label className={styles.label} htmlFor="prompt-dialog-input">
            {label}
          </label>
          <input
            id="prompt-dialog-input"
            ref={input}
            className="input"
            value={value}
            placeholder={placeholder}
            onChange={(e) => {
              setValue(e.target.value);
              setError(null);
            }}
          />
          <AlertLine className={styles.error} text={error} />
        </div>
        <div className="modal-footer">
          <button type="button" className="btn btn-secondary" onClick={onCancel}>
            Cancel
          </button>
          <button type="submit" className="btn btn-primary" disabled={value.trim() === ""}>
            {confirmText}
          </button>
        </div>
      </form>
    </div>
  );
}
