// What the load benchmarks share: their corpora, the real binary in loopback mode with the
// session secret its launch answer hands the page, one command over HTTP as the page sends it,
// and the server's memory and threads read from /proc.
import { spawn, execFileSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync, mkdirSync } from "node:fs";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { createInterface } from "node:readline";
import http from "node:http";
import { performance } from "node:perf_hooks";
import { tempDir, tempHome, binary } from "../ui/e2e/harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));

// A number from the environment, or its default.
export const env = (name, fallback) => Number(process.env[name] ?? fallback);

// The settings both load runs read: the long history's and the big tree's sizes, the git
// writer's pause between commits, and how long the server is left idle after the load.
export const COMMITS = env("SAROVEL_LOAD_COMMITS", 200_000);
export const FILES = env("SAROVEL_LOAD_FILES", 100_000);
export const WRITER_PAUSE_MS = env("SAROVEL_LOAD_WRITER_PAUSE_MS", 250);
export const IDLE_MS = 10_000;

export const corpora = process.env.SAROVEL_LOAD_CORPORA ?? tempDir("sarovel-load-");
mkdirSync(corpora, { recursive: true });

export function corpus(name, script, args) {
  const dir = join(corpora, name);
  if (existsSync(join(dir, ".git"))) return dir;
  const t0 = performance.now();
  execFileSync("sh", [join(here, script), dir, ...args.map(String)], { stdio: ["ignore", "ignore", "inherit"] });
  console.log(`corpus ${name} made in ${((performance.now() - t0) / 1000).toFixed(1)} s`);
  return dir;
}

// The binary in a home of its own, and the session secret that its launch answer hands the page.
export async function startBinary({ sockets = 64 } = {}) {
  const home = tempHome();
  const extra = process.env.GLIBC_TUNABLES ? { GLIBC_TUNABLES: process.env.GLIBC_TUNABLES } : {};
  const child = spawn(binary, ["--serve", "--port", "0"], {
    env: { PATH: process.env.PATH, ...home.env, ...extra },
    stdio: ["ignore", "pipe", "inherit"],
  });
  const url = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).on("line", (line) => {
      const m = line.match(/(http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+)/);
      if (m) resolve(m[1]);
    });
    child.on("exit", (code) => reject(new Error(`sarovel exited with ${code}`)));
  });
  console.log(`server: pid ${child.pid}`);
  const parsed = new URL(url);
  const agent = new http.Agent({ keepAlive: true, maxSockets: sockets });
  // The launch address is exchanged for the page, which carries the session's secret.
  const secret = await new Promise((resolve, reject) => {
    http
      .get(url, { agent }, (res) => {
        let page = "";
        res.setEncoding("utf8");
        res.on("data", (d) => (page += d));
        res.on("end", () => {
          const m = page.match(/<meta name="sarovel-session" content="([0-9a-f]+)">/);
          m ? resolve(m[1]) : reject(new Error(`no session in the launch answer: ${res.statusCode}`));
        });
      })
      .on("error", reject);
  });
  const headers = {
    Origin: parsed.origin,
    "X-Sarovel-Session": secret,
    "Content-Type": "application/json",
  };
  // One command; resolves with { ok, status, ms, bytes }, never rejects.
  const call = (name, args = {}) =>
    new Promise((resolve) => {
      const body = JSON.stringify(args);
      const t0 = performance.now();
      const req = http.request(
        { host: "127.0.0.1", port: parsed.port, path: `/ipc/${name}`, method: "POST", agent, headers },
        (res) => {
          const chunks = [];
          res.on("data", (c) => chunks.push(c));
          res.on("end", () => {
            const text = Buffer.concat(chunks).toString("utf8");
            resolve({ ok: res.statusCode === 200, status: res.statusCode, ms: performance.now() - t0, text });
          });
        },
      );
      req.on("error", (e) => resolve({ ok: false, status: 0, ms: performance.now() - t0, text: String(e) }));
      req.end(body);
    });
  const proc = (field) => {
    const m = readFileSync(`/proc/${child.pid}/status`, "utf8").match(new RegExp(`^${field}:\\s+(\\d+) kB`, "m"));
    return m ? Number(m[1]) / 1024 : NaN;
  };
  return {
    call,
    rss: () => proc("VmRSS"),
    // Resident memory split: the heap and other private memory, and mapped files (pack files).
    split: () => `anonymous ${mb(proc("RssAnon"))}, files ${mb(proc("RssFile"))}`,
    // The kernel's high-water mark, started over from what is resident now.
    resetPeak: () => writeFileSync(`/proc/${child.pid}/clear_refs`, "5"),
    peak: () => proc("VmHWM"),
    threads: () => Number(readFileSync(`/proc/${child.pid}/status`, "utf8").match(/^Threads:\s+(\d+)/m)[1]),
    port: parsed.port,
    headers,
    async stop() {
      agent.destroy();
      child.kill("SIGTERM");
      await new Promise((r) => child.on("exit", r));
      home.cleanup();
    },
  };
}

export async function open(server, path) {
  const r = await server.call("open_repo", { path });
  if (!r.ok) throw new Error(`open_repo ${path}: ${r.text}`);
  return JSON.parse(r.text).id;
}

export const mb = (v) => `${v.toFixed(0)} MB`;
export const quantile = (sorted, q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];

