// Numbers in words that agree with them ("1 conflict", "2 conflicts"), and the count of changed
// files that the header, the rail and the history show.

export function countOf(n: number, singular: string, plural = `${singular}s`): string {
  return `${n} ${n === 1 ? singular : plural}`;
}

export interface ChangeSummary {
  total: number;
  added: number;
  modified: number;
  deleted: number;
}

interface Entry {
  path: string;
  status: string;
}

// A partly staged file is listed on both sides of the status but is one changed file. Its kind is
// the work tree's (a file deleted after staging is deleted), except that a file new to the index
// stays new however it was edited since.
export function changeSummary(status: { staged_files: readonly Entry[]; unstaged_files: readonly Entry[] } | null | undefined): ChangeSummary {
  const out: ChangeSummary = { total: 0, added: 0, modified: 0, deleted: 0 };
  if (!status) return out;
  const kinds = new Map<string, string>();
  for (const f of status.staged_files) kinds.set(f.path, f.status.toLowerCase());
  for (const f of status.unstaged_files) {
    const staged = kinds.get(f.path);
    if (staged !== "added" && staged !== "new") kinds.set(f.path, f.status.toLowerCase());
  }
  out.total = kinds.size;
  for (const kind of kinds.values()) {
    if (kind === "added" || kind === "untracked" || kind === "new") out.added += 1;
    else if (kind === "deleted") out.deleted += 1;
    // a conflict is a change of its own kind; renames and mode changes are modifications
    else if (kind !== "conflicted") out.modified += 1;
  }
  return out;
}
