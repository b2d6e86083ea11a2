import { GitErrorText } from "./GitErrorText";

// A failure a page keeps on show until the user dismisses it; with `explained`, in the clear words
// the program has for git's known failures.
export function DismissableAlert(p: { className: string; text: string | null | undefined; explained?: boolean; onDismiss(): void }) {
  if (!p.text) return null;
  return (
    <div className={p.className} role="alert">
      {p.explained ? <GitErrorText text={p.text} /> : <span>{p.text}</span>}
      <button className="btn btn-ghost" aria-label="Dismiss" onClick={p.onDismiss}>
        ×
      </button>
    </div>
  );
}
