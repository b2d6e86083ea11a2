import { memo } from "react";
import { over, readableOn } from "../../core/contrast";
import { findTheme } from "../../core/themes";
import { useUiStore } from "../../core/uiStore";
import type { HighlightEntry } from "./highlight";
import styles from "./DiffViewer.module.css";

// The highlighter's colours are made for one dark theme. Shown on another theme's lines (above
// all a light one) they are moved just far enough to read at 4.5:1 on each background a line can
// have: the page's own, the added and removed lines' tints, and a changed word's over those.
const TINTS: [number, number, number, number][] = [
  [158, 206, 106, 0.15],
  [247, 118, 142, 0.15],
  [158, 206, 106, 0.35],
  [247, 118, 142, 0.35],
];
const readable = new Map<string, Map<string, string>>();
function themedColor(themeId: string, color: string): string {
  let colors = readable.get(themeId);
  if (!colors) readable.set(themeId, (colors = new Map()));
  let shown = colors.get(color);
  if (shown === undefined) {
    const t = findTheme(themeId).colors;
    const line = TINTS.slice(0, 2).map((tint) => over(t["bg-primary"], tint));
    // a changed word's tint lies over its line's
    const word = line.map((bg, i) => over(bg, TINTS[i + 2]));
    const backgrounds = [t["bg-primary"], t["bg-secondary"], ...line, ...word];
    shown = readableOn(color, backgrounds);
    colors.set(color, shown);
  }
  return shown;
}

// fontStyle bits of the highlighter: 1 italic, 2 bold, 4 underline.
function tokenStyle(color?: string, fontStyle?: number): React.CSSProperties | undefined {
  if (!color && !fontStyle) return undefined;
  const s: React.CSSProperties = {};
  if (color) s.color = color;
  if (fontStyle) {
    if (fontStyle & 1) s.fontStyle = "italic";
    if (fontStyle & 2) s.fontWeight = "bold";
    if (fontStyle & 4) s.textDecoration = "underline";
  }
  return s;
}

export const LineContent = memo(function LineContent({ text, entry }: { text: string; entry?: HighlightEntry }) {
  const themeId = useUiStore((s) => s.themeId);
  const tokens = entry?.wordDiffTokens ?? entry?.syntaxTokens;
  if (!tokens || tokens.length === 0) return <>{text}</>;
  return (
    <>
      {tokens.map((t, i) => (
        <span
          key={i}
          className={"changed" in t && t.changed ? styles.changed : undefined}
          style={tokenStyle(t.color ? themedColor(themeId, t.color) : undefined, t.fontStyle)}
        >
          {t.content}
        </span>
      ))}
    </>
  );
});
