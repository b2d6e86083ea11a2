// Loopback stand-ins for the browser tests of accounts: provider endpoints that record what they
// get, and an OpenSSH server of the test's own reached through a recording `ssh` wrapper.
import { createServer } from "node:http";
import { spawn, execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync, appendFileSync, readFileSync, chmodSync, existsSync } from "node:fs";
import { createServer as netServer, connect } from "node:net";
import { join } from "node:path";
import { userInfo } from "node:os";

// GitHub GET /user (Bearer), GitLab GET /api/v4/user (PRIVATE-TOKEN), Jira GET
// /rest/api/3/myself and Bitbucket GET /2.0/user (Basic), Azure DevOps GET
// /contoso/_apis/projects (Basic ":PAT"): the account for the expected credential, else a 401.
export async function startProviderFakes({ github, gitlab, jira, bitbucket, azure }) {
  const requests = [];
  const routes = {
    "/user": { header: "authorization", want: `Bearer ${github}`, body: { login: "octo", email: null, avatar_url: "https://a.example/o", html_url: "https://gh.example/octo" } },
    "/api/v4/user": { header: "private-token", want: gitlab, body: { id: 42, username: "tanuki", name: "Tan Uki", web_url: "https://gl.example/tanuki" } },
    "/rest/api/3/myself": {
      header: "authorization",
      want: `Basic ${Buffer.from(`${jira?.email}:${jira?.token}`).toString("base64")}`,
      body: { accountId: "557058:abc", displayName: "Jira Person", emailAddress: jira?.email },
    },
    "/2.0/user": {
      header: "authorization",
      want: `Basic ${Buffer.from(`${bitbucket?.username}:${bitbucket?.password}`).toString("base64")}`,
      body: { type: "user", uuid: "{bucket-uuid}", account_id: "5f1", nickname: "bucket", display_name: "Bit Bucket", links: { html: { href: "https://bb.example/bucket" } } },
    },
    "/contoso/_apis/projects": {
      header: "authorization",
      want: `Basic ${Buffer.from(`:${azure}`).toString("base64")}`,
      body: { count: 1, value: [{ id: "p1", name: "Apollo", url: "https://az.example/p1", state: "wellFormed" }] },
    },
  };
  const server = createServer((req, res) => {
    const route = routes[req.url.split("?")[0]];
    requests.push({ path: req.url, credential: route ? req.headers[route.header] ?? "" : "" });
    if (!route) return res.writeHead(404).end("{}");
    const ok = req.headers[route.header] === route.want;
    res.writeHead(ok ? 200 : 401, { "content-type": "application/json" });
    // GitHub's documented refusal names its documentation too
    const refusal = route === routes["/user"] ? { message: "Bad credentials", documentation_url: "https://docs.github.com/rest" } : { message: "Bad credentials" };
    res.end(JSON.stringify(ok ? route.body : refusal));
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    base,
    requests,
    env: {
      SAROVEL_GITHUB_BASE_URL: base,
      SAROVEL_GITLAB_BASE_URL: base,
      SAROVEL_JIRA_BASE_URL: base,
      SAROVEL_BITBUCKET_BASE_URL: base,
      SAROVEL_AZURE_BASE_URL: base,
    },
    stop: () => new Promise((r) => server.close(r)),
  };
}

async function freePort() {
  const s = netServer();
  await new Promise((r) => s.listen(0, "127.0.0.1", r));
  const port = s.address().port;
  await new Promise((r) => s.close(r));
  return port;
}

// sshd on `port` with the configuration of `dir`; the running child once it says it listens,
// or null when it ended first (the port was taken) or never said so.
async function startSshdOn(dir, port) {
  writeFileSync(
    join(dir, "sshd_config"),
    [
      `Port ${port}`,
      "ListenAddress 127.0.0.1",
      `HostKey ${join(dir, "host_key")}`,
      "PidFile none",
      `AuthorizedKeysFile ${join(dir, "authorized_keys")}`,
      "StrictModes no",
      "PasswordAuthentication no",
      "KbdInteractiveAuthentication no",
      "PubkeyAuthentication yes",
      "PermitRootLogin prohibit-password",
      "UsePAM no",
      `ForceCommand echo "Welcome to GitLab, @tanuki!" >&2; exit 1`,
      "",
    ].join("\n"),
  );
  // sshd refuses to start without its (empty) privilege separation folder, which the package's
  // boot-time set-up normally creates.
  if (!existsSync("/run/sshd")) mkdirSync("/run/sshd", { recursive: true, mode: 0o755 });
  const logFile = join(dir, "sshd.log");
  writeFileSync(logFile, "");
  const child = spawn("/usr/sbin/sshd", ["-D", "-e", "-f", join(dir, "sshd_config"), "-E", logFile], { stdio: "ignore" });
  for (let i = 0; i < 500; i++) {
    if (child.exitCode !== null || child.signalCode !== null) return null;
    if (readFileSync(logFile, "utf8").includes(`Server listening on 127.0.0.1 port ${port}`)) return child;
    await new Promise((r) => setTimeout(r, 20));
  }
  child.kill("SIGTERM");
  return null;
}

// sshd on 127.0.0.1 with its own host key and configuration; every login is greeted as a Git
// host greets `ssh -T` and ends with status 1. `binDir` holds the `ssh` wrapper to put first on
// PATH: it logs its arguments and maps `git@<host>` onto this server and the test's user.
export async function startSshServer(root) {
  const dir = join(root, "sshd");
  mkdirSync(join(dir, "bin"), { recursive: true });
  execFileSync("ssh-keygen", ["-q", "-t", "ed25519", "-N", "", "-f", join(dir, "host_key")]);
  writeFileSync(join(dir, "authorized_keys"), "");
  // The port is the kernel's pick of a moment ago: another program may take it before sshd binds
  // it (as other test files do when they run beside this one), so a start whose sshd ends or does
  // not say it listens is tried again on another port.
  let port, child;
  for (let attempt = 0; ; attempt++) {
    port = await freePort();
    child = await startSshdOn(dir, port);
    if (child) break;
    if (attempt === 4) throw new Error(`sshd did not start: ${readFileSync(join(dir, "sshd.log"), "utf8")}`);
  }
  const log = join(dir, "ssh-args.log");
  const user = userInfo().username;
  writeFileSync(
    join(dir, "bin", "ssh"),
    `#!/bin/sh\nprintf '%s\\n' "$*" >> '${log}'\n` +
      `for a do shift; case "$a" in git@*) a='${user}@127.0.0.1';; esac; set -- "$@" "$a"; done\n` +
      `exec /usr/bin/ssh -F /dev/null -p ${port} -o IdentitiesOnly=yes -o UserKnownHostsFile="$HOME/.ssh/known_hosts" "$@"\n`,
  );
  chmodSync(join(dir, "bin", "ssh"), 0o755);
  return {
    port,
    binDir: join(dir, "bin"),
    authorize: (publicKeyFile) => appendFileSync(join(dir, "authorized_keys"), readFileSync(publicKeyFile)),
    argsLog: () => (existsSync(log) ? readFileSync(log, "utf8") : ""),
    stop: () => new Promise((r) => (child.exitCode !== null ? r() : (child.on("exit", r), child.kill("SIGTERM")))),
  };
}

// The keyring entry (service, account), or null; the store's rows through sqlite3.
export function keyring(service, account) {
  try {
    return execFileSync("secret-tool", ["lookup", "service", service, "account", account], { encoding: "utf8" });
  } catch {
    return null;
  }
}
export function sql(dbFile, query) {
  return execFileSync("sqlite3", ["-separator", "|", dbFile, query], { encoding: "utf8" }).trim();
}
