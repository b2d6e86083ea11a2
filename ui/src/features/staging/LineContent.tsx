import { memo } from "react";
import type { HighlightEntry } from "./highlight";
import styles from "./DiffViewer.module.css";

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
  const tokens = entry?.wordDiffTokens ?? entry?.syntaxTokens;
  if (!tokens || tokens.length === 0) return <>{text}</>;
  return (
    <>
      {tokens.map((t, i) => (
        <span
          key={i}
          className={"changed" in t && t.changed ? styles.changed : undefined}
          style={tokenStyle(t.color, t.fontStyle)}
        >
          {t.content}
        </span>
      ))}
    </>
  );
});
