// The Git page's choices and the platform hint, apart from the page so they can be tested.
import type { GitConfig } from "../../core/types";

export const REFRESH_CHOICES: [number, string][] = [
  [0, "Off"],
  [10, "10 seconds"],
  [30, "30 seconds"],
  [60, "1 minute"],
  [120, "2 minutes"],
  [300, "5 minutes"],
];
export const AUTO_FETCH_CHOICES: [number, string][] = [
  [300, "5 minutes"],
  [600, "10 minutes"],
  [900, "15 minutes"],
  [1800, "30 minutes"],
  [3600, "1 hour"],
];
export const SNAPSHOT_CHOICES: [number, string][] = [
  [60, "1 minute"],
  [120, "2 minutes"],
  [300, "5 minutes"],
  [600, "10 minutes"],
  [1800, "30 minutes"],
];

export const SAVED_NOTICE_MS = 2000;
export const NO_TOOLS_TEXT = "No external diff/merge tools detected. Install one (e.g., Meld, KDiff3, Beyond Compare) and restart.";

// MinGit is a Windows build of git: elsewhere the program cannot download one, and says so by
// not offering it.
export function offersMinGit(platform: string): boolean {
  return /win/i.test(platform) && !/darwin/i.test(platform);
}

export function installHint(platform: string): string {
  if (/win/i.test(platform)) return "Install Git for Windows from git-scm.com, or download MinGit below.";
  if (/mac/i.test(platform)) return "Install git with the Xcode command line tools (xcode-select --install) or Homebrew (brew install git).";
  return "Install git with your distribution's package manager, for example: sudo apt-get install git";
}

// A selector's text as a whole number, or null when it is none (the change is then ignored).
export function parseSeconds(value: string): number | null {
  if (!/^\d+$/.test(value.trim())) return null;
  return Number.parseInt(value, 10);
}

// The options of a selector, with the stored value kept when it is not one of them.
export function withCurrent(choices: [number, string][], current: number): [number, string][] {
  return choices.some(([v]) => v === current) ? choices : [...choices, [current, `${current} seconds`]].sort((a, b) => (a[0] as number) - (b[0] as number)) as [number, string][];
}

export const toolChoice = (value: string): string | null => (value === "" ? null : value);

export const customPath = (input: string): string | null => {
  const t = input.trim();
  return t === "" ? null : t;
};

export function edit<K extends keyof GitConfig>(config: GitConfig, key: K, value: GitConfig[K]): GitConfig {
  return { ...config, [key]: value };
}
