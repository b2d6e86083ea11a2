// The rail's pull-request tool: one tab per hosting service the current repository's remotes
// point at, each with that service's panel for the remote it was found on. The remotes are read
// again when the repository's references change, which is what removing or adding a remote with
// fetched branches does, and the chosen tab stays while its service is still there.
import { useEffect, useState } from "react";
import { useAppStore } from "../../core/appStore";
import { invokeCommand } from "../../core/client";
import type { Integration } from "../accounts/types";
import { PrScanDialog } from "../ai/PrScanDialog";
import { useAiAvailable } from "../ai/useAiAvailable";
import { AzurePrPanel } from "../azure/AzurePrPanel";
import { BitbucketPrPanel } from "../bitbucket/BitbucketPrPanel";
import { reviewBranches } from "../github/format";
import { PullRequestsPanel } from "../github/PullRequestsPanel";
import { useRepoRemotes } from "../hosting/useHostingOpening";
import { GitlabMrPanel } from "../gitlab/GitlabMrPanel";
import styles from "./PullRequests.module.css";
import {
  detectProviders,
  keptSelection,
  PROVIDER_LABELS,
  type DetectedProvider,
  type ProviderBases,
  type ProviderId,
  type RemoteRecord,
} from "./providers";

const NO_BASES: ProviderBases = { githubBaseUrl: null, gitlabBaseUrl: null };

function useBases(profileId: string | null): ProviderBases | null {
  const [bases, setBases] = useState<ProviderBases | null>(null);
  useEffect(() => {
    let live = true;
    setBases(null);
    if (!profileId) {
      setBases(NO_BASES);
      return;
    }
    invokeCommand<Integration[]>("get_profile_integrations", { profileId })
      .then((list) => {
        const base = (type: string) => list.find((i) => i.integration_type === type)?.base_url ?? null;
        if (live) setBases({ githubBaseUrl: base("github"), gitlabBaseUrl: base("gitlab") });
      })
      .catch(() => live && setBases(NO_BASES));
    return () => {
      live = false;
    };
  }, [profileId]);
  return bases;
}

// The GitHub panel holds its own review scan, which goes on to its own creation dialog.
function Panel({ found, onReviewPrep }: { found: DetectedProvider; onReviewPrep?: () => void }) {
  switch (found.provider) {
    case "github":
      return <PullRequestsPanel />;
    case "azure":
      return <AzurePrPanel remoteUrl={found.url} onReviewPrep={onReviewPrep} />;
    case "gitlab":
      return <GitlabMrPanel remoteUrl={found.url} onReviewPrep={onReviewPrep} />;
    case "bitbucket":
      return <BitbucketPrPanel remoteUrl={found.url} onReviewPrep={onReviewPrep} />;
  }
}

export function PullRequestsHost() {
  const repo = useAppStore((s) => s.currentRepo);
  const profile = useAppStore((s) => s.currentProfile);
  const repoId = repo?.id ?? null;
  // read again when the branches are, so a remote added or removed shows here
  const branches = useAppStore((s) => s.branches);
  const remotes = useRepoRemotes<RemoteRecord>(false, branches);
  const bases = useBases(repo?.profile_id ?? profile?.id ?? null);
  const [selected, setSelected] = useState<ProviderId | null>(null);
  const [reviewing, setReviewing] = useState(false);
  const aiAvailable = useAiAvailable();
  // Review preparation scans what the current branch would bring into the usual base.
  const { head, base } = reviewBranches(branches);
  const onReviewPrep = aiAvailable && repoId && head && base ? () => setReviewing(true) : undefined;
  const found = remotes && bases ? detectProviders(remotes, bases) : null;
  const key = found?.map((f) => `${f.provider}=${f.url}`).join(" ") ?? "";
  const shown = found ? keptSelection(selected, found) : null;
  useEffect(() => {
    if (found && shown !== selected) setSelected(shown);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);

  if (!found) return null;
  if (found.length === 0)
    return (
      <div className={styles.empty} data-testid="prs-empty">
        <strong>No hosting service found</strong>
        <div>None of this repository's remotes is on GitHub, GitLab, Bitbucket or Azure DevOps.</div>
      </div>
    );
  const current = found.find((f) => f.provider === shown) ?? found[0];
  return (
    <div className={styles.host}>
      {found.length > 1 && (
        <div className={styles.tabBar} role="tablist" aria-label="Hosting services">
          {found.map((f) => (
            <button
              key={f.provider}
              role="tab"
              aria-selected={f.provider === current.provider}
              className={f.provider === current.provider ? styles.tabActive : styles.tab}
              title={f.remote.name}
              onClick={() => setSelected(f.provider)}
            >
              {PROVIDER_LABELS[f.provider]}
            </button>
          ))}
        </div>
      )}
      <div className={styles.tabContent} data-provider={current.provider}>
        <Panel key={`${current.provider}=${current.url}`} found={current} onReviewPrep={onReviewPrep} />
      </div>
      {reviewing && repoId && <PrScanDialog repoId={repoId} sourceBranch={head} targetBranch={base} onClose={() => setReviewing(false)} />}
    </div>
  );
}
