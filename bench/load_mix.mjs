// Run by hand: node bench/load_mix.mjs
// The real binary under a mixed load from an independent client: PROCESSES node processes
// (default 10), each with CONNECTIONS keep-alive connections (default 5), for SECONDS (default
// 120), while a git writer commits to the long history. The short reads the page waits on (graph
// pages, branches, status, a commit's diff, working-tree diffs on a 100,000-file tree and the
// diff of that tree's one commit, which adds every file) are mixed with the long ones (blame,
// file history, statistics, authors, commit search, stashes, tags, reflog, worktrees). The
// clients only time replies, so the figures are the server's.
// Reports p50/p99 of the short and the long reads and of each command, errors, requests per
// second, resident memory (start, peak, ten seconds idle) and the server's threads (start, peak,
// ten seconds idle).
//
// Settings (environment): as bench/load_bench.mjs for the corpora (SAROVEL_LOAD_CORPORA,
// SAROVEL_LOAD_COMMITS, SAROVEL_LOAD_FILES, SAROVEL_LOAD_WRITER_PAUSE_MS), and
// SAROVEL_MIX_PROCESSES, SAROVEL_MIX_CONNECTIONS, SAROVEL_MIX_SECONDS, SAROVEL_MIX_LONG_SHARE
// (the share of long reads, default 0.3).
import { spawn, execFileSync } from "node:child_process";
import { appendFileSync } from "node:fs";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { performance } from "node:perf_hooks";
import { setTimeout as sleep } from "node:timers/promises";
import {
  corpus, startBinary, open, mb, quantile, env, COMMITS, FILES, WRITER_PAUSE_MS, IDLE_MS,
} from "./load_support.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const PROCESSES = env("SAROVEL_MIX_PROCESSES", 10);
const CONNECTIONS = env("SAROVEL_MIX_CONNECTIONS", 5);
const SECONDS = env("SAROVEL_MIX_SECONDS", 120);
const LONG_SHARE = env("SAROVEL_MIX_LONG_SHARE", 0.3);

const long = corpus(`long-${COMMITS}`, "make_graph_corpus.sh", [COMMITS]);
const tree = corpus(`tree-${FILES}`, "make_tree_corpus.sh", [FILES]);
const gitEnv = { ...process.env, GIT_CONFIG_NOSYSTEM: "1", LC_ALL: "C" };
const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { env: gitEnv, encoding: "utf8" }).trim();

const server = await startBinary({ sockets: 16 });
try {
  const threadsAtStart = server.threads();
  const created = await server.call("create_profile", { input: { name: "bench", git_name: "Bench", git_email: "bench@example.com" } });
  if (!created.ok) throw new Error(`create_profile: ${created.text}`);
  const profileId = JSON.parse(created.text).id;
  const longId = JSON.parse((await server.call("open_repo", { path: long, profileId })).text).id;
  const treeId = JSON.parse((await server.call("open_repo", { path: tree, profileId })).text).id;
  // The writer's file is there before the first blame of it.
  if (!git(long, "ls-tree", "--name-only", "HEAD", "writer.txt")) {
    appendFileSync(join(long, "writer.txt"), "seed\n");
    git(long, "add", "writer.txt");
    git(long, "commit", "-q", "-m", "writer seed");
  }
  const commits = git(long, "rev-list", "-n", "20", "HEAD").split("\n");
  const modified = git(tree, "diff", "--name-only").split("\n").slice(0, 20);
  // The tree's one commit adds every one of its files: the largest commit diff there is.
  const treeCommit = git(tree, "rev-parse", "HEAD");

  const short = [
    ...[500, 1000, 2000].map((maxCommits) => ({ label: `graph ${maxCommits}`, name: "get_commit_graph", args: { repoId: longId, maxCommits }, weight: 3 })),
    { label: "branches", name: "get_branches", args: { repoId: longId }, weight: 2 },
    { label: "status long", name: "get_repo_status", args: { repoId: longId }, weight: 2 },
    { label: "status tree", name: "get_repo_status", args: { repoId: treeId }, weight: 2 },
    ...commits.slice(0, 5).map((commitOid) => ({ label: "commit diff", name: "get_commit_diff", args: { repoId: longId, commitOid }, weight: 1 })),
    { label: "commit diff tree", name: "get_commit_diff", args: { repoId: treeId, commitOid: treeCommit }, weight: 1 },
    ...modified.slice(0, 10).map((filePath) => ({ label: "working diff tree", name: "get_working_file_diff", args: { repoId: treeId, filePath, staged: false }, weight: 1 })),
  ];
  const longReads = [
    // Several files, so that different long reads run side by side as well as identical ones
    // (the histories of files of other lines walk all of main's history to find nothing).
    // f0 is the one file of main's own line; writer.txt grows with every commit of the writer.
    { label: "blame", name: "get_file_blame", args: { repoId: longId, filePath: "f0" }, weight: 1 },
    { label: "blame", name: "get_file_blame", args: { repoId: longId, filePath: "writer.txt" }, weight: 1 },
    { label: "blame", name: "get_file_blame", args: { repoId: longId, filePath: "f0", commitOid: commits[3] }, weight: 1 },
    ...[0, 1, 2, 3, 4, 5, 6, 7].map((k) => ({ label: "file history", name: "get_file_history", args: { repoId: longId, filePath: `f${k}` }, weight: 0.25 })),
    { label: "statistics", name: "get_repo_stats", args: { repoId: longId }, weight: 1 },
    { label: "statistics tree", name: "get_repo_stats", args: { repoId: treeId }, weight: 1 },
    { label: "authors", name: "get_repository_authors", args: { repoId: longId }, weight: 1 },
    { label: "search", name: "search_commits", args: { profileId, query: "commit 4242" }, weight: 1 },
    { label: "stashes", name: "get_stashes", args: { repoId: longId }, weight: 1 },
    { label: "tags", name: "get_tags", args: { repoId: longId }, weight: 1 },
    { label: "reflog", name: "get_reflog", args: { repoId: longId, maxCount: 100 }, weight: 1 },
    { label: "worktrees", name: "list_worktrees", args: { repoId: longId }, weight: 1 },
  ];
  const weigh = (ops, share) => {
    const sum = ops.reduce((a, o) => a + o.weight, 0);
    return ops.map((o) => ({ ...o, weight: (o.weight / sum) * share }));
  };
  const ops = [...weigh(short, 1 - LONG_SHARE), ...weigh(longReads, LONG_SHARE)];
  const isLong = new Set(longReads.map((o) => o.label));

  server.resetPeak();
  const rssAtStart = server.rss();
  let peakThreads = threadsAtStart;
  let peakSeen = rssAtStart;
  const sampler = setInterval(() => {
    peakSeen = Math.max(peakSeen, server.rss());
    peakThreads = Math.max(peakThreads, server.threads());
  }, 200);
  const deadline = performance.now() + SECONDS * 1000;
  let written = 0;
  const writer = (async () => {
    while (performance.now() < deadline) {
      appendFileSync(join(long, "writer.txt"), `${written}\n`);
      git(long, "add", "writer.txt");
      git(long, "commit", "-q", "-m", `writer ${written}`);
      written++;
      await sleep(WRITER_PAUSE_MS);
    }
  })();
  const config = JSON.stringify({ port: Number(server.port), headers: server.headers, seconds: SECONDS, connections: CONNECTIONS, ops });
  const t0 = performance.now();
  const results = await Promise.all(
    Array.from({ length: PROCESSES }, () =>
      new Promise((resolve, reject) => {
        const child = spawn(process.execPath, [join(here, "load_mix_client.mjs"), config], { stdio: ["ignore", "pipe", "inherit"] });
        let out = "";
        child.stdout.on("data", (d) => (out += d));
        child.on("exit", (code) => (code === 0 ? resolve(JSON.parse(out)) : reject(new Error(`client exited with ${code}`))));
      }),
    ),
  );
  await writer;
  const elapsed = (performance.now() - t0) / 1000;
  clearInterval(sampler);
  const peak = Math.max(peakSeen, server.peak());
  await sleep(IDLE_MS);
  const idle = server.rss();
  const idleThreads = server.threads();

  const byLabel = new Map();
  const errors = new Map();
  for (const r of results) {
    for (const [label, ms] of Object.entries(r.timings)) byLabel.set(label, (byLabel.get(label) ?? []).concat(ms));
    for (const [label, n] of Object.entries(r.errors)) errors.set(label, (errors.get(label) ?? 0) + n);
  }
  const summary = (ms) => {
    if (ms.length === 0) return "none";
    ms.sort((a, b) => a - b);
    return `${ms.length}, p50 ${quantile(ms, 0.5).toFixed(0)} ms, p99 ${quantile(ms, 0.99).toFixed(0)} ms, max ${ms.at(-1).toFixed(0)} ms`;
  };
  const all = [...byLabel.values()].flat();
  console.log(`mix: ${PROCESSES} processes x ${CONNECTIONS} connections, ${elapsed.toFixed(0)} s, long share ${LONG_SHARE}, ${written} commits by the writer`);
  console.log(`requests: ${all.length} (${(all.length / elapsed).toFixed(1)}/s), errors: ${[...errors.values()].reduce((a, b) => a + b, 0)}`);
  for (const [label, n] of errors) console.log(`  ${n} errors: ${label}`);
  console.log(`short reads: ${summary([...byLabel].filter(([l]) => !isLong.has(l)).flatMap(([, ms]) => ms))}`);
  console.log(`long reads: ${summary([...byLabel].filter(([l]) => isLong.has(l)).flatMap(([, ms]) => ms))}`);
  for (const [label, ms] of [...byLabel].sort()) console.log(`  ${label}: ${summary(ms)}`);
  console.log(`resident: start ${mb(rssAtStart)}, peak ${mb(peak)}, ten seconds idle ${mb(idle)} (${server.split()})`);
  console.log(`threads: start ${threadsAtStart}, peak ${peakThreads}, ten seconds idle ${idleThreads}`);
} finally {
  await server.stop();
}
