// The page's one way to the back end. Every other module calls `invoke` and `listen` and never
// knows which transport carries them:
//
// - native: the desktop shell registers the script-message handler "sarovel" (with a reply)
//   and injects `window.__sarovelDispatch(event, payload)`, through which it delivers events;
// - loopback: `POST /ipc/<command>` with the JSON arguments, and server-sent events from
//   `GET /events`, on the same origin that served the page.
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
  };
}

function httpTransport(): Transport {
  let stream: Promise<void> | null = null;
  return {
    async invoke(name, args) {
      let res: Response;
      try {
        res = await fetch(`/ipc/${encodeURIComponent(name)}`, {
          method: "POST",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify(args),
          credentials: "same-origin",
          cache: "no-store",
        });
      } catch (e) {
        throw `IPC transport failed: ${String(e)}`;
      }
      const text = await res.text();
      if (res.ok) return JSON.parse(text);
      let message: unknown = text;
      try {
        message = JSON.parse(text);
      } catch {
        // plain-text refusals (403) stay as they are
      }
      throw typeof message === "string" ? message : text;
    },
    subscribe() {
      if (!stream) {
        stream = new Promise<void>((resolve) => {
          const source = new EventSource("/events", { withCredentials: false });
          source.onopen = () => resolve();
          source.onmessage = (msg: MessageEvent<string>) => {
            let envelope: { event?: unknown; payload?: unknown };
            try {
              envelope = JSON.parse(msg.data);
            } catch {
              return;
            }
            if (typeof envelope.event === "string") dispatch(envelope.event, envelope.payload);
          };
        });
      }
      return stream;
    },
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
  await current().subscribe();
  return () => {
    handlers.get(event)?.delete(h);
  };
}
