import { EmptyState } from "../hosting/panelKit";
import { ProviderSetupHint } from "./ProviderSetupHint";
import type { GithubContext } from "./useGithub";
import styles from "./Github.module.css";

export const GITHUB_PERMISSIONS = ["repo", "read:user", "read:org"];

// What stands in for a GitHub panel until it can ask GitHub anything.
export function GithubNotice({ ctx }: { ctx: Exclude<GithubContext, { kind: "ready" }> }) {
  if (ctx.kind === "loading") return <div className={styles.notice}>Loading…</div>;
  if (ctx.kind === "no-token") return <ProviderSetupHint provider="GitHub" permissions={GITHUB_PERMISSIONS} testId="github-setup-hint" />;
  return (
    <EmptyState className={styles.emptyState} icon="repo" testId="github-no-remote">
      <strong>No GitHub remote</strong>
      <span>This repository has no remote on {ctx.host}.</span>
    </EmptyState>
  );
}
