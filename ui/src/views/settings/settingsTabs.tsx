// The tabs of the settings panel's main page, in order; the first opens by default. A page of
// its own joins by adding one entry here.
import type { ComponentType } from "react";
import type { ShortcutDefinition } from "../../core/shortcuts";
import { AiSettings } from "../../features/settings/AiSettings";
import { AppearanceSettings } from "../../features/settings/AppearanceSettings";
import { GitSettings } from "../../features/settings/GitSettings";
import { IntegrationsSettings } from "../../features/settings/IntegrationsSettings";
import { ShortcutsSettings } from "./ShortcutsSettings";

export interface SettingsTabProps {
  definitions: ShortcutDefinition[];
  onShortcutsChanged: () => void;
}

export interface SettingsTab {
  id: string;
  label: string;
  component: ComponentType<SettingsTabProps>;
}

export const SETTINGS_TABS: SettingsTab[] = [
  { id: "git", label: "Git", component: GitSettings },
  { id: "ai", label: "AI", component: AiSettings },
  { id: "appearance", label: "Appearance", component: AppearanceSettings },
  { id: "integrations", label: "Integrations", component: IntegrationsSettings },
  {
    id: "shortcuts",
    label: "Keyboard shortcuts",
    component: ({ definitions, onShortcutsChanged }) => <ShortcutsSettings definitions={definitions} onChanged={onShortcutsChanged} />,
  },
];

// Whether a settings page is one of the tabs rather than a page shown in their place.
export function isSettingsTab(view: string): boolean {
  return SETTINGS_TABS.some((t) => t.id === view);
}
