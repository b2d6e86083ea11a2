// Markdown of a repository's files, rendered as GitHub-flavoured markdown and sanitised as all
// outside HTML is: what a file holds never runs, takes input, draws over the page or moves its tab.
import { Marked } from "marked";
import { sanitizeHtml, type SanitizedHtml } from "../../core/sanitize";

// Task-list boxes are inputs, which the sanitiser drops; they show as the marks they stand for.
const markdown = new Marked({
  gfm: true,
  async: false,
  renderer: {
    checkbox: ({ checked }) => (checked ? "☑ " : "☐ "),
  },
});

export function renderMarkdown(text: string): SanitizedHtml {
  return sanitizeHtml(markdown.parse(text) as string);
}
