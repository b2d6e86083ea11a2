// The clone dialog's pure parts: sizes, the folder a URL clones into, the shallow depth and the
// words shown for each stage of the back end's "clone-progress" events.
import { create } from "zustand";

export interface CloneProgress {
  stage: string;
  received_objects: number;
  total_objects: number;
  received_bytes: number;
  percent: number;
}

export const FALLBACK_REPO_NAME = "repository";
export const CLONE_FAILED = "Could not clone the repository";
export const MISSING_URL = "Enter the URL of the repository to clone";
export const MISSING_FOLDER = "Choose the folder to clone into";

const UNITS = ["B", "KB", "MB", "GB"];

export function formatSize(bytes: number): string {
  if (!(bytes > 0)) return "0 B";
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${Number(value.toFixed(1))} ${UNITS[unit]}`;
}

// The last path segment of the URL without ".git": "https://host/a/project.git" and
// "git@host:a/project.git" both give "project".
export function cloneTargetName(url: string): string {
  const trimmed = url.trim().replace(/[\\/]+$/, "");
  const segment = trimmed.split(/[\\/:]/).pop() ?? "";
  const name = segment.replace(/\.git$/i, "");
  return name && name !== "." && name !== ".." ? name : FALLBACK_REPO_NAME;
}

export const joinFolder = (folder: string, name: string) => `${folder.replace(/\/+$/, "")}/${name}`;

// The folder field names the folder that holds the clone, whichever way it was filled (the
// profile's folder, Browse or typing): the clone itself goes into a new folder of the
// repository's name inside it.
export function cloneTarget(folder: string, name: string): string {
  return joinFolder(folder.trim(), name);
}

export function normaliseDepth(input: string | number): number {
  const n = typeof input === "number" ? input : Number.parseInt(input, 10);
  if (!Number.isFinite(n) || n < 1) return 1;
  return Math.min(9999, Math.floor(n));
}

export const startingProgress = (): CloneProgress => ({ stage: "starting", received_objects: 0, total_objects: 0, received_bytes: 0, percent: 0 });

export function stageTitle(stage: string): string {
  switch (stage) {
    case "starting":
      return "Connecting...";
    case "downloading":
    case "receiving":
      return "Receiving objects";
    case "resolving":
      return "Resolving deltas";
    case "checkout":
      return "Checking out files";
    case "complete":
    case "completed":
      return "Clone complete";
    default:
      return "Cloning...";
  }
}

export function stageSubtitle(p: CloneProgress): string {
  if ((p.stage === "downloading" || p.stage === "receiving") && p.total_objects > 0) {
    const size = p.received_bytes > 0 ? ` (${formatSize(p.received_bytes)})` : "";
    return `Downloading objects: ${p.received_objects} / ${p.total_objects}${size}`;
  }
  if (p.stage === "starting") return "Contacting the remote";
  if (p.stage === "complete" || p.stage === "completed") return "Opening the repository";
  return "";
}

// Who may open the dialog: the welcome area, the tab bar's menus, the header and Ctrl+N.
interface CloneDialogState {
  open: boolean;
  setOpen(open: boolean): void;
}
export const useCloneDialog = create<CloneDialogState>()((set) => ({ open: false, setOpen: (open) => set({ open }) }));
