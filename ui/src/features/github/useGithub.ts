// The GitHub repository of the current tab: the profile whose GitHub account is used, the
// integration's server (public or Enterprise) and the remote on that server. The page never
// holds the token: whether one is stored comes from the integration row.
import { useMemo } from "react";
import { useAppStore } from "../../core/appStore";
import { useHostingProfileId, useProfileIntegration, useRepoRemotes } from "../hosting/useHostingOpening";
import { githubRepoFor } from "./remote";

export type GithubContext =
  | { kind: "loading" }
  | { kind: "no-token" }
  | { kind: "no-remote"; host: string }
  | { kind: "ready"; profileId: string; owner: string; repo: string; baseUrl: string | null };

function hostOf(baseUrl: string | null): string {
  if (!baseUrl) return "github.com";
  try {
    return new URL(baseUrl).host;
  } catch {
    return baseUrl;
  }
}

export function useGithubContext(): GithubContext {
  const hasRepo = useAppStore((s) => s.currentRepo !== null);
  const profileId = useHostingProfileId();
  const github = useProfileIntegration("github");
  const remotes = useRepoRemotes();
  return useMemo((): GithubContext => {
    if (!hasRepo || !profileId) return { kind: "no-token" };
    if (github === undefined) return { kind: "loading" };
    if (!github) return { kind: "no-token" };
    if (remotes === null) return { kind: "loading" };
    const found = githubRepoFor(remotes, github.base_url);
    if (!found) return { kind: "no-remote", host: hostOf(github.base_url) };
    return { kind: "ready", profileId, owner: found.owner, repo: found.repo, baseUrl: github.base_url };
  }, [hasRepo, profileId, github, remotes]);
}

// A label in its own colour: the colour as text over a faint wash of it.
export function labelStyle(color: string): { background: string; color: string; border: string } {
  const hex = /^[0-9a-fA-F]{6}$/.test(color) ? color : "888888";
  return { background: `#${hex}20`, color: `#${hex}`, border: `1px solid #${hex}60` };
}
