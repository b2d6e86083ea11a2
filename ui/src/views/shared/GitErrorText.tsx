import { explainKnownGitError } from "../../features/history/gitErrors";

// A back-end error as a view shows it: the clear words where the program knows more than git's
// text, with git's text kept as the tooltip; otherwise the text itself.
export function GitErrorText({ text }: { text: string }) {
  const known = explainKnownGitError(text);
  if (!known) return <span>{text}</span>;
  return (
    <span title={text} data-git-text={text}>
      <b>{known.title}</b>
      {known.description && <> — {known.description}</>}
    </span>
  );
}
