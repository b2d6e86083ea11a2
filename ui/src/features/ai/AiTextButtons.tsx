// Buttons that fill a text field from the assistant: a pull request's description, a conflicted
// file's suggested resolution. The caller decides where the text goes; nothing is written here.
import { useState } from "react";
import { commandErrorMessage, invokeCommand } from "../../core/client";

type Fetch = () => Promise<string>;

function AiTextButton(p: { label: string; busyLabel: string; fetch: Fetch; onText(text: string): void; onError?(text: string): void }) {
  const [busy, setBusy] = useState(false);
  const run = async () => {
    setBusy(true);
    try {
      p.onText(await p.fetch());
    } catch (e) {
      p.onError?.(commandErrorMessage(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <button type="button" className="btn btn-secondary" disabled={busy} onClick={() => void run()}>
      {busy ? p.busyLabel : p.label}
    </button>
  );
}

export function PrDescriptionButton(p: { repoId: string; baseBranch: string; headBranch: string; onText(text: string): void; onError?(text: string): void }) {
  return (
    <AiTextButton
      label="Write description with AI"
      busyLabel="Writing…"
      fetch={() => invokeCommand<string>("generate_pr_description", { repoId: p.repoId, baseBranch: p.baseBranch, headBranch: p.headBranch })}
      onText={p.onText}
      onError={p.onError}
    />
  );
}

export function ConflictSuggestionButton(p: { filePath: string; ours: string; theirs: string; onText(text: string): void; onError?(text: string): void }) {
  return (
    <AiTextButton
      label="Suggest resolution with AI"
      busyLabel="Thinking…"
      fetch={() => invokeCommand<string>("suggest_conflict_resolution", { filePath: p.filePath, oursContent: p.ours, theirsContent: p.theirs })}
      onText={p.onText}
      onError={p.onError}
    />
  );
}
