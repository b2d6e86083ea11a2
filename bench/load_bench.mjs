// Run by hand: node bench/load_bench.mjs load|whole|cycles
// The real binary in loopback mode under load, over HTTP as the page talks to it, with its
// resident memory read from /proc.
//
//   load    CLIENTS clients (default 50) for SECONDS (default 120) over three repositories: a
//           200,000-commit history (bench/make_graph_corpus.sh), a 100,000-file work tree
//           (bench/make_tree_corpus.sh) and another long history of another shape, while a git
//           writer commits to the first. Reports requests per second, p50/p99 latency, errors,
//           and resident memory at the start, at the peak and ten seconds after the load.
//   whole   the whole graph of the project corpus (bench/make_project_corpus.sh, kept in
//           SAROVEL_BENCH_CORPORA or ~/.cache/sarovel-bench) asked of a new server, WHOLE_RUNS
//           times (default 3), against `git log --topo-order` with the same fields in the same
//           run: reply time, the server's peak resident memory (VmHWM) and its resident memory
//           five seconds after each reply, and git's peak (under /usr/bin/time).
//   cycles  CYCLES times (default 20,000, by CYCLE_CLIENTS clients, default 4, each on a small
//           repository of its own) open a repository, read its graph, branches and status, and
//           remove it again. Reports resident memory at the start, along the way,
//           at the peak and ten seconds after the last cycle: it should stay flat.
//
// Settings (environment): SAROVEL_LOAD_CORPORA keeps the corpora in that folder and reuses them;
// SAROVEL_LOAD_COMMITS, SAROVEL_LOAD_FILES, SAROVEL_LOAD_COMMITS2 size them; SAROVEL_LOAD_CLIENTS,
// SAROVEL_LOAD_SECONDS, SAROVEL_LOAD_WRITER_PAUSE_MS (default 250), SAROVEL_CYCLES and
// SAROVEL_CYCLE_CLIENTS size the runs.
import { execFileSync, spawnSync } from "node:child_process";
import { appendFileSync, existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { performance } from "node:perf_hooks";
import { setTimeout as sleep } from "node:timers/promises";
import {
  corpus, startBinary, open, mb, quantile, env, COMMITS, FILES, WRITER_PAUSE_MS, IDLE_MS,
} from "./load_support.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const mode = process.argv[2] ?? "load";

const COMMITS2 = env("SAROVEL_LOAD_COMMITS2", 80_000);
const CLIENTS = env("SAROVEL_LOAD_CLIENTS", 50);
const SECONDS = env("SAROVEL_LOAD_SECONDS", 120);
const CYCLES = env("SAROVEL_CYCLES", 20_000);
const CYCLE_CLIENTS = env("SAROVEL_CYCLE_CLIENTS", 4);

async function runLoad() {
  const long = corpus(`long-${COMMITS}`, "make_graph_corpus.sh", [COMMITS]);
  const tree = corpus(`tree-${FILES}`, "make_tree_corpus.sh", [FILES]);
  const other = corpus(`other-${COMMITS2}`, "make_graph_corpus.sh", [COMMITS2, 300, 200]);
  const server = await startBinary({ sockets: CLIENTS + 8 });
  try {
    const repos = [await open(server, long), await open(server, tree), await open(server, other)];
    const start = server.rss();
    server.resetPeak();
    // The page's requests: the history in growing steps, the branch list, the status.
    const limits = [500, 500, 500, 500, 1000, 1000, 2000, 4000, 8000, 16000];
    const pick = (a) => a[Math.floor(Math.random() * a.length)];
    const latencies = [];
    const errors = new Map();
    const byKind = new Map();
    let peakSeen = start;
    const deadline = performance.now() + SECONDS * 1000;
    const client = async () => {
      while (performance.now() < deadline) {
        const repo = Math.floor(Math.random() * repos.length);
        const repoId = repos[repo];
        const r = Math.random();
        const [name, args] =
          r < 0.6
            ? ["get_commit_graph", { repoId, maxCommits: pick(limits) }]
            : r < 0.8
              ? ["get_branches", { repoId }]
              : ["get_repo_status", { repoId }];
        const res = await server.call(name, args);
        latencies.push(res.ms);
        const kind = `${name} ${["long", "tree", "other"][repo]}`;
        if (!byKind.has(kind)) byKind.set(kind, []);
        byKind.get(kind).push(res.ms);
        if (!res.ok) {
          const key = `${res.status} ${res.text.slice(0, 120)}`;
          errors.set(key, (errors.get(key) ?? 0) + 1);
        }
      }
    };
    let commits = 0;
    const writer = async () => {
      const gitEnv = { ...process.env, GIT_CONFIG_NOSYSTEM: "1", LC_ALL: "C" };
      while (performance.now() < deadline) {
        appendFileSync(join(long, "writer.txt"), `${commits}\n`);
        execFileSync("git", ["-C", long, "add", "writer.txt"], { env: gitEnv });
        execFileSync("git", ["-C", long, "commit", "-q", "-m", `writer ${commits}`], { env: gitEnv });
        commits++;
        await sleep(WRITER_PAUSE_MS);
      }
    };
    const sampler = setInterval(() => (peakSeen = Math.max(peakSeen, server.rss())), 200);
    const t0 = performance.now();
    await Promise.all([writer(), ...Array.from({ length: CLIENTS }, client)]);
    const elapsed = (performance.now() - t0) / 1000;
    clearInterval(sampler);
    const peak = Math.max(peakSeen, server.peak());
    const end = server.rss();
    await sleep(IDLE_MS);
    const idle = server.rss();
    const idleSplit = server.split();
    latencies.sort((a, b) => a - b);
    const errorCount = [...errors.values()].reduce((a, b) => a + b, 0);
    console.log(`load: ${CLIENTS} clients, ${elapsed.toFixed(0)} s, ${commits} commits by the writer`);
    console.log(`requests: ${latencies.length} (${(latencies.length / elapsed).toFixed(1)}/s), errors: ${errorCount}`);
    for (const [k, n] of errors) console.log(`  ${n} x ${k}`);
    console.log(`latency: p50 ${quantile(latencies, 0.5).toFixed(0)} ms, p99 ${quantile(latencies, 0.99).toFixed(0)} ms, max ${latencies.at(-1).toFixed(0)} ms`);
    for (const [kind, ms] of [...byKind].sort()) {
      ms.sort((a, b) => a - b);
      console.log(`  ${kind}: ${ms.length}, p50 ${quantile(ms, 0.5).toFixed(0)} ms, p99 ${quantile(ms, 0.99).toFixed(0)} ms`);
    }
    console.log(`resident: start ${mb(start)}, peak ${mb(peak)}, end ${mb(end)}, ten seconds idle ${mb(idle)} (${idleSplit})`);
  } finally {
    await server.stop();
  }
}

async function runCycles() {
  // Each client cycles its own repository (one path has one row at a time).
  const repos = Array.from({ length: CYCLE_CLIENTS }, (_, k) =>
    corpus(`cycle-2000-${k}`, "make_graph_corpus.sh", [2000, 5, 10]),
  );
  const server = await startBinary();
  try {
    const start = server.rss();
    server.resetPeak();
    const every = Math.max(1, Math.floor(CYCLES / 10));
    let errors = 0;
    let done = 0;
    let finished = 0;
    const t0 = performance.now();
    const client = async (repo) => {
      while (done < CYCLES) {
        done++;
        const repoId = await open(server, repo);
        for (const [name, args] of [
          ["get_commit_graph", { repoId, maxCommits: 500 }],
          ["get_branches", { repoId }],
          ["get_repo_status", { repoId }],
          ["remove_repository", { id: repoId }],
        ]) {
          const r = await server.call(name, args);
          if (!r.ok) errors++;
        }
        if (++finished % every === 0) console.log(`  after ${finished} cycles: ${mb(server.rss())}`);
      }
    };
    await Promise.all(repos.map(client));
    const elapsed = (performance.now() - t0) / 1000;
    const peak = server.peak();
    const end = server.rss();
    await sleep(IDLE_MS);
    const idle = server.rss();
    const idleSplit = server.split();
    console.log(`cycles: ${finished} in ${elapsed.toFixed(0)} s by ${CYCLE_CLIENTS} clients, errors: ${errors}`);
    console.log(`resident: start ${mb(start)}, peak ${mb(peak)}, end ${mb(end)}, ten seconds idle ${mb(idle)} (${idleSplit})`);
  } finally {
    await server.stop();
  }
}

async function runWhole() {
  const runs = env("WHOLE_RUNS", 3);
  const base = process.env.SAROVEL_BENCH_CORPORA ?? join(process.env.XDG_CACHE_HOME ?? join(process.env.HOME, ".cache"), "sarovel-bench");
  const repo = join(base, `project-${process.env.SAROVEL_PROJECT_COMMITS ?? 85000}`);
  if (!existsSync(join(repo, ".git", "sarovel-corpus-complete"))) {
    mkdirSync(base, { recursive: true });
    execFileSync("sh", [join(here, "make_project_corpus.sh"), repo], { stdio: ["ignore", "ignore", "inherit"] });
    writeFileSync(join(repo, ".git", "sarovel-corpus-complete"), "ok\n");
  }
  const gitArgs = ["-C", repo, "log", "--decorate=full", "--topo-order", "--date-order", "--branches", "--remotes",
    "--format=%H %P %D %an %ae %at %s%n%b"];
  for (let i = 0; i < runs; i++) {
    const server = await startBinary();
    try {
      const repoId = await open(server, repo);
      server.resetPeak();
      const r = await server.call("get_commit_graph", { repoId, maxCommits: 1_000_000_000 });
      if (!r.ok) throw new Error(`get_commit_graph: ${r.text.slice(0, 200)}`);
      const peak = server.peak();
      const rows = JSON.parse(r.text).nodes.length;
      await sleep(5000);
      const rest = server.rss();
      const t0 = performance.now();
      execFileSync("git", gitArgs, { maxBuffer: 1 << 30, stdio: ["ignore", "ignore", "ignore"] });
      const gitMs = performance.now() - t0;
      const timed = spawnSync("/usr/bin/time", ["-f", "%M", "git", ...gitArgs], { stdio: ["ignore", "ignore", "pipe"] });
      const gitPeak = Number(String(timed.stderr).trim().split("\n").pop()) / 1024;
      console.log(`whole graph: ${rows} rows, ${(r.text.length / 1e6).toFixed(0)} MB; ours ${r.ms.toFixed(0)} ms, git ${gitMs.toFixed(0)} ms, ratio ${(r.ms / gitMs).toFixed(2)}; peak ours ${mb(peak)}, git ${mb(gitPeak)}; five seconds later ${mb(rest)} (${server.split()})`);
    } finally {
      await server.stop();
    }
  }
}

if (mode === "load") await runLoad();
else if (mode === "whole") await runWhole();
else if (mode === "cycles") await runCycles();
else throw new Error(`unknown mode ${mode}: load or cycles`);
