// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { EXTERNAL_HREF, linkAction, sanitizeHtml } from "./sanitize";

// The sanitised text parsed back the way the page shows it.
function shown(html: string): HTMLElement {
  const root = document.createElement("div");
  root.innerHTML = sanitizeHtml(html);
  return root;
}

describe("outside HTML", () => {
  it.each([
    ["style", "<style>body { display: none }</style>"],
    ["form", '<form action="http://127.0.0.1:9/steal" method="post">inside</form>'],
    ["input", '<input name="x" value="typed">'],
    ["button", '<button type="submit">Go</button>'],
    ["textarea", "<textarea>typed</textarea>"],
    ["select", "<select><option>one</option></select>"],
    ["option", "<option>one</option>"],
    ["iframe", '<iframe src="http://127.0.0.1:9/"></iframe>'],
    ["frame", '<frameset><frame src="http://127.0.0.1:9/"></frameset>'],
    ["object", '<object data="http://127.0.0.1:9/x"></object>'],
    ["embed", '<embed src="http://127.0.0.1:9/x">'],
    ["base", '<base href="http://127.0.0.1:9/">'],
    ["meta", '<meta http-equiv="refresh" content="0;url=http://127.0.0.1:9/">'],
    ["link", '<link rel="stylesheet" href="http://127.0.0.1:9/x.css">'],
    ["dialog", "<dialog open>over everything</dialog>"],
    ["script", "<script>window.__pwned = 1</script>"],
  ])("drops <%s> and keeps the text around it", (tag, html) => {
    const root = shown(`<p>before</p>${html}<p>after</p>`);
    expect(root.querySelector(tag)).toBeNull();
    expect(root.querySelectorAll("p")).toHaveLength(2);
    expect(root.textContent).toContain("before");
    expect(root.textContent).toContain("after");
  });

  it.each([
    ["style", '<div style="position:fixed;inset:0;z-index:99999">cover</div>'],
    ["class", '<div class="modal-overlay">the page\'s own full-window class</div>'],
    ["for", '<label for="amend">a click here must not tick the page\'s own box</label>'],
    ["onclick", '<div onclick="window.__pwned = 1">x</div>'],
    ["onerror", '<img src="x" onerror="window.__pwned = 1">'],
    ["formaction", '<a formaction="http://127.0.0.1:9/">x</a>'],
    ["action", '<div action="http://127.0.0.1:9/">x</div>'],
    ["target", '<a href="#top" target="_blank">x</a>'],
    ["srcdoc", '<div srcdoc="<script>1</script>">x</div>'],
    ["ping", '<a href="#top" ping="http://127.0.0.1:9/ping">x</a>'],
    ["download", '<a href="#top" download="page.html">x</a>'],
    ["popover", "<div popover>x</div>"],
    ["data-work-item", '<div data-work-item="12">a click here must not reach the list\'s handlers</div>'],
  ])("drops the %s attribute", (attr, html) => {
    const root = shown(html);
    expect(root.querySelector(`[${attr}]`)).toBeNull();
    expect(root.innerHTML).not.toContain("__pwned");
  });

  it("keeps text, markup and images, without their style", () => {
    const root = shown(
      '<h1>Title</h1><p>Some <b>bold</b> and <code>code</code>.</p><table><tr><td>1</td></tr></table>' +
        '<img src="https://avatars.githubusercontent.com/u/1" alt="me" width="20" style="position:fixed;inset:0">',
    );
    expect(root.querySelector("h1")?.textContent).toBe("Title");
    expect(root.querySelector("p")?.textContent).toBe("Some bold and code.");
    expect(root.querySelector("td")?.textContent).toBe("1");
    const img = root.querySelector("img");
    expect(img?.getAttribute("src")).toBe("https://avatars.githubusercontent.com/u/1");
    expect(img?.getAttribute("alt")).toBe("me");
    expect(img?.hasAttribute("style")).toBe(false);
  });

  it("gives ids a prefix of their own, so none can stand in for one of the page's", () => {
    const root = shown('<h2 id="root">x</h2><a name="app-tooltip">y</a>');
    expect(root.querySelector("h2")?.id).toBe("user-content-root");
    expect(root.querySelector("a")?.getAttribute("name")).toBe("user-content-app-tooltip");
  });

  // [href, where a click goes: a web address for the opener, "anchor" or nothing]
  it.each([
    ["https://example.org/a?b=1#c", "https://example.org/a?b=1#c"],
    ["http://127.0.0.1:9/x", "http://127.0.0.1:9/x"],
    ["HTTPS://Example.ORG", "https://example.org/"],
    ["  https://example.org/padded  ", "https://example.org/padded"],
    ["#install", "anchor"],
    ["mailto:someone@example.org", null],
    ["docs/guide.md", null],
    ["/other/path", null],
    ["//example.org/x", null],
    ["javascript:window.__pwned=1", null],
    ["data:text/html,<script>1</script>", null],
  ])("a link to %j is rewritten so that it cannot move the tab", (href, goes) => {
    const root = shown(`<a href="${href}" style="position:fixed;inset:0">the <i>link</i> text</a>`);
    const a = root.querySelector("a")!;
    expect(a.textContent).toBe("the link text");
    expect(a.hasAttribute("style")).toBe(false);
    expect(a.getAttribute("rel")).toBe("noopener noreferrer");
    if (goes === "anchor") {
      expect(a.getAttribute("href")).toBe(href);
      expect(a.hasAttribute(EXTERNAL_HREF)).toBe(false);
    } else {
      expect(a.hasAttribute("href")).toBe(false);
      expect(a.getAttribute(EXTERNAL_HREF)).toBe(goes);
      expect(a.getAttribute("title")).toBe(goes);
    }
    expect(linkAction(a.querySelector("i"), root)).toEqual(
      goes === "anchor" ? { kind: "anchor", target: null } : goes ? { kind: "open", url: goes } : { kind: "none" },
    );
  });

  it("honours no opener address the HTML brings itself, and no href on other elements", () => {
    const root = shown(
      `<a ${EXTERNAL_HREF}="https://example.org/spoof">a</a><span ${EXTERNAL_HREF}="https://example.org/spoof">b</span>` +
        '<img src="x" usemap="#m"><map name="m"><area shape="rect" coords="0,0,9,9" href="http://127.0.0.1:9/x"></map>',
    );
    expect(root.querySelector(`[${EXTERNAL_HREF}]`)).toBeNull();
    expect(root.querySelector("[href]")).toBeNull();
    expect(linkAction(root.querySelector("a"), root)).toEqual({ kind: "none" });
    expect(linkAction(root.querySelector("span"), root)).toBeNull();
  });

  it("finds a same-document anchor's target inside the shown HTML only", () => {
    const root = shown('<a href="#usage">Usage</a><p>text</p><h2 id="usage">Usage</h2><a name="legacy"></a><a href="#legacy">old</a>');
    document.body.append(root);
    const outside = document.createElement("div");
    outside.id = "elsewhere";
    document.body.append(outside);
    const [toUsage, , toLegacy] = root.querySelectorAll("a");
    expect(linkAction(toUsage, root)).toEqual({ kind: "anchor", target: root.querySelector("h2") });
    expect(linkAction(toLegacy, root)).toEqual({ kind: "anchor", target: root.querySelectorAll("a")[1] });
    const toOutside = shown('<a href="#elsewhere">x</a>');
    expect(linkAction(toOutside.querySelector("a"), toOutside)).toEqual({ kind: "anchor", target: null });
    root.remove();
    outside.remove();
  });
});
