import { useEffect, useState } from "react";
import { useLayer } from "../../core/layers";
import { answerPath, usePathPrompt } from "../../core/pathPrompt";

export function PathPromptHost() {
  const title = usePathPrompt((s) => s.title);
  const label = usePathPrompt((s) => s.label);
  const error = usePathPrompt((s) => s.error);
  const checking = usePathPrompt((s) => s.checking);
  const [text, setText] = useState("");
  useEffect(() => setText(""), [title]);
  const layer = useLayer(title !== null, () => answerPath(null));
  if (title === null) return null;
  return (
    <div className="modal-overlay" onClick={() => answerPath(null)}>
      <form
        ref={layer}
        aria-modal="true"
        className="modal"
        role="dialog"
        aria-label={title}
        onClick={(e) => e.stopPropagation()}
        onSubmit={(e) => {
          e.preventDefault();
          answerPath(text);
        }}
      >
        <div className="modal-header">
          <h3 className="modal-title">{title}</h3>
        </div>
        <div className="modal-body">
          <label className="label" htmlFor="path-prompt-input">
            {label ?? "Folder path"}
          </label>
          <input
            id="path-prompt-input"
            className="input"
            autoFocus
            placeholder={label ? "/full/path" : "~/projects/repo or /full/path/to/repo"}
            value={text}
            onChange={(e) => setText(e.target.value)}
            aria-invalid={error !== null}
            aria-describedby={error !== null ? "path-prompt-error" : undefined}
            style={{ fontFamily: "var(--font-mono)", fontSize: 12 }}
          />
          {error !== null && (
            <p id="path-prompt-error" role="alert" style={{ margin: "8px 0 0", fontSize: 12, color: "var(--accent-red)" }}>
              {error}
            </p>
          )}
        </div>
        <div className="modal-footer">
          <button type="button" className="btn btn-secondary" onClick={() => answerPath(null)}>
            Cancel
          </button>
          <button type="submit" className="btn btn-primary" disabled={!text.trim() || checking}>
            Open
          </button>
        </div>
      </form>
    </div>
  );
}
