import styles from "./Github.module.css";

// The back end reads a whole GitHub list up to this many items and stops there.
export const GITHUB_LIST_LIMIT = 1000;

// Under a list that reached the limit: GitHub may hold more than is shown.
export function ListCutNote({ count, what }: { count: number; what: string }) {
  if (count < GITHUB_LIST_LIMIT) return null;
  return (
    <div className={styles.empty} role="note" data-testid="list-cut-note">
      {`Showing the first ${GITHUB_LIST_LIMIT.toLocaleString("en")} ${what}; GitHub may have more.`}
    </div>
  );
}
