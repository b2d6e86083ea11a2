import { commandErrorMessage } from "../../core/client";

// A provider store's request: `flag` is set while it runs, and a failure puts its words on the
// store's `error` line (and hands them to `onError`, most often a toast) with `failed` as the answer.
// `words` makes the failure's text.
export function trackedRequest<F extends string, E extends string>(
  set: (patch: { [K in F]?: boolean } & { [K in E]?: string | null }) => void,
  flag: F,
  error: E,
  words: (e: unknown) => string = commandErrorMessage,
) {
  type Patch = Parameters<typeof set>[0];
  return async <T,>(f: () => Promise<T>, failed: T, onError?: (message: string) => void): Promise<T> => {
    set({ [flag]: true, [error]: null } as Patch);
    try {
      return await f();
    } catch (e) {
      const message = words(e);
      set({ [error]: message } as Patch);
      onError?.(message);
      return failed;
    } finally {
      set({ [flag]: false } as Patch);
    }
  };
}
