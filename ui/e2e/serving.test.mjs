// The real binary in loopback mode, driven by chromium: pages, policy, commands and events.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { startServer, launchBrowser, clientModuleScript, makeRepo } from "./harness.mjs";

let server;
let browser;
let page;

function policyOf(response) {
  const text = response.headers()["content-security-policy"];
  if (text === undefined) return null;
  const directives = new Map();
  for (const part of text.split("; ")) {
    const [name, ...sources] = part.split(" ");
    directives.set(name, sources);
  }
  return directives;
}

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  page = await browser.context.newPage();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

test("the first load exchanges the token for the page's cookie and a session the tab keeps, and leaves neither in the address", async () => {
  const response = await server.open(page);
  assert.equal(response.status(), 200);
  assert.equal(new URL(page.url()).search, "", "the token is gone from the address");
  const cookies = await browser.context.cookies(server.origin);
  const cookie = cookies.find((c) => c.name === server.cookieName);
  assert.ok(cookie, "the page's cookie is set");
  assert.equal(cookie.sameSite, "Strict");
  assert.equal(cookie.httpOnly, true);
  const { secret } = await server.session();
  assert.match(secret, /^[0-9a-f]{64}$/);
  for (const value of [cookie.value, secret]) assert.notEqual(value, server.token);
  assert.notEqual(cookie.value, secret);
  // The page took the secret out of its document at once.
  assert.equal(await page.locator('meta[name="sarovel-session"]').count(), 0);
});

test("the root and unknown routes answer with the main page; /splashscreen with the splash page", async () => {
  for (const path of ["/", "/repo/abc/history", "/no-such-file.js"]) {
    const response = await page.goto(server.origin + path);
    assert.equal(response.status(), 200, path);
    const body = await response.text();
    assert.match(body, /<div id="root"><\/div>/, path);
    assert.match(response.headers()["content-type"], /^text\/html/, path);
  }
  const splash = await page.goto(server.origin + "/splashscreen");
  assert.equal(splash.status(), 200);
  assert.match(await splash.text(), /<h1 class="app-name">Sarovel<\/h1>/);
});

test("only HTML carries the policy, and every script's hash in it is that of the body served", async () => {
  const responses = [];
  const listener = (r) => responses.push(r);
  page.on("response", listener);
  // The page's event stream stays open, so the network never goes idle: the last call of the
  // start-up marks the end of its loads instead.
  const started = page.waitForResponse((r) => new URL(r.url()).pathname === "/ipc/app_ready");
  await page.goto(server.origin + "/");
  await started;
  page.off("response", listener);

  const html = responses.find((r) => new URL(r.url()).pathname === "/");
  const policy = policyOf(html);
  assert.ok(policy, "the main page has a policy");
  const scriptSources = policy.get("script-src");
  assert.equal(scriptSources[0], "'self'");
  const hashes = scriptSources.filter((s) => s.startsWith("'sha256-"));
  assert.equal(hashes.length, scriptSources.length - 1, "script-src is 'self' and hashes only");
  assert.deepEqual(policy.get("style-src"), ["'self'", "'unsafe-inline'"]);

  const scripts = responses.filter((r) => r.request().resourceType() === "script");
  assert.ok(scripts.length >= 2, "the application script and the component runtime were loaded");
  for (const r of [...scripts, ...responses.filter((x) => x !== html && x.url().startsWith(server.origin))]) {
    if (new URL(r.url()).pathname.startsWith("/ipc/")) continue;
    assert.equal(policyOf(r), null, `${r.url()} carries no policy`);
  }
  for (const r of scripts) {
    const digest = createHash("sha256").update(await r.body()).digest("base64");
    assert.ok(hashes.includes(`'sha256-${digest}'`), `${r.url()} is admitted by its hash`);
  }
});

test("the splash page's style nonce matches its policy and changes per response", async () => {
  const nonces = [];
  for (let i = 0; i < 2; i++) {
    const response = await page.goto(server.origin + "/splashscreen.html");
    const body = await response.text();
    const m = body.match(/<style nonce="(\d+)">/);
    assert.ok(m, "the style element has a nonce");
    const styleSources = policyOf(response).get("style-src");
    assert.deepEqual(styleSources, ["'self'", "'unsafe-inline'", `'nonce-${m[1]}'`]);
    nonces.push(m[1]);
    // The style element applied: the page has the splash background, not the default one.
    const background = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.equal(background, "rgb(26, 27, 38)");
  }
  assert.notEqual(nonces[0], nonces[1]);
});

test("the main page calls app_ready once it has loaded", async () => {
  const calls = [];
  const listener = async (r) => {
    if (new URL(r.url()).pathname === "/ipc/app_ready") calls.push({ status: r.status(), body: await r.text() });
  };
  page.on("response", listener);
  // The update check comes a while after the start-up, which has ended by then.
  const later = page.waitForRequest((r) => new URL(r.url()).pathname === "/ipc/check_for_app_update", { timeout: 60000 });
  await page.goto(server.origin + "/");
  await later;
  page.off("response", listener);
  assert.deepEqual(calls, [{ status: 200, body: "null" }]);
});

test("the client module invokes commands and receives events", async (t) => {
  await page.goto(server.origin + "/");
  await page.evaluate(await clientModuleScript());

  assert.equal(await page.evaluate(() => window.SarovelIpc.invoke("app_ready")), null);
  const failure = await page.evaluate(() => window.SarovelIpc.invoke("no_such_command").then(() => "resolved", (e) => e));
  assert.equal(failure, "Command no_such_command not found");

  const repo = makeRepo(join(server.home.root, "repos", "demo"), server.home.env);
  const event = await page.evaluate(async (path) => {
    let delivered;
    const got = new Promise((resolve) => (delivered = resolve));
    await window.SarovelIpc.listen("repo_opened", (payload) => delivered(payload));
    const answer = await window.SarovelIpc.invoke("init_repo", { path, profileId: null }).then(
      (v) => ({ ok: v }),
      (e) => ({ error: e }),
    );
    if (answer.error) return answer;
    return { answer: answer.ok, payload: await got };
  }, repo);
  if (event.error === "Command init_repo not found") {
    t.skip("the repository commands are not in this build");
    return;
  }
  assert.equal(event.error, undefined, String(event.error));
  assert.equal(event.payload.path, event.answer.path);
  assert.equal(event.payload.id, event.answer.id);
});

test("the launch file opens the program, keeps the token off every command line, and works once", async () => {
  const own = await startServer();
  const tab = await browser.context.newPage();
  try {
    assert.match(own.launchFile, /^file:\/\/\//);
    await tab.goto(own.launchFile);
    await tab.waitForURL((u) => u.origin === own.origin && u.search === "", { timeout: 30000 });
    const secret = await (await tab.waitForFunction(() => sessionStorage.getItem("sarovel.session"), null, { timeout: 30000 })).jsonValue();
    assert.match(secret, /^[0-9a-f]{64}$/);
    // No process of the machine (the browser included) has the token on its command line.
    for (const pid of readdirSync("/proc").filter((n) => /^\d+$/.test(n))) {
      let cmdline = "";
      try {
        cmdline = readFileSync(`/proc/${pid}/cmdline`, "utf8");
      } catch {
        continue; // gone, or not ours to read
      }
      assert.ok(!cmdline.includes(own.token), `process ${pid} has the token on its command line`);
    }
    // A reload keeps the session, with the page's cookie.
    await tab.reload();
    await tab.evaluate(await clientModuleScript());
    assert.equal(await tab.evaluate(() => window.SarovelIpc.invoke("app_ready")), null);
    // The file leads nowhere a second time.
    const again = await browser.context.newPage();
    await again.goto(own.launchFile);
    await again.waitForURL((u) => u.origin === own.origin, { timeout: 30000 });
    await again.getByText("This address can no longer open Sarovel").waitFor({ timeout: 30000 });
    await again.close();
  } finally {
    await tab.close();
    await own.stop();
  }
});

test("a tab opened from the program's tab streams its events beside it, without pushing it out", async () => {
  await page.goto(server.origin + "/");
  const streams = [];
  const ended = [];
  const popupStatuses = [];
  const watch = (r) => new URL(r.url()).pathname === "/events";
  // Every tab's streams are recorded from the start, the copy's too: its first answer can come
  // before the test holds the new page.
  const context = page.context();
  const onResponse = (r) => {
    if (!watch(r.request())) return;
    if (r.frame().page() === page) {
      if (r.status() === 200) streams.push(r.request());
    } else {
      popupStatuses.push(r.status());
    }
  };
  context.on("response", onResponse);
  page.on("requestfinished", (r) => watch(r) && ended.push(r));
  page.on("requestfailed", (r) => watch(r) && ended.push(r));
  const until = async (what, ok) => {
    for (const start = Date.now(); !ok(); await new Promise((r) => setTimeout(r, 25)))
      if (Date.now() - start > 30000) assert.fail(`no ${what} within 30 s`);
  };
  await page.waitForFunction(() => sessionStorage.getItem("sarovel.tab"));
  const firstTab = await page.evaluate(() => sessionStorage.getItem("sarovel.tab"));
  await until("stream of the first tab", () => streams.some((r) => r.headers()["x-sarovel-tab"] === firstTab));

  const opened = page.waitForEvent("popup");
  await page.evaluate(() => window.open(location.origin + "/", "_blank"));
  const popup = await opened;
  await popup.waitForFunction((first) => {
    const tab = sessionStorage.getItem("sarovel.tab");
    return tab && tab !== first;
  }, firstTab, { timeout: 30000 });
  await until("stream of the copy under its own name", () => popupStatuses.includes(200));
  // The copy started with the first tab's name, was told so, and took its own.
  assert.equal(await popup.evaluate(() => sessionStorage.getItem("sarovel.session")), (await server.session()).secret);
  assert.ok(popupStatuses.includes(409), `the copy's streams answered ${popupStatuses}`);

  // An event reaches both tabs.
  for (const p of [page, popup]) {
    await p.evaluate(await clientModuleScript());
    await p.evaluate(() => {
      window.__seen = new Promise((resolve) => window.SarovelIpc.listen("repo_opened", resolve));
    });
  }
  const repo = makeRepo(join(server.home.root, "repos", "two-tabs"), server.home.env);
  const answer = await popup.evaluate((path) => window.SarovelIpc.invoke("init_repo", { path, profileId: null }).then((v) => v, (e) => ({ error: e })), repo);
  assert.equal(answer.error, undefined, String(answer.error));
  for (const p of [page, popup]) {
    const payload = await p.evaluate(() => window.__seen);
    assert.equal(payload.id, answer.id);
  }
  // The first tab's own stream was never ended: it opened once and is still open. (The
  // client module added to the page above took a name of its own too.)
  const own = streams.filter((r) => r.headers()["x-sarovel-tab"] === firstTab);
  assert.equal(own.length, 1, `the first tab opened its stream ${own.length} times`);
  assert.ok(!ended.includes(own[0]), "the first tab's stream was ended");
  context.off("response", onResponse);
  await popup.close();
});
