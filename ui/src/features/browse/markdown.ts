// Markdown of a repository's files, rendered as GitHub-flavoured markdown and sanitised: what a
// file holds never runs (no scripts, no event handlers, no javascript: links).
import DOMPurify from "dompurify";
import { marked } from "marked";

export function renderMarkdown(text: string): string {
  const html = marked.parse(text, { gfm: true, async: false }) as string;
  return DOMPurify.sanitize(html, { USE_PROFILES: { html: true } });
}
