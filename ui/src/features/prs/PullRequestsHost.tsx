// The rail's pull-request tool: the panel of the service the current repository's remotes belong
// to. An Azure DevOps remote picks its panel, else a Bitbucket one picks that; any other
// repository gets the GitHub one, which shows its own set-up hint when the profile has no GitHub
// account or the remote is elsewhere.
import { useEffect, useState } from "react";
import { useAppStore } from "../../core/appStore";
import { invokeCommand } from "../../core/client";
import { AzurePrPanel } from "../azure/AzurePrPanel";
import { parseAzureRemote } from "../azure/remote";
import { BitbucketPrPanel } from "../bitbucket/BitbucketPrPanel";
import { parseBitbucketRemote } from "../bitbucket/remote";
import { PullRequestsPanel } from "../github/PullRequestsPanel";

export function PullRequestsHost() {
  const repoId = useAppStore((s) => s.currentRepo?.id ?? null);
  // undefined while the remotes are read, null when none is an Azure DevOps or Bitbucket one
  const [found, setFound] = useState<{ provider: "azure" | "bitbucket"; url: string } | null | undefined>(undefined);
  useEffect(() => {
    let live = true;
    setFound(undefined);
    if (!repoId) {
      setFound(null);
      return;
    }
    invokeCommand<{ name: string; url: string }[]>("get_remotes", { repoId })
      .then((remotes) => {
        const azure = remotes.find((r) => parseAzureRemote(r.url));
        const bitbucket = remotes.find((r) => parseBitbucketRemote(r.url));
        if (live) setFound(azure ? { provider: "azure", url: azure.url } : bitbucket ? { provider: "bitbucket", url: bitbucket.url } : null);
      })
      .catch(() => live && setFound(null));
    return () => {
      live = false;
    };
  }, [repoId]);
  if (found === undefined) return null;
  if (found?.provider === "azure") return <AzurePrPanel remoteUrl={found.url} />;
  if (found?.provider === "bitbucket") return <BitbucketPrPanel remoteUrl={found.url} />;
  return <PullRequestsPanel />;
}
