// A typed path in place of the native folder dialog, for shells that have none.
import { create } from "zustand";

interface PathPromptState {
  title: string | null;
  resolve: ((path: string | null) => void) | null;
}

export const usePathPrompt = create<PathPromptState>()(() => ({ title: null, resolve: null }));

export function requestPath(title: string): Promise<string | null> {
  usePathPrompt.getState().resolve?.(null);
  return new Promise((resolve) => usePathPrompt.setState({ title, resolve }));
}

export function answerPath(path: string | null): void {
  const { resolve } = usePathPrompt.getState();
  usePathPrompt.setState({ title: null, resolve: null });
  const trimmed = path?.trim() ?? "";
  resolve?.(trimmed === "" ? null : trimmed);
}
