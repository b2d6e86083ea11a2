// The decisions of a branch badge's menu, apart from its rendering: which origins each submenu
// offers and the checks of the name forms.
import type { BranchOrigin, GroupedBranch } from "./names";

export const BRANCH_NAME_PATTERN = /^[a-zA-Z0-9_\-/.]+$/;
export const EMPTY_NAME = "Branch name cannot be empty";
export const BAD_NAME = "Use only letters, digits and the characters _ - / .";
export const SAME_NAME = "The new name is the same as the old one";

export function checkNewBranchName(name: string): string | null {
  const trimmed = name.trim();
  if (!trimmed) return EMPTY_NAME;
  if (!BRANCH_NAME_PATTERN.test(trimmed)) return BAD_NAME;
  return null;
}

export function checkRename(oldName: string, newName: string): string | null {
  const trimmed = newName.trim();
  if (!trimmed) return EMPTY_NAME;
  if (trimmed === oldName) return SAME_NAME;
  if (!BRANCH_NAME_PATTERN.test(trimmed)) return BAD_NAME;
  return null;
}

// A remote-tracking name without its remote: the upstream form names the local branch.
export function localNameOf(origin: BranchOrigin): string {
  if (!origin.is_remote) return origin.name;
  const slash = origin.name.indexOf("/");
  return slash >= 0 ? origin.name.slice(slash + 1) : origin.name;
}

export interface BranchMenuPlan {
  checkout: BranchOrigin[];
  create: BranchOrigin[];
  integrate: boolean;
  upstream: BranchOrigin[];
  rename: BranchOrigin[];
  remove: BranchOrigin[];
}

export function branchMenuPlan(group: GroupedBranch, currentBranch: string | null | undefined): BranchMenuPlan {
  const notHead = group.origins.filter((o) => !o.is_head);
  const local = group.origins.filter((o) => !o.is_remote);
  return {
    checkout: notHead,
    create: group.origins,
    integrate: !group.hasHead && Boolean(currentBranch),
    upstream: group.hasLocal ? local : [],
    // the checked-out branch keeps its name here; the side bar renames it
    rename: local.filter((o) => !o.is_head),
    remove: notHead,
  };
}
