// Other people's HTML (a repository's markdown, a work item's description) as the page may show
// it: text, structure, tables and images, and nothing that runs, sends, takes input, draws
// outside its own box or moves the program's tab. Every view that shows such HTML takes it from
// here and shows it with <OutsideHtml>, whose click handling goes with the links rewritten here.
import DOMPurify, { type Config } from "dompurify";
import { EXTERNAL_SCHEMES } from "./client";

// Where a rewritten link leads: only the shown HTML's click handler reads it, and only to hand a
// web address to the system opener.
export const EXTERNAL_HREF = "data-external-href";

// HTML that went through sanitizeHtml; the view that shows it accepts nothing else.
export type SanitizedHtml = string & { readonly sanitized: true };

const CONFIG: Config = {
  USE_PROFILES: { html: true },
  FORBID_TAGS: [
    // a stylesheet restyles the whole page, not just the shown HTML
    "style",
    "link",
    // a form posts what is typed (and the browser's cookies) wherever its action says
    "form",
    "input",
    "button",
    "textarea",
    "select",
    "option",
    "optgroup",
    "datalist",
    // other documents, and what changes how this one loads and resolves addresses
    "iframe",
    "frame",
    "frameset",
    "object",
    "embed",
    "base",
    "meta",
    // an open dialog sits above the content around it
    "dialog",
  ],
  FORBID_ATTR: [
    "style",
    // the page's own classes include full-window ones (the modal overlay)
    "class",
    // a label clicks the control its "for" names, which would be one of the page's own
    "for",
    "formaction",
    "action",
    "target",
    "srcdoc",
    "ping",
    "download",
    "popover",
    "popovertarget",
    "popovertargetaction",
  ],
  // data-* attributes are what the page's own delegated handlers look for
  ALLOW_DATA_ATTR: false,
  // ids and names get a prefix, so none clobbers a global or stands in for one of the page's
  SANITIZE_NAMED_PROPS: true,
};

const NAMED_PREFIX = "user-content-";

// A web address the opener may take, or null for anything else (relative, mailto:, other schemes).
function webAddress(href: string): string | null {
  try {
    const url = new URL(href.trim());
    return EXTERNAL_SCHEMES.includes(url.protocol) ? url.href : null;
  } catch {
    return null;
  }
}

// Links keep an href only when it is a same-document anchor. A web link keeps its address where
// the click handler finds it (and in its title, since no status bar shows where it leads); any
// other link stays as text. Without an href, no click, middle click, keyboard activation or
// "open in new tab" can navigate.
function rewriteLinks(node: Element) {
  node.removeAttribute(EXTERNAL_HREF);
  const isLink = node.nodeName === "A";
  if (isLink) node.setAttribute("rel", "noopener noreferrer");
  const href = node.getAttribute("href");
  if (href === null) return;
  if (isLink && href.startsWith("#")) return;
  node.removeAttribute("href");
  const url = isLink ? webAddress(href) : null;
  if (!url) return;
  node.setAttribute(EXTERNAL_HREF, url);
  node.setAttribute("title", url);
  node.setAttribute("role", "link");
  node.setAttribute("tabindex", "0");
}

// DOMPurify's hooks belong to its instance: this one is only used here, so the rewriting applies
// to every caller of sanitizeHtml and to nothing else.
let purifier: ReturnType<typeof DOMPurify> | null = null;
function instance() {
  if (!purifier) {
    purifier = DOMPurify(window);
    purifier.addHook("afterSanitizeAttributes", rewriteLinks);
  }
  return purifier;
}

export function sanitizeHtml(html: string): SanitizedHtml {
  return instance().sanitize(html, CONFIG) as SanitizedHtml;
}

export type LinkAction = { kind: "open"; url: string } | { kind: "anchor"; target: Element | null } | { kind: "none" };

// What activating `target` inside the shown HTML `root` does: hand a web address to the opener,
// scroll to an anchor of that HTML (never to one of the page's own elements), or nothing.
// Null when `target` is not in a link of `root`.
export function linkAction(target: EventTarget | null, root: Element): LinkAction | null {
  const link = target instanceof Element ? target.closest("a") : null;
  if (!link || !root.contains(link)) return null;
  const url = link.getAttribute(EXTERNAL_HREF);
  if (url) return { kind: "open", url };
  const href = link.getAttribute("href");
  if (href?.startsWith("#")) {
    let name = href.slice(1);
    try {
      name = decodeURIComponent(name);
    } catch {
      // a malformed escape is looked up as written
    }
    const candidates = [...root.querySelectorAll("[id], a[name]")];
    const named = (n: string) => candidates.find((e) => e.id === n || (e.nodeName === "A" && e.getAttribute("name") === n));
    const found = named(NAMED_PREFIX + name) ?? named(name) ?? null;
    return { kind: "anchor", target: found };
  }
  return { kind: "none" };
}
