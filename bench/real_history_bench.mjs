// Run by hand: node bench/real_history_bench.mjs [repository] [busy file] [runs]
// The reads a user meets first, on a real public history, against the git command that answers
// the same question, in one run: each of ours is a command over HTTP to the real binary in
// loopback mode (raw reply bytes, as the page receives them), each of git's a run of the command
// line; the two alternate, and the medians and their ratio (ours over git's) are printed.
//
// The repository defaults to $SAROVEL_REAL_HISTORY. git's own history is the reference: clone it
// as a public repository, check it out and write its commit-graph file
// (`git commit-graph write --reachable`; add `--changed-paths` for the filters' figures). The busy
// file defaults to revision.c, git's own; for curl's history give lib/url.c.
//
// Reads, each on a server started for the run (so the first graph is a cold build):
//   graph 500      first 500 rows, the first read after opening   `git log --topo-order -n 500`
//   graph 600      another row limit on the index already read     `git log --topo-order -n 600`
//   tags           the tag list with the fields the page shows     `git for-each-ref refs/tags`
//   file history   100 entries of the busy file                    `git log -n 100 --numstat -- F`
//   status         the working tree's status, one file modified    `git status --porcelain=v2`
//   first diff     that file's diff, first read after opening      `git diff -- F`
// and, for memory, the server's peak resident size over the run (its resting memory included)
// against the largest peak of git's runs.
import { execFileSync, spawnSync } from "node:child_process";
import { appendFileSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { startBinary, open } from "./load_support.mjs";

const repo = process.argv[2] ?? process.env.SAROVEL_REAL_HISTORY;
const busy = process.argv[3] ?? "revision.c";
const RUNS = Number(process.argv[4] ?? 5);
if (!repo) {
  console.error("usage: node bench/real_history_bench.mjs <repository> [busy file] [runs]");
  process.exit(2);
}

const GIT_ENV = { ...process.env, LC_ALL: "C", GIT_OPTIONAL_LOCKS: "0", GIT_PAGER: "cat" };
const graphFormat = "--format=%H%x00%P%x00%an%x00%ae%x00%at%x00%D%x00%s";
const gitReads = {
  "graph 500": ["log", "--topo-order", "-n", "500", graphFormat],
  "graph 600": ["log", "--topo-order", "-n", "600", graphFormat],
  tags: [
    "for-each-ref",
    "--format=%(refname)%00%(objecttype)%00%(*objectname)%00%(objectname)%00%(taggername)%00%(taggerdate:unix)%00%(subject)",
    "refs/tags",
  ],
  "file history": ["log", "-n", "100", "--numstat", "--format=%H%x00%an%x00%at%x00%s", "--", busy],
  status: ["status", "--porcelain=v2", "-z"],
  "first diff": ["diff", "--", busy],
};

// One git run: its time and its peak resident size (MB), read from the kernel's account of the
// waited-for child by a small python wrapper, since node keeps no such figure for its children.
const PEAK = "import resource,subprocess,sys,time\nt=time.perf_counter()\nsubprocess.run(sys.argv[1:],stdout=subprocess.DEVNULL,check=True)\nprint((time.perf_counter()-t)*1000, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss/1024)";
function gitRun(args) {
  const r = spawnSync("python3", ["-c", PEAK, "git", "-C", repo, ...args], { env: GIT_ENV, encoding: "utf8" });
  if (r.status !== 0) throw new Error(`git ${args.join(" ")}: ${r.stderr}`);
  const [ms, peak] = r.stdout.trim().split(/\s+/).map(Number);
  return { ms, peak };
}

async function ours(server, name, args) {
  const r = await server.call(name, args);
  if (!r.ok) throw new Error(`${name}: ${r.status} ${r.text.slice(0, 300)}`);
  return r.ms;
}

// The busy file gets one line appended for the status and diff reads, and is put back after.
const busyPath = join(repo, busy);
const original = readFileSync(busyPath);
const times = Object.fromEntries(Object.keys(gitReads).map((k) => [k, { git: [], ours: [] }]));
let gitPeak = 0;
let ourPeak = 0;
let resting = 0;
try {
  appendFileSync(busyPath, "\n/* a line the benchmark adds */\n");
  for (let run = 0; run < RUNS; run++) {
    const server = await startBinary({ sockets: 4 });
    try {
      resting = Math.max(resting, server.rss());
      const id = await open(server, repo);
      const read = {
        "graph 500": () => ours(server, "get_commit_graph", { repoId: id, maxCommits: 500 }),
        "graph 600": () => ours(server, "get_commit_graph", { repoId: id, maxCommits: 600 }),
        tags: () => ours(server, "get_tags", { repoId: id }),
        "file history": () => ours(server, "get_file_history", { repoId: id, filePath: busy, maxCommits: 100 }),
        status: () => ours(server, "get_repo_status", { repoId: id }),
        "first diff": () => ours(server, "get_working_file_diff", { repoId: id, filePath: busy, staged: false }),
      };
      // The diff is the first read of its own server half the time, as after opening a repository.
      for (const name of Object.keys(gitReads)) {
        const g = gitRun(gitReads[name]);
        times[name].git.push(g.ms);
        gitPeak = Math.max(gitPeak, g.peak);
        times[name].ours.push(await read[name]());
      }
      ourPeak = Math.max(ourPeak, server.peak());
    } finally {
      await server.stop();
    }
  }
} finally {
  writeFileSync(busyPath, original);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const head = execFileSync("git", ["-C", repo, "rev-list", "--count", "HEAD"], { env: GIT_ENV, encoding: "utf8" }).trim();
console.log(`${repo}: ${head} commits on HEAD, busy file ${busy}, ${RUNS} runs`);
console.log("read           git ms   ours ms   ours/git");
for (const [name, t] of Object.entries(times)) {
  const g = median(t.git);
  const o = median(t.ours);
  console.log(`${name.padEnd(14)} ${g.toFixed(1).padStart(6)}   ${o.toFixed(1).padStart(7)}   ${(o / g).toFixed(2).padStart(8)}`);
}
console.log(
  `memory: server at rest ${resting.toFixed(0)} MB, peak ${ourPeak.toFixed(0)} MB; git's largest peak ` +
    `${gitPeak.toFixed(0)} MB; ratio ${(ourPeak / gitPeak).toFixed(2)}`,
);
