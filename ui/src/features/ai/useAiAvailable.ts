// Whether the assistant's buttons are offered: read when a view mounts and again when the
// settings are saved in this page.
import { useEffect, useState } from "react";
import { invokeCommand } from "../../core/client";
import { aiUsable } from "./useAi";
import type { AiSettings } from "./types";

const listeners = new Set<() => void>();
export const aiSettingsChanged = () => listeners.forEach((l) => l());

export function useAiAvailable(): boolean {
  const [available, setAvailable] = useState(false);
  useEffect(() => {
    let live = true;
    const read = () =>
      invokeCommand<AiSettings>("get_ai_settings")
        .then((s) => live && setAvailable(aiUsable(s)))
        .catch(() => live && setAvailable(false));
    read();
    listeners.add(read);
    return () => {
      live = false;
      listeners.delete(read);
    };
  }, []);
  return available;
}
