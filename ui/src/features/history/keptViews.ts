// What each repository's history view was showing when its tab was left (the scroll position and
// the selected commit), so that coming back to the tab finds the view as it was. Kept for the
// page's lifetime, one entry per repository.
export interface KeptView {
  scrollTop: number;
  selectedOid: string | null;
}

const kept = new Map<string, KeptView>();

export function keepView(repoId: string, view: KeptView): void {
  kept.set(repoId, view);
}

export function keptView(repoId: string): KeptView | undefined {
  return kept.get(repoId);
}
