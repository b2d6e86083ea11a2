import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

type Reply = { ok: boolean; body: string };

// The module picks its transport on first use, so each test loads it afresh under the window
// it sets up.
async function load() {
  vi.resetModules();
  return import("./ipc");
}

describe("native transport", () => {
  let posted: unknown[];
  let replies: Reply[];

  beforeEach(() => {
    posted = [];
    replies = [];
    vi.stubGlobal("window", {
      webkit: {
        messageHandlers: {
          sarovel: {
            postMessage: (m: unknown) => {
              posted.push(m);
              return Promise.resolve(replies.shift()!);
            },
          },
        },
      },
    });
  });
  afterEach(() => vi.unstubAllGlobals());

  it("sends the name and arguments, and answers with the parsed result or the error text", async () => {
    const ipc = await load();
    replies.push({ ok: true, body: '{"id":"p1","tags":[1,2]}' }, { ok: false, body: "Profile not found" });
    await expect(ipc.invoke("get_profile", { id: "p1" })).resolves.toEqual({ id: "p1", tags: [1, 2] });
    await expect(ipc.invoke("get_profile", { id: "zz" })).rejects.toBe("Profile not found");
    expect(posted).toEqual([
      { cmd: "get_profile", args: { id: "p1" } },
      { cmd: "get_profile", args: { id: "zz" } },
    ]);
  });

  it("delivers dispatched events to the handlers of that event until they stop listening", async () => {
    const ipc = await load();
    const seen: unknown[] = [];
    const stop = await ipc.listen("repo-fs-changed", (p) => seen.push(p));
    await ipc.listen("other", () => seen.push("wrong"));
    const dispatch = (globalThis as unknown as { window: Window }).window.__sarovelDispatch!;
    dispatch("repo-fs-changed", { repo_id: "r" });
    stop();
    dispatch("repo-fs-changed", { repo_id: "late" });
    expect(seen).toEqual([{ repo_id: "r" }]);
  });
});

// A loopback page at `href`, with this tab's session storage (kept across "reloads": loads of
// the module under the same storage) and, for the launch answer, the secret in its meta element.
function loopbackWindow(href: string, storage = new Map<string, string>(), session?: string) {
  const meta = session === undefined ? null : { content: session, removed: false, remove: () => (meta!.removed = true) };
  vi.stubGlobal("document", { querySelector: (q: string) => (q === 'meta[name="sarovel-session"]' ? meta : null) });
  const replaced: string[] = [];
  const win = {
    location: { href },
    history: {
      state: null,
      replaceState: (_state: unknown, _title: string, url: string) => {
        replaced.push(url);
        win.location.href = new URL(url, href).href;
      },
    },
    sessionStorage: {
      getItem: (k: string) => storage.get(k) ?? null,
      setItem: (k: string, v: string) => void storage.set(k, v),
    },
  };
  vi.stubGlobal("window", win);
  return { win, replaced, storage, meta };
}

type Call = [string, RequestInit];
function stubFetch(answer: (url: string, init: RequestInit) => Response) {
  const calls: Call[] = [];
  vi.stubGlobal("fetch", (url: string, init: RequestInit) => {
    calls.push([url, init]);
    return Promise.resolve(answer(url, init));
  });
  return calls;
}

const sessionOf = (init: RequestInit) => (init.headers as Record<string, string>)["X-Sarovel-Session"];

describe("loopback transport", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("posts to /ipc/<name> and turns a refusal into an error text", async () => {
    loopbackWindow("http://127.0.0.1:4000/?token=launch", undefined, "t0k");
    const answers = [
      new Response("null", { status: 200 }),
      new Response('"Command nope not found"', { status: 400 }),
      new Response("Forbidden", { status: 403 }),
    ];
    const calls = stubFetch(() => answers.shift()!);
    const ipc = await load();
    await expect(ipc.invoke("app_ready")).resolves.toBeNull();
    await expect(ipc.invoke("nope", { a: 1 })).rejects.toBe("Command nope not found");
    await expect(ipc.invoke("app_ready")).rejects.toBe("Forbidden");
    expect(calls[0][0]).toBe("/ipc/app_ready");
    expect(calls[0][1].method).toBe("POST");
    expect(calls[1][1].body).toBe('{"a":1}');
    expect(calls.map(([, init]) => sessionOf(init))).toEqual(["t0k", "t0k", "t0k"]);
  });

  it("an answer whose body breaks off part way is an error, not a result", async () => {
    loopbackWindow("http://127.0.0.1:4000/?token=launch", undefined, "t0k");
    const broken = new ReadableStream<Uint8Array>({
      start(controller) {
        controller.enqueue(new TextEncoder().encode('{"nodes":[{"oid":"ab'));
        controller.error(new TypeError("network error"));
      },
    });
    stubFetch(() => new Response(broken, { status: 200 }));
    const ipc = await load();
    await expect(ipc.invoke("get_commit_graph", { repoId: "r" })).rejects.toMatch(/^IPC transport failed: TypeError: network error/);
  });

  it("takes the session from the launch answer's meta element, never from the address, and keeps it for this tab", async () => {
    const { win, replaced, storage, meta } = loopbackWindow("http://127.0.0.1:4000/repo/r1?token=spent&view=log#top", undefined, "s3cret");
    const calls = stubFetch(() => new Response("null"));
    const first = await load();
    expect(replaced).toEqual(["/repo/r1?view=log#top"]);
    expect(win.location.href).not.toContain("spent");
    expect(meta!.removed).toBe(true);
    expect(first.connectionProblem()).toBeNull();

    // A reload of the same tab: the page has no secret in it any more, the tab's storage has it.
    loopbackWindow(win.location.href, storage);
    const reloaded = await load();
    await reloaded.invoke("app_ready");
    expect(sessionOf(calls[0][1])).toBe("s3cret");
    expect(reloaded.connectionProblem()).toBeNull();
  });

  it("takes no session from a launch address alone", async () => {
    loopbackWindow("http://127.0.0.1:4000/?token=t0k");
    const ipc = await load();
    expect(ipc.connectionProblem()).toBe(ipc.NO_SESSION_MESSAGE);
  });

  it("without a session in the address or the tab, says why", async () => {
    loopbackWindow("http://127.0.0.1:4000/");
    const ipc = await load();
    expect(ipc.connectionProblem()).toBe(ipc.NO_SESSION_MESSAGE);
  });

  it("reads events from a fetched stream with the session header, and opens it again when it ends", async () => {
    const { storage } = loopbackWindow("http://127.0.0.1:4000/?token=launch", undefined, "ev");
    const encoder = new TextEncoder();
    const streamOf = (chunks: string[]) =>
      new ReadableStream<Uint8Array>({
        start(c) {
          for (const chunk of chunks) c.enqueue(encoder.encode(chunk));
          c.close();
        },
      });
    let reopened: () => void;
    const secondStream = new Promise<void>((resolve) => (reopened = resolve));
    let streams = 0;
    const calls = stubFetch(() => {
      streams += 1;
      if (streams === 1)
        return new Response(
          // A frame cut anywhere (once between a CR and its LF), a message over two data lines, a
          // comment, CRLF line ends.
          streamOf(['retry: 0\n\n: keep-alive\n\ndata: {"event":"e","pay', 'load":1}\n\n', 'data: {"event":"e",\r', '\ndata: "payload":[2,\ndata: 3]}\r\n\r\n']),
        );
      reopened();
      return new Response(new ReadableStream({}));
    });
    const ipc = await load();
    const seen: unknown[] = [];
    let done: () => void;
    const both = new Promise<void>((resolve) => (done = resolve));
    await ipc.listen("e", (p) => {
      seen.push(p);
      if (seen.length === 2) done();
    });
    await both;
    expect(seen).toEqual([1, [2, 3]]);
    await secondStream;
    // One tab, one name for its stream: the server lets this tab's new stream replace its old one.
    const tab = storage.get("sarovel.tab");
    expect(tab).toMatch(/^[0-9a-f]{32}$/);
    expect(calls.map(([url, init]) => [url, sessionOf(init), (init.headers as Record<string, string>)["X-Sarovel-Tab"]])).toEqual([
      ["/events", "ev", tab],
      ["/events", "ev", tab],
    ]);
  });

  it("a tab whose copied name another tab streams under takes a name of its own, and keeps its load", async () => {
    // What a duplicated tab starts with: a copy of the first tab's session storage.
    const copied = "a".repeat(32);
    const { storage } = loopbackWindow("http://127.0.0.1:4000/", new Map([["sarovel.session", "ev"], ["sarovel.tab", copied]]));
    const calls = stubFetch((_url, init) =>
      (init.headers as Record<string, string>)["X-Sarovel-Tab"] === copied ? new Response("taken", { status: 409 }) : new Response(new ReadableStream({})),
    );
    const ipc = await load();
    await ipc.listen("e", () => {});
    const headers = calls.map(([, init]) => init.headers as Record<string, string>);
    expect(headers.map((h) => h["X-Sarovel-Tab"])).toEqual([copied, storage.get("sarovel.tab")]);
    expect(storage.get("sarovel.tab")).toMatch(/^[0-9a-f]{32}$/);
    expect(storage.get("sarovel.tab")).not.toBe(copied);
    // One load, one value, in both requests: the server tells this load's reconnects from a copy.
    expect(headers[0]["X-Sarovel-Load"]).toMatch(/^[0-9a-f]{32}$/);
    expect(headers[1]["X-Sarovel-Load"]).toBe(headers[0]["X-Sarovel-Load"]);
  });

  it("a refused event stream fails the listen and is not tried again", async () => {
    loopbackWindow("http://127.0.0.1:4000/", undefined, "old");
    const calls = stubFetch(() => new Response("Forbidden", { status: 403 }));
    const ipc = await load();
    await expect(ipc.listen("e", () => {})).rejects.toBe("Forbidden");
    await expect(ipc.listen("e", () => {})).rejects.toBe("Forbidden");
    expect(calls.length).toBe(1);
  });
});
