import type { GithubContext } from "./useGithub";
import styles from "./Github.module.css";

// What stands in for a GitHub panel until it can ask GitHub anything.
export function GithubNotice({ ctx }: { ctx: Exclude<GithubContext, { kind: "ready" }> }) {
  if (ctx.kind === "loading") return <div className={styles.notice}>Loading…</div>;
  if (ctx.kind === "no-token")
    return (
      <div className={styles.notice} data-testid="github-setup-hint">
        <strong>Connect GitHub</strong>
        <p>Add a GitHub token to this profile (Profiles → Accounts) to see its pull requests and issues.</p>
      </div>
    );
  return (
    <div className={styles.notice} data-testid="github-no-remote">
      <strong>No GitHub remote</strong>
      <p>This repository has no remote on {ctx.host}.</p>
    </div>
  );
}
