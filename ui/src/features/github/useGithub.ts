// The GitHub repository of the current tab: the profile whose GitHub account is used, the
// integration's server (public or Enterprise) and the remote on that server. The page never
// holds the token: whether one is stored comes from the integration row.
import { useEffect, useState } from "react";
import { useAppStore } from "../../core/appStore";
import { invokeCommand } from "../../core/client";
import type { Integration } from "../accounts/types";
import { githubRepoFor } from "./remote";

export type GithubContext =
  | { kind: "loading" }
  | { kind: "no-token" }
  | { kind: "no-remote"; host: string }
  | { kind: "ready"; profileId: string; owner: string; repo: string; baseUrl: string | null };

export function useGithubContext(): GithubContext {
  const repo = useAppStore((s) => s.currentRepo);
  const profile = useAppStore((s) => s.currentProfile);
  const profileId = repo?.profile_id ?? profile?.id ?? null;
  const [ctx, setCtx] = useState<GithubContext>({ kind: "loading" });
  useEffect(() => {
    let live = true;
    setCtx({ kind: "loading" });
    (async () => {
      if (!repo || !profileId) return setCtx({ kind: "no-token" });
      const integrations = await invokeCommand<Integration[]>("get_profile_integrations", { profileId }).catch(() => []);
      const github = integrations.find((i) => i.integration_type === "github" && i.has_token);
      if (!live) return;
      if (!github) return setCtx({ kind: "no-token" });
      const remotes = await invokeCommand<{ name: string; url: string }[]>("get_remotes", { repoId: repo.id }).catch(() => []);
      if (!live) return;
      const found = githubRepoFor(remotes, github.base_url);
      if (!found) {
        let host = "github.com";
        if (github.base_url) {
          try {
            host = new URL(github.base_url).host;
          } catch {
            host = github.base_url;
          }
        }
        return setCtx({ kind: "no-remote", host });
      }
      setCtx({ kind: "ready", profileId, owner: found.owner, repo: found.repo, baseUrl: github.base_url });
    })();
    return () => {
      live = false;
    };
  }, [repo?.id, profileId]);
  return ctx;
}

// A label in its own colour: the colour as text over a faint wash of it.
export function labelStyle(color: string): { background: string; color: string; border: string } {
  const hex = /^[0-9a-fA-F]{6}$/.test(color) ? color : "888888";
  return { background: `#${hex}20`, color: `#${hex}`, border: `1px solid #${hex}60` };
}
