// The history view's multi-step Git actions, written against injected operations so that they
// can run (and be tested) without the page's stores: checkout with automatic stash and pull,
// the pull target of a branch, push rejections, and the texts the banner leaves out.

export interface RemoteInfo {
  name: string;
  url: string;
}

// Why a push's outgoing list is not the branch against its upstream: it has none (then counted
// against the remote's default branch, when there is one), or the read failed.
export type OutgoingNote = { kind: "no-upstream"; against: string | null } | { kind: "unreadable" };

export interface UpstreamInfo {
  local_branch?: string;
  remote_name?: string | null;
  remote_branch?: string | null;
}

export interface StashListEntry {
  index: number;
  message: string;
}

export interface PushResult {
  success: boolean;
  error?: string | null;
}

// The repository operations the view runs. They follow the command-hook convention: a failure
// resolves to the neutral value (false, null, an empty list) and its text reaches the hook's
// `error`. A missing operation leaves its action out of the view.
export interface GraphOps {
  getCommitDiff?(repoId: string, commitOid: string): Promise<unknown>;
  diffBetweenCommits?(repoId: string, oidA: string, oidB: string): Promise<unknown>;
  getStashDiff?(repoId: string, stashIndex: number): Promise<unknown>;
  getFileDiff?(repoId: string, commitOid: string, filePath: string, ignoreWhitespace: boolean): Promise<unknown>;
  getStashFileDiff?(repoId: string, stashIndex: number, filePath: string, ignoreWhitespace: boolean): Promise<unknown>;
  getFileDiffBetweenCommits?(
    repoId: string,
    oidA: string,
    oidB: string,
    filePath: string,
    ignoreWhitespace: boolean,
  ): Promise<unknown>;
  getCommitsForFile?(repoId: string, filePath: string, maxCommits: number): Promise<unknown[]>;
  verifyCommitSignature?(repoId: string, commitOid: string): Promise<unknown>;
  getFileBlame?(repoId: string, filePath: string, commitOid: string | null): Promise<unknown>;
  getFileHistory?(repoId: string, filePath: string, maxCommits: number): Promise<unknown>;
  getFileHistoryForRange?(
    repoId: string,
    filePath: string,
    startLine: number,
    endLine: number,
    maxCommits: number,
  ): Promise<unknown>;
  getCommitParent?(repoId: string, commitOid: string): Promise<{ oid?: string } | string | null>;

  checkoutBranch?(repoId: string, branchName: string): Promise<boolean>;
  createBranchFrom?(repoId: string, branchName: string, sourceBranch: string): Promise<boolean>;
  deleteBranch?(repoId: string, branchName: string, isRemote: boolean): Promise<boolean>;
  renameBranch?(repoId: string, oldName: string, newName: string): Promise<boolean>;
  setBranchUpstream?(repoId: string, branchName: string, remoteName: string): Promise<boolean>;
  getBranchUpstream?(repoId: string, branchName: string): Promise<UpstreamInfo | null>;
  getRemotes?(repoId: string): Promise<RemoteInfo[]>;
  pushBranch?(
    repoId: string,
    branchName: string,
    remoteName: string,
    profileId: string | null,
    force: boolean,
    forceWithLease: boolean,
  ): Promise<PushResult>;
  pullBranch?(repoId: string, branchName: string, remoteName: string, profileId: string | null): Promise<boolean>;
  fetchAllRemotes?(repoId: string, profileId: string | null): Promise<unknown[]>;
  getOutgoingCommits?(repoId: string, branchName: string): Promise<unknown[] | null>;
  compareBranches?(repoId: string, baseBranch: string, compareBranch: string): Promise<{ ahead_commits: unknown[] } | null>;
  // `message`, when given, is the merge commit's in place of git's default
  mergeBranch?(repoId: string, branchName: string, message?: string): Promise<unknown>;
  predictMergeConflicts?(repoId: string, incomingBranch: string): Promise<unknown>;
  rebaseBranch?(repoId: string, ontoBranch: string): Promise<unknown>;
  predictRebaseConflicts?(repoId: string, ontoBranch: string, planOids: string[]): Promise<boolean[]>;

  applyStash?(repoId: string, stashIndex: number): Promise<boolean>;
  popStash?(repoId: string, stashIndex: number): Promise<boolean>;
  dropStash?(repoId: string, stashIndex: number): Promise<boolean>;
  renameStash?(repoId: string, stashIndex: number, newMessage: string): Promise<boolean>;
  applyStashFiles?(repoId: string, stashIndex: number, filePaths: string[]): Promise<boolean>;

  resetToCommit?(repoId: string, commitOid: string, mode: ResetMode): Promise<boolean>;
  cherryPick?(repoId: string, commitOid: string): Promise<unknown>;
  revertCommit?(repoId: string, commitOid: string): Promise<unknown>;
  editCommitMessage?(repoId: string, newMessage: string): Promise<unknown>;
  deleteHeadCommit?(repoId: string): Promise<boolean>;
  createFixupCommit?(repoId: string, targetMessage: string): Promise<unknown>;
  autosquashRebase?(repoId: string, targetCommitOid: string): Promise<unknown>;
  createPatch?(repoId: string, commitOid: string, suggestedName: string): Promise<boolean>;
  createPatchRange?(repoId: string, fromCommitOid: string): Promise<unknown>;
  applyPatch?(repoId: string): Promise<unknown>;
}

export type ResetMode = "soft" | "mixed" | "hard";

// A command sent straight to the back end; rejects with the command's error text.
export type Invoke = <T = unknown>(name: string, args: Record<string, unknown>) => Promise<T>;

// What the long remote operations tell the rest of the page: the operation banner while they
// run and a notification when they end.
export interface OpsFeedback {
  setOperation?(message: string | null): void;
  notify?(type: "success" | "error", title: string, message: string): void;
}

export const MISSING_UPSTREAM = "The current branch does not have an upstream configured";
export const FETCH_FAILED = "Failed to fetch from remotes";
// what the program knows when a repository has no remote at all, instead of a failure
export const NO_REMOTE_TO_FETCH = "This repository has no remote to fetch from. Add one under Settings → Remotes.";
export const NO_REMOTE_TO_PUSH = "This repository has no remote to push to. Add one under Settings → Remotes.";
export const pullFailedText = (remote: string) => `Failed to pull from ${remote}`;

// Where each remote-tracking branch points in a graph's rows.
export function remoteTips(nodes: readonly { oid: string; branches: readonly { name: string; is_remote: boolean }[] }[]): Map<string, string> {
  const tips = new Map<string, string>();
  for (const n of nodes) for (const b of n.branches) if (b.is_remote && !tips.has(b.name)) tips.set(b.name, n.oid);
  return tips;
}

// What a fetch did, told from the remote-tracking branches before and after it: the ones that
// moved or arrived, or that nothing changed.
export function fetchSummary(before: ReadonlyMap<string, string>, after: ReadonlyMap<string, string>): string {
  const moved = [...after].filter(([name, oid]) => before.get(name) !== oid).map(([name]) => name);
  const gone = [...before.keys()].filter((name) => !after.has(name));
  if (moved.length === 0 && gone.length === 0) return "Everything was up to date.";
  const parts: string[] = [];
  if (moved.length > 0) parts.push(`${moved.length === 1 ? "1 remote branch" : `${moved.length} remote branches`} updated: ${moved.join(", ")}`);
  if (gone.length > 0) parts.push(`${gone.length === 1 ? "1 remote branch" : `${gone.length} remote branches`} gone: ${gone.join(", ")}`);
  return `${parts.join("; ")}.`;
}

// A result of an operation that reports success as a record or a flag.
export function succeeded(result: unknown): boolean {
  if (result === null || result === undefined || result === false) return false;
  if (typeof result === "object" && "success" in result) return Boolean((result as { success: unknown }).success);
  return true;
}

// An action's handler as the view gets it: left out where the back end lacks the operation.
export function ifSupported<T>(op: unknown, handler: T): T | undefined {
  return op ? handler : undefined;
}

// Reloads run side by side; a reload that returns nothing counts as done at once.
export async function all(...loads: (Promise<void> | void | undefined)[]): Promise<void> {
  await Promise.all(loads);
}

// ---- automatic stash on checkout --------------------------------------------------------

const AUTO_STASH_PREFIX = "sarovel-auto-stash: leaving ";

export function autoStashMessage(leaving: string, target: string): string {
  return `${AUTO_STASH_PREFIX}${leaving} for ${target}`;
}

// The stash made when the user last left `branch`.
export function findReturnStash(stashes: readonly StashListEntry[], branch: string): StashListEntry | null {
  const marker = `${AUTO_STASH_PREFIX}${branch} for `;
  return stashes.find((s) => s.message.includes(marker)) ?? null;
}

export interface CheckoutContext {
  repoId: string;
  profileId: string | null;
  currentBranch: string | null;
  autoStash: boolean;
  autoPull: boolean;
  remotes: readonly RemoteInfo[];
  ops: Pick<GraphOps, "checkoutBranch" | "getBranchUpstream" | "pullBranch">;
  invoke: Invoke;
  notifyError(title: string, message: string): void;
  reload(): Promise<void> | void;
}

interface StatusProbe {
  staged_count?: number;
  unstaged_count?: number;
  untracked_count?: number;
  has_changes?: boolean;
}

function hasWork(status: StatusProbe | null): boolean {
  if (!status) return false;
  return Boolean(
    status.has_changes || (status.staged_count ?? 0) + (status.unstaged_count ?? 0) + (status.untracked_count ?? 0) > 0,
  );
}

function errorText(e: unknown): string {
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

export type CheckoutOutcome = "done" | "stash-failed" | "checkout-failed";

export async function runCheckout(ctx: CheckoutContext, branch: string): Promise<CheckoutOutcome> {
  if (!ctx.ops.checkoutBranch) return "checkout-failed";
  const leaving = ctx.currentBranch ?? "HEAD";
  let stashed = false;
  if (ctx.autoStash) {
    let status: StatusProbe | null = null;
    try {
      status = await ctx.invoke<StatusProbe>("get_repo_status", { repoId: ctx.repoId });
    } catch {
      status = null;
    }
    if (hasWork(status)) {
      try {
        await ctx.invoke("create_stash", {
          repoId: ctx.repoId,
          message: autoStashMessage(leaving, branch),
        });
        stashed = true;
      } catch (e) {
        ctx.notifyError("Checkout", errorText(e));
        return "stash-failed";
      }
    }
  }

  const ok = await ctx.ops.checkoutBranch(ctx.repoId, branch);
  if (!ok) {
    // The changes were put away for a checkout that did not happen: bring them back.
    if (stashed) await restoreOwnStash(ctx, leaving, branch);
    await ctx.reload();
    return "checkout-failed";
  }

  if (ctx.autoStash) {
    try {
      const stashes = await ctx.invoke<StashListEntry[]>("get_stashes", { repoId: ctx.repoId });
      const back = findReturnStash(stashes ?? [], branch);
      if (back) await ctx.invoke("pop_stash", { repoId: ctx.repoId, stashIndex: back.index });
    } catch {
      // a stash that does not come back stays in the list
    }
  }

  if (ctx.autoPull && ctx.ops.pullBranch) {
    try {
      const target = await pullTarget(branch, ctx.remotes, (b) =>
        ctx.ops.getBranchUpstream ? ctx.ops.getBranchUpstream(ctx.repoId, b) : Promise.resolve(null),
      );
      if (target) await ctx.ops.pullBranch(ctx.repoId, target.branch, target.remote, ctx.profileId);
    } catch {
      // the checkout stands even when the pull does not
    }
  }
  await ctx.reload();
  return "done";
}

async function restoreOwnStash(ctx: CheckoutContext, leaving: string, target: string): Promise<void> {
  const message = autoStashMessage(leaving, target);
  try {
    const stashes = await ctx.invoke<StashListEntry[]>("get_stashes", { repoId: ctx.repoId });
    const own = (stashes ?? []).find((s) => s.message.includes(message));
    if (own) await ctx.invoke("pop_stash", { repoId: ctx.repoId, stashIndex: own.index });
  } catch (e) {
    ctx.notifyError("Checkout", `Your changes are kept in the stash "${message}": ${errorText(e)}`);
  }
}

// Where a pull after checking out `branch` comes from.
export async function pullTarget(
  branch: string,
  remotes: readonly RemoteInfo[],
  upstreamOf: (branch: string) => Promise<UpstreamInfo | null>,
): Promise<{ branch: string; remote: string } | null> {
  const upstream = await upstreamOf(branch);
  if (upstream?.remote_name) return { branch, remote: upstream.remote_name };
  const prefixed = remotes.find((r) => branch.startsWith(r.name + "/"));
  if (prefixed) {
    const short = branch.slice(prefixed.name.length + 1);
    const own = await upstreamOf(short);
    return { branch: short, remote: own?.remote_name || prefixed.name };
  }
  if (remotes.length > 0) return { branch, remote: remotes[0].name };
  return null;
}

// ---- push and pull ----------------------------------------------------------------------

// git's own words for a refused push, and the back end's sentence for it.
export const PUSH_REJECTION_MARKERS: readonly string[] = [
  "notfastforward",
  "non-fast-forward",
  "fetch first",
  "the remote has changes you don't have locally",
];

export function isNonFastForward(text: string | null | undefined): boolean {
  if (!text) return false;
  const lower = text.toLowerCase();
  return PUSH_REJECTION_MARKERS.some((m) => lower.includes(m));
}

export function defaultRemoteOf(upstream: UpstreamInfo | null, remotes: readonly RemoteInfo[]): string | null {
  return upstream?.remote_name || remotes[0]?.name || null;
}

// ---- banner -----------------------------------------------------------------------------

export const BANNER_MS = 5000;
const QUIET_FAILURES = /object not found|no match for id/i;

export function bannerText(text: string | null | undefined): string | null {
  if (!text) return null;
  return QUIET_FAILURES.test(text) ? null : text;
}

// ---- blame navigation -------------------------------------------------------------------

export interface BlameNavEntry {
  filePath: string;
  commitOid: string | null;
  label: string;
}

export interface BlameNav {
  entries: BlameNavEntry[];
  position: number;
}

export const EMPTY_BLAME_NAV: BlameNav = { entries: [], position: -1 };

// Going back to the parent of a blamed line's commit: the starting state is remembered the
// first time, the forward entries are dropped.
export function blameNavPush(nav: BlameNav, start: BlameNavEntry, next: BlameNavEntry): BlameNav {
  const entries = nav.entries.length === 0 ? [start] : nav.entries.slice(0, nav.position + 1);
  entries.push(next);
  return { entries, position: entries.length - 1 };
}

export function blameNavMove(nav: BlameNav, step: -1 | 1): BlameNav {
  const position = nav.position + step;
  if (position < 0 || position >= nav.entries.length) return nav;
  return { ...nav, position };
}

// ---- storyline --------------------------------------------------------------------------

export const MAIN_LINE_NAMES: readonly string[] = ["main", "master"];

export function storylineBaseBranch(localBranches: readonly { name: string }[]): string {
  return localBranches.find((b) => MAIN_LINE_NAMES.includes(b.name))?.name ?? "main";
}

// oids from a `get_commits_for_file` answer (a list of commits or of oids)
export function oidsOf(list: readonly unknown[] | null | undefined): Set<string> {
  const out = new Set<string>();
  for (const item of list ?? []) {
    if (typeof item === "string") out.add(item);
    else if (item && typeof item === "object" && typeof (item as { oid?: unknown }).oid === "string")
      out.add((item as { oid: string }).oid);
  }
  return out;
}
