// One-time copy of the former product's remembered choices into this product's keys.
import { allKeys, readKey, writeKey } from "./storage";
import { LAST_COLLECTION_PREFIX, LAST_PROFILE_KEY, LAST_REPO_PREFIX } from "./appChoice";

export const MIGRATION_MARKER_KEY = "sarovel_storage_migrated";
const FORMER_PROFILE_KEY = "murvanta_last_active_profile";
const FORMER_PREFIXES: [string, string][] = [
  ["murvanta_last_repo_", LAST_REPO_PREFIX],
  ["murvanta_last_collection_", LAST_COLLECTION_PREFIX],
];

export function migrateFormerStorage(): boolean {
  if (readKey(MIGRATION_MARKER_KEY) !== null) return false;
  let copied = false;
  const copy = (from: string, to: string) => {
    const value = readKey(from);
    if (value !== null && readKey(to) === null) {
      writeKey(to, value);
      copied = true;
    }
  };
  copy(FORMER_PROFILE_KEY, LAST_PROFILE_KEY);
  for (const key of allKeys()) {
    for (const [former, current] of FORMER_PREFIXES) {
      if (key.startsWith(former)) copy(key, current + key.slice(former.length));
    }
  }
  writeKey(MIGRATION_MARKER_KEY, "1");
  return copied;
}
