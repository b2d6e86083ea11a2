// The convention every command hook follows: a tracked action switches `loading` on and clears
// `error` around its call; a failure lands in `error` (unless the action is silent) and the
// action resolves to its neutral value instead of throwing.
import { useCallback, useMemo, useRef, useState } from "react";
import { commandErrorMessage, handleCommandError, invokeCommand, type CommandArgs } from "../client";
import { useAppStore } from "../appStore";

export interface RunOptions<T> {
  tracked?: boolean;
  silent?: boolean;
  banner?: string;
  neutral: T;
  map?: (result: unknown) => T;
  // told the failure text as well, for an action that reports it twice
  onError?: (text: string) => void;
}

export interface Runner {
  loading: boolean;
  error: string | null;
  setError: (e: string | null) => void;
  run<T>(command: string, args: CommandArgs, options: RunOptions<T>): Promise<T>;
}

// Sent as null when empty or missing.
export const orNull = <T,>(v: T | null | undefined | ""): T | null => (v === undefined || v === "" ? null : v);

export function useCommandRunner(): Runner {
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const pending = useRef(0);
  const run = useCallback(async <T,>(command: string, args: CommandArgs, options: RunOptions<T>): Promise<T> => {
    const { tracked = false, silent = false, banner, neutral, map, onError } = options;
    if (tracked) {
      pending.current += 1;
      setLoading(true);
      setError(null);
    }
    if (banner) useAppStore.getState().setOperation(banner);
    try {
      const result = await invokeCommand(command, args);
      return map ? map(result) : (result as T);
    } catch (e) {
      if (!silent) handleCommandError(e, setError);
      onError?.(commandErrorMessage(e));
      return neutral;
    } finally {
      if (banner) useAppStore.getState().clearOperation();
      if (tracked) {
        pending.current -= 1;
        if (pending.current === 0) setLoading(false);
      }
    }
  }, []);
  return useMemo(() => ({ loading, error, setError, run }), [loading, error, run]);
}

// The operation banner over a long remote call: up before it is sent, down with its answer,
// whether it succeeds or fails.
export async function withOperationBanner<T>(banner: string, body: () => Promise<T>): Promise<T> {
  useAppStore.getState().setOperation(banner);
  try {
    return await body();
  } finally {
    useAppStore.getState().clearOperation();
  }
}
