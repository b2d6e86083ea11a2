// What a provider panel reads before it can ask its service anything: the profile's account on
// that service (the integration row says whether a token is stored; the page never holds it) and
// the repository's remote on it. Each answers undefined or null while it is being read.
import { useEffect, useState } from "react";
import { useAppStore } from "../../core/appStore";
import { invokeCommand } from "../../core/client";
import type { Integration } from "../accounts/types";

export interface RepoRemote {
  name: string;
  url: string;
}

// The profile whose accounts the current tab uses: the repository's own, else the current one.
export function useHostingProfileId(): string | null {
  const repo = useAppStore((s) => s.currentRepo);
  const profile = useAppStore((s) => s.currentProfile);
  return repo?.profile_id ?? profile?.id ?? null;
}

// The profile's integration of one type that holds a token: undefined while read, null when
// there is none. Read again whenever the profiles are, so a token added or removed elsewhere
// shows here; the same answer keeps the value (and so the panel and what it has open) as it is.
export function useProfileIntegration(type: string): Integration | null | undefined {
  const profileId = useHostingProfileId();
  const profile = useAppStore((s) => s.currentProfile);
  const [found, setFound] = useState<Integration | null | undefined>(undefined);
  useEffect(() => setFound(undefined), [profileId]);
  useEffect(() => {
    if (!profileId) return setFound(null);
    let live = true;
    invokeCommand<Integration[]>("get_profile_integrations", { profileId })
      .catch(() => [] as Integration[])
      .then((integrations) => {
        if (!live) return;
        const next = integrations.find((i) => i.integration_type === type && i.has_token) ?? null;
        setFound((was) => (JSON.stringify(was) === JSON.stringify(next) ? was : next));
      });
    return () => {
      live = false;
    };
  }, [profileId, profile, type]);
  return found;
}

// The current repository's remotes: null while read; none when there is no repository or the
// read failed. `skip` when the caller already knows its remote; a change of `again` reads them
// again, keeping the list shown until the new one is in.
export function useRepoRemotes<T extends RepoRemote = RepoRemote>(skip = false, again?: unknown): T[] | null {
  const repoId = useAppStore((s) => s.currentRepo?.id ?? null);
  const [remotes, setRemotes] = useState<T[] | null>(null);
  useEffect(() => setRemotes(null), [repoId]);
  useEffect(() => {
    if (skip) return;
    if (!repoId) return setRemotes([]);
    let live = true;
    invokeCommand<T[]>("get_remotes", { repoId })
      .then((r) => live && setRemotes(r))
      .catch(() => live && setRemotes([]));
    return () => {
      live = false;
    };
  }, [repoId, skip, again]);
  return remotes;
}

// The URL of the panel's remote: the one it was given, else the first remote the service owns;
// null while the remotes are read, "" when none is on the service.
export function useServiceRemoteUrl(owns: (url: string) => boolean, given?: string): string | null {
  const remotes = useRepoRemotes(!!given);
  if (given) return given;
  if (remotes === null) return null;
  return remotes.find((r) => owns(r.url))?.url ?? "";
}
