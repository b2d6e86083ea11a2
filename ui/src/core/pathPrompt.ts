// A typed path in place of the native folder dialog, for shells that have none. What the user
// types is checked before the prompt closes: a path that names no folder leaves the prompt open
// with the reason under the field, so a typo is mended where it was made.
import { create } from "zustand";
import { commandErrorMessage, openDialog } from "./client";

// A submitted path's fate: a value closes the prompt with it, an error keeps the prompt open.
export type PathCheck<T> = { value: T } | { error: string };

interface PathPromptState {
  title: string | null;
  // what the field asks for; a folder unless the caller names a file
  label: string | null;
  // the reason the last submitted path was not taken
  error: string | null;
  checking: boolean;
  submit: ((path: string) => void) | null;
  cancel: (() => void) | null;
}

const closed = { title: null, label: null, error: null, checking: false, submit: null, cancel: null };

export const usePathPrompt = create<PathPromptState>()(() => ({ ...closed }));

// Opens the prompt; resolves with the value `check` gives for the first path it accepts, or null
// when the prompt is cancelled (or another prompt takes its place).
export function requestPath<T>(
  title: string,
  check: (path: string) => Promise<PathCheck<T>>,
  label: string | null = null,
): Promise<T | null> {
  usePathPrompt.getState().cancel?.();
  return new Promise((resolve) => {
    let done = false;
    const finish = (value: T | null) => {
      if (done) return;
      done = true;
      usePathPrompt.setState(closed);
      resolve(value);
    };
    let attempt = 0;
    usePathPrompt.setState({
      title,
      label,
      error: null,
      checking: false,
      cancel: () => finish(null),
      async submit(text) {
        const path = text.trim();
        if (done || path === "") return;
        const mine = ++attempt;
        usePathPrompt.setState({ checking: true, error: null });
        let result: PathCheck<T>;
        try {
          result = await check(path);
        } catch (e) {
          result = { error: commandErrorMessage(e) };
        }
        // a later submission, or the prompt's end, has taken over
        if (done || mine !== attempt) return;
        if ("error" in result) usePathPrompt.setState({ checking: false, error: result.error });
        else finish(result.value);
      },
    });
  });
}

// The prompt's own controls: a path to check, or null to cancel.
export function answerPath(path: string | null): void {
  const { submit, cancel } = usePathPrompt.getState();
  if (path === null) cancel?.();
  else submit?.(path);
}

// A folder from the native dialog, or, where the shell has none (the served page), typed into the
// path prompt; null when the user chooses none.
export async function chooseFolder(title: string, defaultPath?: string): Promise<string | null> {
  let picked: string | string[] | null;
  try {
    picked = await openDialog({ directory: true, multiple: false, title, defaultPath });
  } catch {
    return requestPath(title, async (path) => ({ value: path }));
  }
  return Array.isArray(picked) ? (picked[0] ?? null) : picked;
}
