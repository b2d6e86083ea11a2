// "Explain" in the commit details: the assistant's plain-language account of one commit.
import { useEffect, useState } from "react";
import { Spinner } from "../../views/shared/Spinner";
import { useAi } from "./useAi";
import styles from "./Ai.module.css";

export function ExplainCommit({ repoId, oid }: { repoId: string; oid: string }) {
  const ai = useAi();
  const [text, setText] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  useEffect(() => {
    setText(null);
    setFailed(false);
  }, [oid]);
  const explain = async () => {
    setFailed(false);
    const r = await ai.explainCommit(repoId, oid);
    if (r === null) setFailed(true);
    setText(r);
  };
  return (
    <div data-testid="commit-explanation">
      {text === null && !ai.loading && (
        <button type="button" className="btn btn-secondary" onClick={() => void explain()}>
          Explain with AI
        </button>
      )}
      {ai.loading && (
        <div className={styles.waiting}>
          <Spinner size={14} /> Asking the assistant…
        </div>
      )}
      {failed && ai.error && (
        <div className={styles.error} role="alert">
          {ai.error}
        </div>
      )}
      {text !== null && <div className={styles.text}>{text}</div>}
    </div>
  );
}
