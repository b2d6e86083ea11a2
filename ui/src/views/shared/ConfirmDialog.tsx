import { useLayer } from "../../core/layers";

export interface ConfirmDialogProps {
  title: string;
  message: string;
  confirmText?: string;
  cancelText?: string;
  danger?: boolean;
  onConfirm: () => void;
  onCancel: () => void;
}

export function ConfirmDialog({
  title,
  message,
  confirmText = "Confirm",
  cancelText = "Cancel",
  danger = false,
  onConfirm,
  onCancel,
}: ConfirmDialogProps) {
  const layer = useLayer(true, onCancel);
  return (
    <div className="modal-overlay" onClick={onCancel}>
      <div ref={layer} className="modal" role="dialog" aria-modal="true" aria-label={title} onClick={(e) => e.stopPropagation()}>
        <div className="modal-header">
          <h3 className="modal-title">{title}</h3>
        </div>
        <div className="modal-body">
          <p>{message}</p>
        </div>
        <div className="modal-footer">
          <button className="btn btn-secondary" onClick={onCancel}>
            {cancelText}
          </button>
          <button className={danger ? "btn btn-danger" : "btn btn-primary"} onClick={onConfirm}>
            {confirmText}
          </button>
        </div>
      </div>
    </div>
  );
}

// The question about one thing (`subject`; nothing shows while it is null), its words made from
// the thing: the dialog closes before `onConfirm` acts on it.
export function ConfirmFor<T>(p: {
  subject: T | null;
  ask(subject: T): { title: string; message: string; confirmText?: string };
  danger?: boolean;
  onClose(): void;
  onConfirm(subject: T): void;
}) {
  const subject = p.subject;
  if (subject === null) return null;
  return (
    <ConfirmDialog
      {...p.ask(subject)}
      danger={p.danger}
      onCancel={p.onClose}
      onConfirm={() => {
        p.onClose();
        p.onConfirm(subject);
      }}
    />
  );
}
