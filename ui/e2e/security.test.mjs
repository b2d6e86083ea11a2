// The loopback mode admits only its own page: no session, a foreign Host or a foreign Origin
// get 403 and run nothing, a page of another origin can call no command, nothing that browsers
// hand to other ports of 127.0.0.1 or keep in their history opens a command or the event
// stream, and the launch address works once.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { request, createServer } from "node:http";
import { mkdirSync } from "node:fs";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { startServer, launchBrowser, createProfile } from "./harness.mjs";
import { startNeighbour } from "./neighbour.mjs";

const artifacts = join(dirname(fileURLToPath(import.meta.url)), ".artifacts");
const TIMEOUT = 30000;

let server;
let browser;
let own; // the tab the launch address opened
let cookie; // the asset cookie, as a Cookie header
let secret; // the session secret the launch answer gave the tab

function send({ method = "GET", path = "/", headers = {}, body }) {
  return new Promise((resolve, reject) => {
    const req = request({ host: "127.0.0.1", port: server.port, method, path, headers, setHost: false }, (res) => {
      let text = "";
      res.setEncoding("utf8");
      res.on("data", (d) => (text += d));
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body: text }));
    });
    req.on("error", reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

const profileArgs = JSON.stringify({ input: { name: "Intruder", git_name: "x", git_email: "x@example.com", workspace_path: null } });

async function profiles() {
  const r = await send({
    method: "POST",
    path: "/ipc/get_profiles",
    headers: {
      Host: `127.0.0.1:${server.port}`,
      Origin: server.origin,
      Cookie: cookie,
      "X-Sarovel-Session": secret,
      "Content-Type": "application/json",
    },
    body: "{}",
  });
  assert.equal(r.status, 200, r.body);
  return JSON.parse(r.body);
}

async function shoot(page, name) {
  mkdirSync(artifacts, { recursive: true });
  for (const [width, height] of [
    [1000, 600],
    [1440, 900],
  ]) {
    await page.setViewportSize({ width, height });
    await page.screenshot({ path: join(artifacts, `${name}-${width}x${height}.png`) });
  }
}

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  own = await browser.context.newPage();
  await server.open(own);
  await own.getByRole("heading", { name: "Welcome to Sarovel" }).waitFor({ timeout: TIMEOUT });
  const session = await server.session();
  cookie = `${session.cookie.name}=${session.cookie.value}`;
  secret = session.secret;
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

test("requests without the token, or with a foreign Host or Origin, get 403 and run nothing", async () => {
  const host = `127.0.0.1:${server.port}`;
  const session = { "X-Sarovel-Session": secret };
  const cases = [
    { what: "no token", headers: { Host: host, Origin: server.origin } },
    // The cookie loads the page's assets and nothing more.
    { what: "wrong session", headers: { Host: host, Origin: server.origin, Cookie: cookie, "X-Sarovel-Session": "0".repeat(64) }, paths: ["/events"] },
    { what: "foreign host", headers: { Host: "attacker.example", Origin: server.origin, Cookie: cookie, ...session } },
    { what: "host by name", headers: { Host: `localhost:${server.port}`, Origin: server.origin, Cookie: cookie, ...session } },
    { what: "foreign origin", headers: { Host: host, Origin: "http://attacker.example", Cookie: cookie, ...session } },
    { what: "no origin on a POST", headers: { Host: host, Cookie: cookie, ...session } },
  ];
  for (const c of cases) {
    const call = await send({ method: "POST", path: "/ipc/create_profile", headers: { ...c.headers, "Content-Type": "application/json" }, body: profileArgs });
    assert.equal(call.status, 403, c.what);
    if (c.what === "no origin on a POST") continue;
    for (const path of c.paths ?? ["/", "/splashscreen", "/events"]) {
      const r = await send({ path, headers: c.headers });
      assert.equal(r.status, 403, `${c.what} ${path}`);
    }
  }
  assert.deepEqual(await profiles(), [], "no refused request created a profile");
});

test("a page of another origin can call no command, and cannot frame the program's pages", async () => {
  const foreign = createServer((req, res) => {
    res.setHeader("Content-Type", "text/html");
    res.end(`<!doctype html><body>
      <iframe id="f" src="${server.origin}/"></iframe>
      <script>
        fetch("${server.origin}/ipc/create_profile", { method: "POST", body: ${JSON.stringify(profileArgs)},
          credentials: "include", mode: "no-cors", headers: { "Content-Type": "text/plain" } })
          .then(() => (document.title = "sent"), () => (document.title = "failed"));
      </script></body>`);
  });
  await new Promise((r) => foreign.listen(0, "127.0.0.1", r));
  try {
    const statuses = new Map();
    const page = await browser.context.newPage();
    page.on("response", (r) => statuses.set(new URL(r.url()).pathname + "@" + new URL(r.url()).port, r.status()));
    await page.goto(`http://127.0.0.1:${foreign.address().port}/`);
    await page.waitForFunction(() => document.title === "sent" || document.title === "failed");
    await page.waitForLoadState("networkidle");
    const framed = statuses.get(`/@${server.port}`);
    assert.ok(framed === undefined || framed === 403, `the framed page was answered ${framed}`);
    const ipc = statuses.get(`/ipc/create_profile@${server.port}`);
    assert.ok(ipc === undefined || ipc === 403, `the foreign call was answered ${ipc}`);
    assert.deepEqual(await profiles(), [], "the foreign page created a profile");
    await page.close();
  } finally {
    foreign.close();
  }
});

test("nothing another port's page receives, nor the spent launch address, runs a command or opens the event stream", async () => {
  // What another local account could serve on a port of its own: it logs what the browser sends,
  // and tries the session header it cannot know (which needs a preflight).
  const neighbour = await startNeighbour(`<!doctype html><title>neighbour</title><script>
    fetch("${server.origin}/ipc/create_profile", { method: "POST", credentials: "include",
      headers: { "Content-Type": "application/json", "X-Sarovel-Session": "guess" }, body: ${JSON.stringify(profileArgs)} })
      .then((r) => (document.title = "answered " + r.status), () => (document.title = "refused"));
  </script>`);
  try {
    const seen = [];
    const page = await browser.context.newPage();
    page.on("response", (r) => r.url().startsWith(server.origin) && seen.push(`${r.request().method()} ${new URL(r.url()).pathname} ${r.status()}`));
    await page.goto(neighbour.origin + "/");
    await page.waitForFunction(() => document.title !== "neighbour");
    assert.equal(await page.title(), "refused", `the session header went through: ${seen.join(", ")}`);
    await page.close();

    const sent = neighbour.requests.find((r) => r.url === "/");
    assert.ok(sent?.headers.cookie?.includes(cookie), `the browser sent the neighbour ${sent?.headers.cookie}`);
    // Everything the browser gave the neighbour, and what its history keeps of the launch (the
    // address with the token), replayed every way: as the cookie, as our cookie's value and as
    // the session header.
    const stolen = sent.headers.cookie;
    const values = new Set([new URL(server.url).searchParams.get("token")]);
    for (const part of stolen.split(";")) values.add(part.trim().slice(part.trim().indexOf("=") + 1));
    for (const value of Object.values(sent.headers)) values.add(String(value));
    const host = `127.0.0.1:${server.port}`;
    const attempts = [];
    for (const value of values) {
      for (const extra of [{ Cookie: stolen }, { Cookie: `${server.cookieName}=${value}` }, {}]) {
        attempts.push({ ...extra, "X-Sarovel-Session": value });
      }
    }
    attempts.push({ Cookie: stolen });
    for (const headers of attempts) {
      const call = await send({
        method: "POST",
        path: "/ipc/create_profile",
        headers: { Host: host, Origin: server.origin, "Content-Type": "application/json", ...headers },
        body: profileArgs,
      });
      assert.equal(call.status, 403, `a command with ${JSON.stringify(headers)}`);
      const events = await send({ path: "/events", headers: { Host: host, ...headers } });
      assert.equal(events.status, 403, `the event stream with ${JSON.stringify(headers)}`);
    }
    assert.deepEqual(await profiles(), [], "the stolen cookie created a profile");
  } finally {
    await neighbour.close();
  }

  // The program's own tab keeps working, and a reload of it too.
  await createProfile(own);
  await own.getByRole("heading", { name: "No repository open" }).waitFor({ timeout: TIMEOUT });
  assert.deepEqual((await profiles()).map((p) => p.name), ["Work"]);
  await own.reload();
  await own.getByRole("heading", { name: "No repository open" }).waitFor({ timeout: TIMEOUT });
});

test("the launch address works once; another tab without the session says where to go", async () => {
  const again = await browser.context.newPage();
  const refused = await again.goto(server.url);
  assert.equal(refused.status(), 403);
  const text = await again.locator("body").innerText();
  assert.match(text, /Return to the open Sarovel tab, or start Sarovel again/);
  await shoot(again, "launch-refused");

  // The cookie is in this browser already: the page loads, but holds no session.
  await again.goto(server.origin + "/");
  await again.getByRole("alert").getByText("This tab has no Sarovel session").waitFor({ timeout: TIMEOUT });
  assert.match(await again.getByRole("alert").innerText(), /Return to the open Sarovel tab, or start Sarovel again/);
  await shoot(again, "no-session");
  await again.close();

  // The tab that holds the session is unaffected.
  await own.reload();
  await own.getByRole("heading", { name: "No repository open" }).waitFor({ timeout: TIMEOUT });
});
