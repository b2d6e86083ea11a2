// The small components every provider panel (GitHub, GitLab, Bitbucket, Azure DevOps) is made of. They
// carry no look of their own: each panel passes its own classes, so a panel keeps its styles and
// only the shape (the markup, the roles, the labels the browser tests find) is written once.
import { useState, type ButtonHTMLAttributes, type ReactNode } from "react";
import { createPortal } from "react-dom";
import { useUiStore } from "../../core/uiStore";
import { ConfirmDialog } from "../../views/shared/ConfirmDialog";
import { Icon } from "../../views/shared/icons";
import { LayerBox } from "../../views/shared/LayerBox";
import { ValueOptions } from "../../views/shared/Options";

// The failure line is the whole page's; the panels take it from here with their other pieces.
export { AlertLine } from "../../views/shared/AlertLine";

type ButtonProps = ButtonHTMLAttributes<HTMLButtonElement>;

// Reads the list again. Without children it is the refresh icon, named "Refresh" for the reader.
export function RefreshButton({ loading, onRefresh, children, ...rest }: { loading: boolean; onRefresh(): void } & ButtonProps) {
  return (
    <button {...(children ? {} : { "aria-label": "Refresh" })} {...rest} onClick={() => onRefresh()} disabled={loading}>
      {children ?? <Icon name="refresh" size={14} />}
    </button>
  );
}

const OPEN_CLOSED_ALL = [
  { value: "open", label: "Open" },
  { value: "closed", label: "Closed" },
  { value: "all", label: "All" },
];

// The state a list shows, as a drop-down.
export function StateSelect({ label, value, onChange }: { label: string; value: string; onChange(value: string): void }) {
  return (
    <select aria-label={label} value={value} onChange={(e) => onChange(e.target.value)}>
      <ValueOptions items={OPEN_CLOSED_ALL} />
    </select>
  );
}

// The state a list shows, as a bar of tabs.
export function StateTabs<T extends string>(p: {
  label: string;
  states: readonly T[];
  value: T;
  words(state: T): string;
  onChange(state: T): void;
  classes: { bar: string; tab: string; active: string };
}) {
  return (
    <div className={p.classes.bar} role="tablist" aria-label={p.label}>
      {p.states.map((s) => (
        <button key={s} role="tab" aria-selected={p.value === s} className={p.value === s ? p.classes.active : p.classes.tab} onClick={() => p.onChange(s)}>
          {p.words(s)}
        </button>
      ))}
    </div>
  );
}

// One item of a list: a button that opens it.
export function ListRow({ onOpen, children, ...rest }: { onOpen(): void } & Omit<ButtonProps, "onClick"> & Record<`data-${string}`, unknown>) {
  return (
    <button {...rest} onClick={() => onOpen()}>
      {children}
    </button>
  );
}

// What stands where a list or a panel has nothing to show: an icon over a few words.
export function EmptyState({ className, icon, size = 28, testId, children }: { className: string; icon: string; size?: number; testId?: string; children: ReactNode }) {
  return (
    <div className={className} data-testid={testId}>
      <Icon name={icon} size={size} />
      {children}
    </div>
  );
}

// Where a profile's accounts are set up, from a panel's set-up hint.
export function ProfilesLink({ className, type }: { className: string; type?: "button" }) {
  return (
    <button type={type} className={className} onClick={() => useUiStore.getState().openSettingsSubView("profiles")}>
      Settings → Profiles
    </button>
  );
}

// Cancel, then the dialog's own action.
export function DialogFooter(p: {
  className: string;
  cancelClass: string;
  submitClass: string;
  onCancel(): void;
  onSubmit(): void;
  cancelDisabled?: boolean;
  submitDisabled: boolean;
  children: ReactNode;
}) {
  return (
    <div className={p.className}>
      <button className={p.cancelClass} onClick={p.onCancel} disabled={p.cancelDisabled}>
        Cancel
      </button>
      <button className={p.submitClass} disabled={p.submitDisabled} onClick={p.onSubmit}>
        {p.children}
      </button>
    </div>
  );
}

// A panel's own dialog: its backdrop (a mouse-down on it closes), the box on the layer stack
// and the title. With `portal` it covers the whole window rather than the tool's column.
export function PanelDialog(p: { title: string; onClose(): void; backdrop: string; className: string; portal?: boolean; children: ReactNode }) {
  const dialog = (
    <div className={p.backdrop} onMouseDown={(e) => e.target === e.currentTarget && p.onClose()}>
      <LayerBox onEscape={p.onClose} className={p.className} role="dialog" aria-label={p.title}>
        <strong>{p.title}</strong>
        {p.children}
      </LayerBox>
    </div>
  );
  return p.portal ? createPortal(dialog, document.body) : dialog;
}

// An action on the server that cannot be taken back (closing, declining, abandoning a pull
// request): the button asks first (`ask`: the dialog's title, message and confirming button),
// so that one click never does it.
export function ConfirmButton(p: {
  className: string;
  disabled: boolean;
  children: ReactNode;
  ask: { title: string; message: string; confirmText: string };
  onConfirm(): void;
}) {
  const [asking, setAsking] = useState(false);
  const answer = (yes: boolean) => {
    setAsking(false);
    if (yes) p.onConfirm();
  };
  return (
    <>
      <button className={p.className} disabled={p.disabled} onClick={() => setAsking(true)}>
        {p.children}
      </button>
      {asking && <ConfirmDialog {...p.ask} danger onConfirm={() => answer(true)} onCancel={() => answer(false)} />}
    </>
  );
}
