import { useEffect, useState } from "react";
import { answerPath, usePathPrompt } from "../../core/pathPrompt";

export function PathPromptHost() {
  const title = usePathPrompt((s) => s.title);
  const [text, setText] = useState("");
  useEffect(() => setText(""), [title]);
  if (title === null) return null;
  return (
    <div className="modal-overlay" onClick={() => answerPath(null)}>
      <form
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
            Folder path
          </label>
          <input
            id="path-prompt-input"
            className="input"
            autoFocus
            placeholder="/home/user/projects/repo"
            value={text}
            onChange={(e) => setText(e.target.value)}
            onKeyDown={(e) => e.key === "Escape" && answerPath(null)}
            style={{ fontFamily: "var(--font-mono)", fontSize: 12 }}
          />
        </div>
        <div className="modal-footer">
          <button type="button" className="btn btn-secondary" onClick={() => answerPath(null)}>
            Cancel
          </button>
          <button type="submit" className="btn btn-primary" disabled={!text.trim()}>
            Open
          </button>
        </div>
      </form>
    </div>
  );
}
