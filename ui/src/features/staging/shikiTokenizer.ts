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
  const [{ createHighlighterCore }, { createJavaScriptRegexEngine }, themes] = await Promise.all([
    import("shiki/core"),
    import("shiki/engine/javascript"),
    import("shiki/themes"),
  ]);
  const h = await createHighlighterCore({
    themes: [themes.bundledThemes[THEME]],
    langs: [],
    engine: createJavaScriptRegexEngine({ forgiving: true }),
  });
  return h as unknown as Core;
}

async function ensureLanguage(h: Core, lang: string): Promise<boolean> {
  if (failedLanguages.has(lang)) return false;
  if (h.getLoadedLanguages().includes(lang)) return true;
  const { bundledLanguages } = await import("shiki/langs");
  const loader = (bundledLanguages as Record<string, (() => Promise<unknown>) | undefined>)[lang];
  if (!loader) {
    failedLanguages.add(lang);
    return false;
  }
  try {
    await h.loadLanguage(await loader());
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
