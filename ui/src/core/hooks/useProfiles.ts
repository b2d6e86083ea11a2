import { useMemo } from "react";
import type { Profile, ProfileInput } from "../types";
import { useCommandRunner } from "./convention";

export function useProfiles() {
  const r = useCommandRunner();
  const actions = useMemo(
    () => ({
      createProfile: (input: ProfileInput) => r.run<Profile | null>("create_profile", { input }, { tracked: true, neutral: null }),
      updateProfile: (id: string, input: ProfileInput) =>
        r.run<Profile | null>("update_profile", { id, input }, { tracked: true, neutral: null }),
      deleteProfile: (id: string) => r.run("delete_profile", { id }, { tracked: true, neutral: false, map: () => true }),
      setDefaultProfile: (id: string) => r.run("set_default_profile", { id }, { neutral: false, map: () => true }),
    }),
    [r.run],
  );
  return { loading: r.loading, error: r.error, ...actions };
}
