// The page's one way to the back end. Every other module calls `invoke` and `listen` and never
// knows which transport carries them:
//
// - native: the desktop shell registers the script-message handler "sarovel" (with a reply)
//   and injects `window.__sarovelDispatch(event, payload)`, through which it delivers events;
// - loopback: `POST /ipc/<command>` with the JSON arguments, and server-sent events from
//   `GET /events`, on the same origin that served the page. Both carry the session's secret in
//   a request header. The launch address's token only buys the page: the answer to it carries
//   the secret in a meta element, which this module takes out of the document at once and keeps
//   in this tab's session storage for reloads. The token opens nothing, and no cookie does.
//
// A command answers with its JSON result; a failure rejects with the command's error text.

export type EventHandler<T = unknown> = (payload: T) => void;
export type UnlistenFn = () => void;

interface NativeReply {
  ok: boolean;
  // JSON text of the result when ok, the error text otherwise.
  body: string;
}

interface NativeBridge {
  postMessage(message: unknown): Promise<NativeReply>;
}

interface Transport {
  invoke(name: string, args: Record<string, unknown>): Promise<unknown>;
  subscribe(): Promise<void>;
  // Why no command can reach the back end from this page, or null.
  problem(): string | null;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, NativeBridge | undefined> };
    __sarovelDispatch?: (event: string, payload: unknown) => void;
  }
}

const handlers = new Map<string, Set<EventHandler>>();

function dispatch(event: string, payload: unknown): void {
  const set = handlers.get(event);
  if (!set) return;
  for (const handler of [...set]) {
    try {
      handler(payload);
    } catch (e) {
      console.error(`listener for ${event} failed`, e);
    }
  }
}

function nativeTransport(bridge: NativeBridge): Transport {
  window.__sarovelDispatch = dispatch;
  return {
    async invoke(name, args) {
      const reply = await bridge.postMessage({ cmd: name, args });
      if (!reply.ok) throw reply.body;
      return JSON.parse(reply.body);
    },
    subscribe: () => Promise.resolve(),
    problem: () => null,
  };
}

const SESSION_HEADER = "X-Sarovel-Session";
const SESSION_KEY = "sarovel.session";

export const NO_SESSION_MESSAGE =
  "Each address that Sarovel prints opens it once, in one tab. Return to the open Sarovel tab, or start Sarovel again for a new address.";

const SESSION_META = 'meta[name="sarovel-session"]';
const TAB_HEADER = "X-Sarovel-Tab";
const TAB_KEY = "sarovel.tab";

// The secret that the launch answer carried, or the one this tab kept. The spent launch address
// is taken out of the address bar, so a reload does not ask for it again. Session storage
// belongs to this tab and this origin, port included: no page of another port and no other tab
// reads it.
function takeSession(): string | null {
  try {
    const meta = document.querySelector<HTMLMetaElement>(SESSION_META);
    const fromPage = meta?.content ?? "";
    meta?.remove();
    const url = new URL(window.location.href);
    if (url.searchParams.has("token")) {
      url.searchParams.delete("token");
      window.history.replaceState(window.history.state, "", url.pathname + url.search + url.hash);
    }
    if (fromPage) {
      window.sessionStorage.setItem(SESSION_KEY, fromPage);
      return fromPage;
    }
    return window.sessionStorage.getItem(SESSION_KEY);
  } catch {
    return null;
  }
}

// This tab's name for its event stream: the server keeps one stream per tab, and a reload's new
// stream takes the place of the old one. A tab opened from this one (duplicated, or by
// window.open) starts with a copy of this tab's session storage, name included; the server
// tells it so (409) while this tab streams, and it takes a name of its own (freshTabId). Each
// load of a page says which load it is, so that the server can tell a copy from a reconnect.
const LOAD_HEADER = "X-Sarovel-Load";
const pageLoad = randomHex();
let ownTab: string | null = null;

function randomHex(): string {
  try {
    const bytes = new Uint8Array(16);
    crypto.getRandomValues(bytes);
    return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  } catch {
    return "";
  }
}

function tabId(): string {
  if (ownTab) return ownTab;
  try {
    const id = window.sessionStorage.getItem(TAB_KEY);
    if (id) return (ownTab = id);
  } catch {
    // no session storage: a name for this load only
  }
  return freshTabId();
}

function freshTabId(): string {
  ownTab = randomHex();
  try {
    window.sessionStorage.setItem(TAB_KEY, ownTab);
  } catch {
    // kept for this load only
  }
  return ownTab;
}

// Server-sent events read from a fetched stream (an EventSource cannot send the session header):
// each block up to a blank line is one event; its `data:` lines joined are the message.
async function readEvents(body: ReadableStream<Uint8Array>, onMessage: (data: string) => void, onRetry: (ms: number) => void) {
  const reader = body.getReader();
  const decoder = new TextDecoder();
  let pending = "";
  let carried = ""; // a CR at the end of a chunk may be the first half of a CRLF
  for (;;) {
    const { value, done } = await reader.read();
    if (done) return;
    const text = carried + decoder.decode(value, { stream: true });
    const cut = text.endsWith("\r") ? text.length - 1 : text.length;
    carried = text.slice(cut);
    pending += text.slice(0, cut).replace(/\r\n?/g, "\n");
    let end: number;
    while ((end = pending.indexOf("\n\n")) >= 0) {
      const block = pending.slice(0, end);
      pending = pending.slice(end + 2);
      const data: string[] = [];
      for (const line of block.split("\n")) {
        if (line.startsWith("data:")) data.push(line.slice(line.startsWith("data: ") ? 6 : 5));
        else if (line.startsWith("retry:")) {
          const ms = Number(line.slice(6).trim());
          if (Number.isFinite(ms) && ms >= 0) onRetry(ms);
        }
      }
      if (data.length > 0) onMessage(data.join("\n"));
    }
  }
}

function deliver(data: string): void {
  let envelope: { event?: unknown; payload?: unknown };
  try {
    envelope = JSON.parse(data);
  } catch {
    return;
  }
  if (typeof envelope.event === "string") dispatch(envelope.event, envelope.payload);
}

function httpTransport(): Transport {
  const secret = takeSession();
  const headers = (extra: Record<string, string> = {}) => (secret ? { ...extra, [SESSION_HEADER]: secret } : extra);
  let stream: Promise<void> | null = null;
  return {
    async invoke(name, args) {
      let res: Response;
      try {
        res = await fetch(`/ipc/${encodeURIComponent(name)}`, {
          method: "POST",
          headers: headers({ "Content-Type": "application/json" }),
          body: JSON.stringify(args),
          credentials: "same-origin",
          cache: "no-store",
        });
      } catch (e) {
        throw `IPC transport failed: ${String(e)}`;
      }
      let text: string;
      try {
        text = await res.text();
      } catch (e) {
        // An answer sent while it was made, broken off part way: no answer.
        throw `IPC transport failed: ${String(e)}`;
      }
      if (res.ok) return JSON.parse(text);
      let message: unknown = text;
      try {
        message = JSON.parse(text);
      } catch {
        // plain-text refusals (403) stay as they are
      }
      throw typeof message === "string" ? message : text;
    },
    // Resolves once the stream is open; a dropped stream is opened again after the server's
    // retry time. A refusal means the session is gone: nothing is retried.
    subscribe() {
      if (!stream) {
        stream = new Promise<void>((resolve, reject) => {
          let retry = 1000;
          let opened = false;
          const again = () => setTimeout(() => void connect(), retry);
          const connect = async () => {
            let res: Response;
            try {
              res = await fetch("/events", {
                headers: headers({ [TAB_HEADER]: tabId(), [LOAD_HEADER]: pageLoad }),
                credentials: "same-origin",
                cache: "no-store",
              });
            } catch {
              again();
              return;
            }
            if (res.status === 409) {
              // Another tab streams under this tab's copied name.
              freshTabId();
              void connect();
              return;
            }
            if (res.status === 403) {
              if (!opened) reject(await res.text());
              return;
            }
            if (!res.ok || !res.body) {
              again();
              return;
            }
            if (!opened) {
              opened = true;
              resolve();
            }
            try {
              await readEvents(res.body, deliver, (ms) => (retry = ms));
            } catch {
              // the stream broke off: opened again below
            }
            again();
          };
          void connect();
        });
      }
      return stream;
    },
    problem: () => (secret ? null : NO_SESSION_MESSAGE),
  };
}

function chooseTransport(): Transport {
  const bridge = typeof window !== "undefined" ? window.webkit?.messageHandlers?.sarovel : undefined;
  return bridge ? nativeTransport(bridge) : httpTransport();
}

let transport: Transport | null = null;
function current(): Transport {
  if (!transport) transport = chooseTransport();
  return transport;
}

// Why this page cannot reach the back end at all (a loopback tab without the session), or null.
export function connectionProblem(): string | null {
  return current().problem();
}

export function invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  return current().invoke(name, args) as Promise<T>;
}

// Resolves once events can arrive, with the function that stops this handler.
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  let set = handlers.get(event);
  if (!set) {
    set = new Set();
    handlers.set(event, set);
  }
  const h = handler as EventHandler;
  set.add(h);
  try {
    await current().subscribe();
  } catch (e) {
    set.delete(h);
    throw e;
  }
  return () => {
    handlers.get(event)?.delete(h);
  };
}

// The launch address loses its token as soon as the page runs, not at its first command.
if (typeof window !== "undefined") current();
