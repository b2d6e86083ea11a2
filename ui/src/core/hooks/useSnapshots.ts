// Time-travel snapshots of the current repository's work tree.
import { useMemo } from "react";
import { useCommandRunner } from "./convention";

export interface TimeTravelSnapshot {
  id: string;
  repo_id: string;
  stash_oid: string;
  branch_name: string | null;
  timestamp: number;
  file_count: number;
  files: string[];
  description: string;
}

export function useSnapshots() {
  const r = useCommandRunner();
  const actions = useMemo(
    () => ({
      // Silent, as the timer takes snapshots too; a caller that shows why one failed is told the text.
      createSnapshot: (repoId: string, onError?: (text: string) => void) =>
        r.run<TimeTravelSnapshot | null>("create_snapshot", { repoId }, { tracked: true, silent: true, neutral: null, onError }),
      getSnapshots: (repoId: string, limit: number | null = null) =>
        r.run<TimeTravelSnapshot[]>("get_snapshots", { repoId, limit }, { tracked: true, neutral: [] }),
      deleteSnapshot: (snapshotId: string) =>
        r.run<boolean>("delete_snapshot", { snapshotId }, { tracked: true, neutral: false }),
      deleteAllSnapshots: (repoId: string) => r.run<number>("delete_all_snapshots", { repoId }, { tracked: true, neutral: 0 }),
      restoreSnapshotFile: (repoId: string, stashOid: string, filePath: string) =>
        r.run<boolean>("restore_snapshot_file", { repoId, stashOid, filePath }, { tracked: true, neutral: false, map: () => true }),
      restoreSnapshotAll: (repoId: string, stashOid: string) =>
        r.run<string | null>("restore_snapshot_all", { repoId, stashOid }, { tracked: true, neutral: null }),
    }),
    [r.run],
  );
  return { loading: r.loading, error: r.error, ...actions };
}
