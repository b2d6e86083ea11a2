// The loopback mode admits only its own pages: no token, a foreign Host or a foreign Origin
// get 403 and run nothing, and a page of another origin can call no command.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { request, createServer } from "node:http";
import { startServer, launchBrowser } from "./harness.mjs";

let server;
let browser;
let cookie;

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
    headers: { Host: `127.0.0.1:${server.port}`, Origin: server.origin, Cookie: cookie, "Content-Type": "application/json" },
    body: "{}",
  });
  assert.equal(r.status, 200, r.body);
  return JSON.parse(r.body);
}

before(async () => {
  server = await startServer();
  browser = await launchBrowser();
  cookie = `sarovel_token_${server.port}=${server.token}`;
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

test("requests without the token, or with a foreign Host or Origin, get 403 and run nothing", async () => {
  const host = `127.0.0.1:${server.port}`;
  const cases = [
    { what: "no token", headers: { Host: host, Origin: server.origin } },
    { what: "wrong token", headers: { Host: host, Origin: server.origin, Cookie: `sarovel_token_${server.port}=${"0".repeat(64)}` } },
    { what: "foreign host", headers: { Host: "attacker.example", Origin: server.origin, Cookie: cookie } },
    { what: "host by name", headers: { Host: `localhost:${server.port}`, Origin: server.origin, Cookie: cookie } },
    { what: "foreign origin", headers: { Host: host, Origin: "http://attacker.example", Cookie: cookie } },
    { what: "no origin on a POST", headers: { Host: host, Cookie: cookie } },
  ];
  for (const c of cases) {
    const call = await send({ method: "POST", path: "/ipc/create_profile", headers: { ...c.headers, "Content-Type": "application/json" }, body: profileArgs });
    assert.equal(call.status, 403, c.what);
    if (c.what === "no origin on a POST") continue;
    for (const path of ["/", "/splashscreen", "/events"]) {
      const r = await send({ path, headers: c.headers });
      assert.equal(r.status, 403, `${c.what} ${path}`);
    }
  }
  assert.deepEqual(await profiles(), [], "no refused request created a profile");
});

test("a page of another origin can call no command, and cannot frame the program's pages", async () => {
  // The program's token cookie is in this browser already, as it is for a user.
  const own = await browser.context.newPage();
  await own.goto(server.url);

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
    await own.close();
  }
});
