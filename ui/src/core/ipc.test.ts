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

describe("loopback transport", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("posts to /ipc/<name> and turns a refusal into an error text", async () => {
    vi.stubGlobal("window", {});
    const calls: [string, RequestInit][] = [];
    const answers = [
      new Response("null", { status: 200 }),
      new Response('"Command nope not found"', { status: 400 }),
      new Response("Forbidden", { status: 403 }),
    ];
    vi.stubGlobal("fetch", (url: string, init: RequestInit) => {
      calls.push([url, init]);
      return Promise.resolve(answers.shift()!);
    });
    const ipc = await load();
    await expect(ipc.invoke("app_ready")).resolves.toBeNull();
    await expect(ipc.invoke("nope", { a: 1 })).rejects.toBe("Command nope not found");
    await expect(ipc.invoke("app_ready")).rejects.toBe("Forbidden");
    expect(calls[0][0]).toBe("/ipc/app_ready");
    expect(calls[0][1].method).toBe("POST");
    expect(calls[1][1].body).toBe('{"a":1}');
  });
});
