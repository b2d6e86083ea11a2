// Colour themes: each sets the eighteen colour variables on the document's root element and
// records whether it is light or dark.
export const COLOR_KEYS = [
  "bg-primary",
  "bg-secondary",
  "bg-tertiary",
  "bg-hover",
  "bg-selected",
  "text-primary",
  "text-secondary",
  "text-muted",
  "accent-blue",
  "accent-green",
  "accent-red",
  "accent-orange",
  "accent-purple",
  "accent-cyan",
  "border-color",
  "border-subtle",
  "scrollbar-bg",
  "scrollbar-thumb",
] as const;
export type ColorKey = (typeof COLOR_KEYS)[number];
export const COLOR_VARIABLES = COLOR_KEYS.map((k) => `--${k}`);

export interface ColorTheme {
  id: string;
  name: string;
  type: "dark" | "light";
  colors: Record<ColorKey, string>;
}

function theme(id: string, name: string, type: "dark" | "light", values: string[]): ColorTheme {
  const colors = {} as Record<ColorKey, string>;
  COLOR_KEYS.forEach((k, i) => (colors[k] = values[i]));
  return { id, name, type, colors };
}

// Values in the order of COLOR_KEYS.
export const THEMES: ColorTheme[] = [
  theme("dark", "Dark", "dark", [
    "#1a1b26", "#24283b", "#1f2335", "#292e42", "#364a82", "#c0caf5", "#9aa5ce", "#565f89", "#7aa2f7",
    "#9ece6a", "#f7768e", "#e0af68", "#bb9af7", "#7dcfff", "#3b4261", "#292e42", "#1f2335", "#3b4261",
  ]),
  theme("light", "Light", "light", [
    "#f5f6fa", "#ffffff", "#eceef4", "#dde0e4", "#c9d6f5", "#2a2f45", "#4c5370", "#8a90a8", "#3d6fd9",
    "#3f8f2f", "#cf222e", "#bf8700", "#8a5cd1", "#1f8fb8", "#cdd1de", "#e3e6ef", "#eceef4", "#c3c8d6",
  ]),
  theme("github-dark", "GitHub Dark", "dark", [
    "#0d1117", "#161b22", "#010409", "#1f2630", "#1f3a5f", "#e6edf3", "#9198a1", "#6e7681", "#4493f8",
    "#3fb950", "#f85149", "#d29922", "#ab7df8", "#39c5cf", "#30363d", "#21262d", "#0d1117", "#30363d",
  ]),
  theme("dracula", "Dracula", "dark", [
    "#282a36", "#21222c", "#191a21", "#343746", "#44475a", "#f8f8f2", "#bfbfbf", "#6272a4", "#8be9fd",
    "#50fa7b", "#ff5555", "#ffb86c", "#bd93f9", "#8be9fd", "#44475a", "#343746", "#21222c", "#44475a",
  ]),
  theme("nord", "Nord", "dark", [
    "#2e3440", "#3b4252", "#2e3440", "#434c5e", "#4c566a", "#eceff4", "#d8dee9", "#7b88a1", "#81a1c1",
    "#a3be8c", "#bf616a", "#d08770", "#b48ead", "#88c0d0", "#4c566a", "#3b4252", "#2e3440", "#4c566a",
  ]),
  theme("mocha", "Mocha", "dark", [
    "#1e1e2e", "#181825", "#181825", "#313244", "#45475a", "#cdd6f4", "#bac2de", "#6c7086", "#89b4fa",
    "#a6e3a1", "#f38ba8", "#fab387", "#cba6f7", "#89dceb", "#45475a", "#313244", "#181825", "#45475a",
  ]),
  theme("one-dark", "One Dark", "dark", [
    "#282c34", "#2c313c", "#21252b", "#323842", "#3e4451", "#abb2bf", "#9da5b4", "#5c6370", "#61afef",
    "#98c379", "#e06c75", "#d19a66", "#c678dd", "#56b6c2", "#3e4451", "#2c313c", "#21252b", "#4b5263",
  ]),
  theme("monokai", "Monokai", "dark", [
    "#272822", "#2d2e27", "#1e1f1c", "#3e3d32", "#575746", "#f8f8f2", "#cfcfc2", "#75715e", "#66d9ef",
    "#a6e22e", "#f92672", "#fd971f", "#ae81ff", "#66d9ef", "#49483e", "#3e3d32", "#1e1f1c", "#49483e",
  ]),
  theme("solarized-dark", "Solarized Dark", "dark", [
    "#002b36", "#073642", "#00212b", "#0a4050", "#124e5c", "#eee8d5", "#93a1a1", "#586e75", "#268bd2",
    "#859900", "#dc322f", "#cb4b16", "#6c71c4", "#2aa198", "#073642", "#0a4050", "#002b36", "#124e5c",
  ]),
  theme("solarized-light", "Solarized Light", "light", [
    "#fdf6e3", "#eee8d5", "#e8e1cb", "#e4dcc3", "#d6cfb4", "#073642", "#586e75", "#93a1a1", "#268bd2",
    "#859900", "#dc322f", "#cb4b16", "#6c71c4", "#2aa198", "#d3cbb7", "#e4dcc3", "#eee8d5", "#c9c1a8",
  ]),
];

export function findTheme(id: string | null | undefined): ColorTheme {
  return THEMES.find((t) => t.id === id) ?? THEMES[0];
}

export function applyTheme(id: string | null | undefined, root: HTMLElement = document.documentElement): void {
  const t = findTheme(id);
  for (const k of COLOR_KEYS) root.style.setProperty(`--${k}`, t.colors[k]);
  root.dataset.themeType = t.type;
  root.style.colorScheme = t.type;
}
