// Run by hand: node bench/graph_growth_bench.mjs [--runs N] [--file F] <repository> [repository...]
// Whether the history view's first rows (and, with --file, a busy file's history) cost more as
// the history grows, against git in the same run. Give it copies of one history cut at different lengths (a single-branch clone reset to an
// old commit, with its commit-graph written: `git commit-graph write --reachable`), shortest
// first; git's own topological walk stops early thanks to the commit-graph's generation numbers,
// so its figures stay about flat.
//
// Per repository and run, on a server started for the run, over HTTP with the real binary:
//   graph 500   first 500 rows, the first read after opening (a cold build)
//               against `git log --topo-order -n 500 --format=...`
//   graph 600   another row limit on the index already read, against the same with -n 600
//   history     with --file F: 100 entries of F's history, against
//               `git log -n 100 --numstat --format=... -- F`
// Ours and git's alternate; the medians and their ratio (ours over git's) are printed, then
// per read how our time and git's moved from the first repository to each other one.
import { execFileSync, spawnSync } from "node:child_process";
import { performance } from "node:perf_hooks";
import { startBinary, open } from "./load_support.mjs";

const args = process.argv.slice(2);
let RUNS = 7;
let busy = null;
const repos = [];
for (let i = 0; i < args.length; i++) {
  if (args[i] === "--runs") RUNS = Number(args[++i]);
  else if (args[i] === "--file") busy = args[++i];
  else repos.push(args[i]);
}
if (repos.length === 0) {
  console.error("usage: node bench/graph_growth_bench.mjs [--runs N] <repository> [repository...]");
  process.exit(2);
}

const GIT_ENV = { ...process.env, LC_ALL: "C", GIT_OPTIONAL_LOCKS: "0", GIT_PAGER: "cat" };
const graphFormat = "--format=%H%x00%P%x00%an%x00%ae%x00%at%x00%D%x00%s";
const reads = { "graph 500": 500, "graph 600": 600 };
if (busy) reads.history = "history";

function gitMs(repo, rows) {
  const t0 = performance.now();
  const args =
    rows === "history"
      ? ["-C", repo, "log", "-n", "100", "--numstat", "--format=%H%x00%an%x00%at%x00%s", "--", busy]
      : ["-C", repo, "log", "--topo-order", "-n", String(rows), graphFormat];
  const r = spawnSync("git", args, {
    env: GIT_ENV,
    stdio: ["ignore", "ignore", "pipe"],
  });
  const ms = performance.now() - t0;
  if (r.status !== 0) throw new Error(`git log in ${repo}: ${r.stderr}`);
  return ms;
}

async function oursMs(server, id, rows) {
  if (rows === "history") {
    const h = await server.call("get_file_history", { repoId: id, filePath: busy, maxCommits: 100 });
    if (!h.ok) throw new Error(`get_file_history: ${h.status} ${h.text.slice(0, 300)}`);
    return h.ms;
  }
  const r = await server.call("get_commit_graph", { repoId: id, maxCommits: rows });
  if (!r.ok) throw new Error(`get_commit_graph: ${r.status} ${r.text.slice(0, 300)}`);
  const nodes = JSON.parse(r.text).nodes.length;
  if (nodes !== rows) throw new Error(`get_commit_graph gave ${nodes} rows, not ${rows}`);
  return r.ms;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const results = [];
for (const repo of repos) {
  const times = Object.fromEntries(Object.keys(reads).map((k) => [k, { git: [], ours: [] }]));
  for (let run = 0; run < RUNS; run++) {
    const server = await startBinary({ sockets: 4 });
    try {
      const id = await open(server, repo);
      for (const [name, rows] of Object.entries(reads)) {
        // Which of the two goes first alternates from run to run.
        if (run % 2 === 0) {
          times[name].git.push(gitMs(repo, rows));
          times[name].ours.push(await oursMs(server, id, rows));
        } else {
          times[name].ours.push(await oursMs(server, id, rows));
          times[name].git.push(gitMs(repo, rows));
        }
      }
    } finally {
      await server.stop();
    }
  }
  const commits = execFileSync("git", ["-C", repo, "rev-list", "--count", "--all"], { env: GIT_ENV, encoding: "utf8" }).trim();
  const tags = execFileSync("git", ["-C", repo, "tag"], { env: GIT_ENV, encoding: "utf8" }).split("\n").filter(Boolean).length;
  const med = Object.fromEntries(Object.entries(times).map(([k, t]) => [k, { git: median(t.git), ours: median(t.ours) }]));
  results.push({ repo, commits, tags, med });
}

console.log(`${RUNS} runs per repository; times are medians in ms`);
console.log("repository                           commits   tags  read        git ms   ours ms   ours/git");
for (const { repo, commits, tags, med } of results)
  for (const [name, m] of Object.entries(med))
    console.log(
      `${repo.padEnd(36)} ${commits.padStart(7)} ${String(tags).padStart(6)}  ${name.padEnd(10)} ` +
        `${m.git.toFixed(1).padStart(7)}   ${m.ours.toFixed(1).padStart(7)}   ${(m.ours / m.git).toFixed(2).padStart(8)}`,
    );
if (results.length > 1) {
  const first = results[0];
  console.log(`growth from ${first.repo} (${first.commits} commits): time there over time at the first`);
  for (const r of results.slice(1))
    for (const name of Object.keys(reads))
      console.log(
        `${r.repo.padEnd(36)} ${r.commits.padStart(7)}  ${name.padEnd(10)} git ${(r.med[name].git / first.med[name].git).toFixed(2)}x` +
          `   ours ${(r.med[name].ours / first.med[name].ours).toFixed(2)}x`,
      );
}
