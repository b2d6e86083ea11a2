// Per-line syntax tokens and word-level marks of a file diff.
import { pairChangedLines } from "./pairing";
import { lineKey, type DiffLineKey, type FileDiff } from "./types";
import { wordDiffTokens, type RenderToken, type SyntaxToken } from "./wordDiff";

export const HIGHLIGHT_LINE_LIMIT = 3000;

export interface HighlightEntry {
  syntaxTokens: SyntaxToken[];
  wordDiffTokens: RenderToken[] | null;
}

export type HighlightMap = Map<DiffLineKey, HighlightEntry>;

// Tokenises the lines of one hunk at once, one token list per line.
export type Tokenizer = (lines: string[], language: string) => Promise<SyntaxToken[][]>;

const BY_EXTENSION: Record<string, string> = {
  ts: "typescript", mts: "typescript", cts: "typescript", tsx: "tsx", js: "javascript", mjs: "javascript",
  cjs: "javascript", jsx: "jsx", json: "json", jsonc: "jsonc", md: "markdown", markdown: "markdown",
  css: "css", scss: "scss", less: "less", html: "html", htm: "html", vue: "vue", svelte: "svelte",
  py: "python", rb: "ruby", rs: "rust", go: "go", java: "java", kt: "kotlin", kts: "kotlin",
  scala: "scala", swift: "swift", c: "c", h: "c", cc: "cpp", cpp: "cpp", cxx: "cpp", hpp: "cpp",
  hh: "cpp", hxx: "cpp", cs: "csharp", fs: "fsharp", php: "php", pl: "perl", lua: "lua", r: "r",
  sh: "shellscript", bash: "shellscript", zsh: "shellscript", ps1: "powershell", sql: "sql",
  yml: "yaml", yaml: "yaml", toml: "toml", ini: "ini", xml: "xml", svg: "xml", dart: "dart",
  ex: "elixir", exs: "elixir", erl: "erlang", hs: "haskell", clj: "clojure", ml: "ocaml",
  zig: "zig", nim: "nim", vim: "viml", tf: "terraform", proto: "proto", graphql: "graphql",
  gql: "graphql", cmake: "cmake", groovy: "groovy", gradle: "groovy", m: "objective-c",
  mm: "objective-cpp", jl: "julia", sol: "solidity", tex: "latex", diff: "diff", patch: "diff",
};

const BY_NAME: Record<string, string> = {
  dockerfile: "docker", makefile: "make", "cmakelists.txt": "cmake", gemfile: "ruby", rakefile: "ruby",
  ".bashrc": "shellscript", ".zshrc": "shellscript", ".gitignore": "ini", ".editorconfig": "ini",
};

export function detectLanguage(path: string | null | undefined): string | null {
  if (!path) return null;
  const name = path.split("/").pop()!.toLowerCase();
  if (BY_NAME[name]) return BY_NAME[name];
  const dot = name.lastIndexOf(".");
  if (dot <= 0 && !name.startsWith(".")) return null;
  return BY_EXTENSION[name.slice(dot + 1)] ?? null;
}

export function countDiffLines(diff: FileDiff): number {
  let n = 0;
  for (const h of diff.hunks) n += h.lines.length;
  return n;
}

export function highlightCacheKey(diff: FileDiff, language: string): string {
  const parts = [language];
  for (const h of diff.hunks) for (const l of h.lines) parts.push(l.content);
  return parts.join("\u0000");
}

// Shown text of a line: the trailing line break belongs to the file, not to the cell.
export function displayText(content: string): string {
  return content.replace(/\r?\n$/, "");
}

// Null when a newer computation has started (isCurrent turned false between hunks).
export async function computeHighlightMap(
  diff: FileDiff,
  language: string,
  tokenize: Tokenizer,
  isCurrent: () => boolean = () => true,
): Promise<HighlightMap | null> {
  const map: HighlightMap = new Map();
  for (let hi = 0; hi < diff.hunks.length; hi++) {
    const hunk = diff.hunks[hi];
    const texts = hunk.lines.map((l) => displayText(l.content));
    const tokens = await tokenize(texts, language);
    if (!isCurrent()) return null;
    texts.forEach((_, li) => {
      map.set(lineKey(hi, li), { syntaxTokens: tokens[li] ?? [], wordDiffTokens: null });
    });
    for (const p of pairChangedLines(hunk.lines)) {
      const del = map.get(lineKey(hi, p.deleted))!;
      const add = map.get(lineKey(hi, p.added))!;
      const marks = wordDiffTokens(texts[p.deleted], texts[p.added], del.syntaxTokens, add.syntaxTokens);
      del.wordDiffTokens = marks.old;
      add.wordDiffTokens = marks.new;
    }
  }
  return map;
}

// Keeps the last computed map so that a reload with the same lines costs nothing.
export class HighlightCache {
  private key: string | null = null;
  private map: HighlightMap | null = null;
  private generation = 0;

  async get(diff: FileDiff | null, enabled: boolean, tokenize: Tokenizer): Promise<HighlightMap | null> {
    const gen = ++this.generation;
    const language = detectLanguage(diff?.path);
    if (!enabled || !diff || !language) return new Map();
    if (countDiffLines(diff) > HIGHLIGHT_LINE_LIMIT) {
      this.key = null;
      this.map = null;
      return new Map();
    }
    const key = highlightCacheKey(diff, language);
    if (key === this.key && this.map) return this.map;
    try {
      const map = await computeHighlightMap(diff, language, tokenize, () => gen === this.generation);
      if (!map || gen !== this.generation) return null;
      this.key = key;
      this.map = map;
      return map;
    } catch (e) {
      console.error("syntax highlighting failed", e);
      return gen === this.generation ? new Map() : null;
    }
  }
}
