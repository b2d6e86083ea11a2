// Colour contrast as the web's accessibility guidelines measure it, and a text colour moved just
// far enough towards black or white to be read on every background it is shown on.

type Rgb = [number, number, number];

export function parseColor(text: string): Rgb | null {
  const t = text.trim().toLowerCase();
  let m = /^#([0-9a-f]{3})$/.exec(t);
  if (m) return [...m[1]].map((c) => parseInt(c + c, 16)) as Rgb;
  m = /^#([0-9a-f]{6})([0-9a-f]{2})?$/.exec(t);
  if (m) return [0, 2, 4].map((i) => parseInt(m![1].slice(i, i + 2), 16)) as Rgb;
  return null;
}

const hex = (rgb: Rgb) => `#${rgb.map((v) => Math.round(Math.max(0, Math.min(255, v))).toString(16).padStart(2, "0")).join("")}`;

function luminance([r, g, b]: Rgb): number {
  const lin = (v: number) => {
    const s = v / 255;
    return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
}

export function contrastRatio(a: string, b: string): number {
  const x = parseColor(a);
  const y = parseColor(b);
  if (!x || !y) return 1;
  const [hi, lo] = [luminance(x), luminance(y)].sort((p, q) => q - p);
  return (hi + 0.05) / (lo + 0.05);
}

// `tint` (r, g, b, alpha) laid over the opaque `base`.
export function over(base: string, tint: [number, number, number, number]): string {
  const b = parseColor(base) ?? [0, 0, 0];
  const [r, g, bl, a] = tint;
  return hex([b[0] + (r - b[0]) * a, b[1] + (g - b[1]) * a, b[2] + (bl - b[2]) * a]);
}

// `color` as it is when it reads at `min` or better on each of `backgrounds`; else the nearest
// colour towards black (on light backgrounds) or white (on dark ones) that does. A colour that
// cannot be read is left as it is.
export function readableOn(color: string, backgrounds: readonly string[], min = 4.5): string {
  const rgb = parseColor(color);
  if (!rgb || backgrounds.length === 0) return color;
  const worst = (c: string) => Math.min(...backgrounds.map((bg) => contrastRatio(c, bg)));
  if (worst(color) >= min) return color;
  const light = backgrounds.reduce((n, bg) => n + luminance(parseColor(bg) ?? [0, 0, 0]), 0) / backgrounds.length > 0.18;
  const target: Rgb = light ? [0, 0, 0] : [255, 255, 255];
  for (let step = 1; step <= 20; step++) {
    const f = step / 20;
    const next = hex([0, 1, 2].map((i) => rgb[i] + (target[i] - rgb[i]) * f) as Rgb);
    if (worst(next) >= min) return next;
  }
  return hex(target);
}
