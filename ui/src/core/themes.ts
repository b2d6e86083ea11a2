// Colour themes: each replaces the eighteen colour variables on the document's root element.
export const COLOR_VARIABLES = [
  "--bg-primary",
  "--bg-secondary",
  "--bg-tertiary",
  "--bg-hover",
  "--bg-selected",
  "--text-primary",
  "--text-secondary",
  "--text-muted",
  "--accent-blue",
  "--accent-green",
  "--accent-red",
  "--accent-orange",
  "--accent-purple",
  "--accent-cyan",
  "--border-color",
  "--border-subtle",
  "--scrollbar-bg",
  "--scrollbar-thumb",
] as const;

export interface ColorTheme {
  id: string;
  name: string;
  colors: string[]; // in the order of COLOR_VARIABLES
}

export const THEMES: ColorTheme[] = [
  {
    id: "dark",
    name: "Dark",
    colors: [
      "#1a1b26", "#24283b", "#1f2335", "#292e42", "#364a82", "#c0caf5", "#9aa5ce", "#565f89", "#7aa2f7",
      "#9ece6a", "#f7768e", "#e0af68", "#bb9af7", "#7dcfff", "#3b4261", "#292e42", "#1f2335", "#3b4261",
    ],
  },
  {
    id: "light",
    name: "Light",
    colors: [
      "#f5f6fa", "#ffffff", "#eceef4", "#e3e6ef", "#c9d6f5", "#2a2f45", "#4c5370", "#8a90a8", "#3d6fd9",
      "#3f8f2f", "#d1435b", "#b7791f", "#8a5cd1", "#1f8fb8", "#cdd1de", "#e3e6ef", "#eceef4", "#c3c8d6",
    ],
  },
];

export function findTheme(id: string | null | undefined): ColorTheme {
  return THEMES.find((t) => t.id === id) ?? THEMES[0];
}

export function applyTheme(id: string | null | undefined, root: HTMLElement = document.documentElement): void {
  const theme = findTheme(id);
  COLOR_VARIABLES.forEach((name, i) => root.style.setProperty(name, theme.colors[i]));
  root.style.colorScheme = theme.id === "light" ? "light" : "dark";
}
