// The page's syntax highlighter: loaded on first use, with the JavaScript regex engine (no
// WebAssembly under the page's content-security policy); each grammar loads when first needed.
import type { SyntaxToken } from "./wordDiff";
import type { Tokenizer } from "./highlight";

const THEME = "tokyo-night";

type Core = {
  loadLanguage(...langs: unknown[]): Promise<void>;
  getLoadedLanguages(): string[];
  codeToTokensBase(code: string, options: { lang: string; theme: string }): { content: string; color?: string; fontStyle?: number }[][];
};

let core: Promise<Core> | null = null;
const failedLanguages = new Set<string>();

async function load(): Promise<Core> {
  const [{ createHighlighterCore }, { createJavaScriptRegexEngine }, theme] = await Promise.all([
    import("shiki/core"),
    import("shiki/engine/javascript"),
    import("@shikijs/themes/tokyo-night"),
  ]);
  const h = await createHighlighterCore({
    themes: [theme.default],
    langs: [],
    engine: createJavaScriptRegexEngine({ forgiving: true }),
  });
  return h as unknown as Core;
}

// The grammars the page can load: those of the languages that file names map to. Each is its
// own script asset, and every script asset is named by its hash in the pages' security policy,
// so the set stays small instead of bundling every grammar the highlighter knows.
const GRAMMARS: Record<string, () => Promise<{ default: unknown }>> = {
  "typescript": () => import("@shikijs/langs/typescript"),
  "tsx": () => import("@shikijs/langs/tsx"),
  "javascript": () => import("@shikijs/langs/javascript"),
  "jsx": () => import("@shikijs/langs/jsx"),
  "json": () => import("@shikijs/langs/json"),
  "jsonc": () => import("@shikijs/langs/jsonc"),
  "markdown": () => import("@shikijs/langs/markdown"),
  "css": () => import("@shikijs/langs/css"),
  "scss": () => import("@shikijs/langs/scss"),
  "less": () => import("@shikijs/langs/less"),
  "html": () => import("@shikijs/langs/html"),
  "vue": () => import("@shikijs/langs/vue"),
  "svelte": () => import("@shikijs/langs/svelte"),
  "python": () => import("@shikijs/langs/python"),
  "ruby": () => import("@shikijs/langs/ruby"),
  "rust": () => import("@shikijs/langs/rust"),
  "go": () => import("@shikijs/langs/go"),
  "java": () => import("@shikijs/langs/java"),
  "kotlin": () => import("@shikijs/langs/kotlin"),
  "scala": () => import("@shikijs/langs/scala"),
  "swift": () => import("@shikijs/langs/swift"),
  "c": () => import("@shikijs/langs/c"),
  "cpp": () => import("@shikijs/langs/cpp"),
  "csharp": () => import("@shikijs/langs/csharp"),
  "fsharp": () => import("@shikijs/langs/fsharp"),
  "php": () => import("@shikijs/langs/php"),
  "perl": () => import("@shikijs/langs/perl"),
  "lua": () => import("@shikijs/langs/lua"),
  "r": () => import("@shikijs/langs/r"),
  "shellscript": () => import("@shikijs/langs/shellscript"),
  "powershell": () => import("@shikijs/langs/powershell"),
  "sql": () => import("@shikijs/langs/sql"),
  "yaml": () => import("@shikijs/langs/yaml"),
  "toml": () => import("@shikijs/langs/toml"),
  "ini": () => import("@shikijs/langs/ini"),
  "xml": () => import("@shikijs/langs/xml"),
  "dart": () => import("@shikijs/langs/dart"),
  "elixir": () => import("@shikijs/langs/elixir"),
  "erlang": () => import("@shikijs/langs/erlang"),
  "haskell": () => import("@shikijs/langs/haskell"),
  "clojure": () => import("@shikijs/langs/clojure"),
  "ocaml": () => import("@shikijs/langs/ocaml"),
  "zig": () => import("@shikijs/langs/zig"),
  "nim": () => import("@shikijs/langs/nim"),
  "viml": () => import("@shikijs/langs/viml"),
  "terraform": () => import("@shikijs/langs/terraform"),
  "proto": () => import("@shikijs/langs/proto"),
  "graphql": () => import("@shikijs/langs/graphql"),
  "cmake": () => import("@shikijs/langs/cmake"),
  "groovy": () => import("@shikijs/langs/groovy"),
  "objective-c": () => import("@shikijs/langs/objective-c"),
  "objective-cpp": () => import("@shikijs/langs/objective-cpp"),
  "julia": () => import("@shikijs/langs/julia"),
  "solidity": () => import("@shikijs/langs/solidity"),
  "latex": () => import("@shikijs/langs/latex"),
  "diff": () => import("@shikijs/langs/diff"),
  "docker": () => import("@shikijs/langs/docker"),
  "make": () => import("@shikijs/langs/make"),
};

async function ensureLanguage(h: Core, lang: string): Promise<boolean> {
  if (failedLanguages.has(lang)) return false;
  if (h.getLoadedLanguages().includes(lang)) return true;
  const loader = GRAMMARS[lang];
  if (!loader) {
    failedLanguages.add(lang);
    return false;
  }
  try {
    await h.loadLanguage((await loader()).default);
    return true;
  } catch (e) {
    failedLanguages.add(lang);
    console.error(`grammar ${lang} failed to load`, e);
    return false;
  }
}

export const shikiTokenizer: Tokenizer = async (lines, language) => {
  if (!core) core = load();
  const h = await core;
  if (!(await ensureLanguage(h, language))) return lines.map((content) => [{ content }]);
  // Tokenising is synchronous; a task boundary before each hunk lets the page paint and handle
  // input between hunks instead of only after the last one.
  await new Promise<void>((resolve) => setTimeout(resolve, 0));
  const rows = h.codeToTokensBase(lines.join("\n"), { lang: language, theme: THEME });
  return lines.map((line, i): SyntaxToken[] => {
    const toks = rows[i];
    if (!toks) return [{ content: line }];
    return toks.map((t) => ({ content: t.content, color: t.color, fontStyle: t.fontStyle }));
  });
};
