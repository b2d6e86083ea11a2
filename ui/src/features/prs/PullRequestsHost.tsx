// The rail's pull-request tool: the panel of the service the current repository's remotes belong
// to. An Azure DevOps remote picks its panel; any other repository gets the GitHub one, which
// shows its own set-up hint when the profile has no GitHub account or the remote is elsewhere.
import { useEffect, useState } from "react";
import { useAppStore } from "../../core/appStore";
import { invokeCommand } from "../../core/client";
import { AzurePrPanel } from "../azure/AzurePrPanel";
import { parseAzureRemote } from "../azure/remote";
import { PullRequestsPanel } from "../github/PullRequestsPanel";

export function PullRequestsHost() {
  const repoId = useAppStore((s) => s.currentRepo?.id ?? null);
  // undefined while the remotes are read, null when none is an Azure DevOps one
  const [azureUrl, setAzureUrl] = useState<string | null | undefined>(undefined);
  useEffect(() => {
    let live = true;
    setAzureUrl(undefined);
    if (!repoId) {
      setAzureUrl(null);
      return;
    }
    invokeCommand<{ name: string; url: string }[]>("get_remotes", { repoId })
      .then((remotes) => live && setAzureUrl(remotes.find((r) => parseAzureRemote(r.url))?.url ?? null))
      .catch(() => live && setAzureUrl(null));
    return () => {
      live = false;
    };
  }, [repoId]);
  if (azureUrl === undefined) return null;
  return azureUrl ? <AzurePrPanel remoteUrl={azureUrl} /> : <PullRequestsPanel />;
}
