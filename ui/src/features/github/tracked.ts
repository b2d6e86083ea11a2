import { commandErrorMessage } from "../../core/client";

// A GitHub store's request: the loading flag while it runs, and on a failure its words on the
// store's error line (and to `onError`) with `failed` as the answer.
export function trackedRequest(set: (patch: { loading?: boolean; error?: string | null }) => void) {
  return async <T,>(f: () => Promise<T>, failed: T, onError?: (message: string) => void): Promise<T> => {
    set({ loading: true, error: null });
    try {
      return await f();
    } catch (e) {
      const message = commandErrorMessage(e);
      set({ error: message });
      onError?.(message);
      return failed;
    } finally {
      set({ loading: false });
    }
  };
}
