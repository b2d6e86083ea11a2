// The page's services over the command client: one way to call a command, one way to turn a
// failure into text, links, the clipboard, file dialogs and back-end events.
import { invoke, listen as listenRaw } from "./ipc";

export type CommandArgs = Record<string, unknown>;

export function invokeCommand<T = unknown>(name: string, args: CommandArgs = {}, _options?: unknown): Promise<T> {
  return invoke<T>(name, args);
}

// A rejection carries the back end's error string; anything else is shown in its string form.
export function commandErrorMessage(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message || String(error);
  if (error === null || error === undefined) return String(error);
  if (typeof error === "object") {
    try {
      return JSON.stringify(error);
    } catch {
      return String(error);
    }
  }
  return String(error);
}

export function handleCommandError(error: unknown, setError: (message: string) => void): false {
  setError(commandErrorMessage(error));
  return false;
}

// Narrower than the opener's own scope (which also admits mailto: and tel:): the page opens only
// web addresses.
export const EXTERNAL_SCHEMES: readonly string[] = ["http:", "https:"];

export function externalUrl(address: string | null | undefined): string | null {
  if (!address) return null;
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    console.error("openExternal: invalid address", address);
    return null;
  }
  if (!EXTERNAL_SCHEMES.includes(url.protocol)) {
    console.error("openExternal: blocked scheme", url.protocol);
    return null;
  }
  return url.toString();
}

export function openExternal(address: string | null | undefined): void {
  const url = externalUrl(address);
  if (url === null) return;
  invokeCommand("plugin:opener|open_url", { url }).catch((e) => console.error("openExternal failed", e));
}

export async function copyText(text: string): Promise<boolean> {
  try {
    await invokeCommand("plugin:clipboard-manager|write_text", { text });
    return true;
  } catch {
    // The shell may refuse its clipboard plug-in; that is expected, so only the page's own
    // clipboard and then the back end are tried.
    console.warn("Shell clipboard unavailable, trying the page clipboard");
  }
  try {
    if (typeof navigator === "undefined" || !navigator.clipboard) throw new Error("no page clipboard");
    await navigator.clipboard.writeText(text);
    return true;
  } catch (e) {
    console.error("Page clipboard failed", e);
  }
  try {
    await invokeCommand("copy_to_clipboard", { text });
    return true;
  } catch (e) {
    console.error("Back-end clipboard failed", e);
    return false;
  }
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}
export interface DialogOptions {
  directory?: boolean;
  multiple?: boolean;
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export async function openDialog(options: DialogOptions): Promise<string | string[] | null> {
  const result = await invokeCommand<string | string[] | null>("plugin:dialog|open", {
    options: Object.freeze({ ...options }),
  });
  return result ?? null;
}

export async function saveDialog(options: DialogOptions): Promise<string | null> {
  const result = await invokeCommand<string | null>("plugin:dialog|save", { options: Object.freeze({ ...options }) });
  return result ?? null;
}

export interface BackendEvent<T> {
  event: string;
  payload: T;
}
export type Unlisten = () => void;

export function listen<T = unknown>(event: string, handler: (e: BackendEvent<T>) => void): Promise<Unlisten> {
  return listenRaw<T>(event, (payload) => handler({ event, payload }));
}

export async function once<T = unknown>(event: string, handler: (e: BackendEvent<T>) => void): Promise<Unlisten> {
  let stop: Unlisten | null = null;
  let done = false;
  stop = await listen<T>(event, (e) => {
    if (done) return;
    done = true;
    stop?.();
    handler(e);
  });
  if (done) stop();
  return stop;
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return invokeCommand<void>("plugin:event|emit", { event, payload });
}
