// Run by hand: node bench/real_history_bench.mjs [repository] [busy file] [runs]
// The reads a user meets first, on a real public history, against the git command that answers
// the same question, in one run: each of ours is a command over HTTP to the real binary in
// loopback mode (raw reply bytes, as the page receives them), each of git's a run of the command
// line; the two alternate (git first on even runs, ours first on odd ones), and the medians and
// their ratio (ours over git's) are printed.
//
// The repository defaults to $SAROVEL_REAL_HISTORY. git's own history is the reference: clone it
// as a public repository, check it out and write its commit-graph file
// (`git commit-graph write --reachable`). The busy file defaults to revision.c, git's own; for
// curl's history give lib/url.c. The file history is also read on a copy of the same history
// whose commit-graph file holds changed-path filters (`--changed-paths`): $SAROVEL_REAL_HISTORY_CP,
// else "<repository>-cp" when it exists; without one that row is left out.
//
// Every read family runs on servers of its own, started for it, so that each "first" read is the
// first command after opening the repository and each family's memory peak is its own:
//   graph 500       first 500 rows on a new server             `git log --topo-order -n 500`
//   graph 600       another row limit, index already read      `git log --topo-order -n 600`
//   tags            the tag list, first read on a new server   `git for-each-ref refs/tags`
//   history         100 entries of the busy file               `git log -n 100 --numstat -- F`
//   history cp      the same with changed-path filters         (the same, on the copy)
//   status clean    the clean working tree's status            `git status --porcelain=v2`
//   status dirty    the same, the busy file modified           (the same)
//   diff            the busy file's diff, first after opening  `git diff -- F`
//   tree diff       a modified file's diff on a tree of 100,000 files, first after opening
//   tree diff staged  the same file's diff after another file was staged (ours with our stage
//                   command, git's the same index), on the same server
// The 100,000-file tree is made once by bench/make_tree_corpus.sh under $SAROVEL_LOAD_CORPORA
// (default: a folder of the system's temporary directory that later runs reuse).
// Memory: each family's server peak (VmHWM, its resting memory included) against the largest
// peak of git's runs of that family. $SAROVEL_BENCH_ONLY (family names, comma-separated: graph,
// tags, history, history cp, status clean, status dirty, diff, tree diff) runs only those.
import { execFileSync, spawnSync } from "node:child_process";
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

process.env.SAROVEL_LOAD_CORPORA ??= join(tmpdir(), "sarovel-bench-corpora");
const { startBinary, open, corpus } = await import("./load_support.mjs");

const repo = process.argv[2] ?? process.env.SAROVEL_REAL_HISTORY;
const busy = process.argv[3] ?? "revision.c";
const RUNS = Number(process.argv[4] ?? 5);
if (!repo) {
  console.error("usage: node bench/real_history_bench.mjs <repository> [busy file] [runs]");
  process.exit(2);
}
const cpRepo = process.env.SAROVEL_REAL_HISTORY_CP ?? (existsSync(`${repo}-cp`) ? `${repo}-cp` : null);
const TREE_FILES = 100_000;
const tree = corpus(`tree-${TREE_FILES}`, "make_tree_corpus.sh", [TREE_FILES]);
// make_tree_corpus.sh modifies every 100th file: the first for the diffs, others to stage.
const treeFile = "dir0/file0.txt";
const stageFile = (run) => `dir${1 + (run % 99)}/file0.txt`;

const GIT_ENV = { ...process.env, LC_ALL: "C", GIT_OPTIONAL_LOCKS: "0", GIT_PAGER: "cat" };
const graphFormat = "--format=%H%x00%P%x00%an%x00%ae%x00%at%x00%D%x00%s";
const tagFormat =
  "--format=%(refname)%00%(objecttype)%00%(*objectname)%00%(objectname)%00%(taggername)%00%(taggerdate:unix)%00%(subject)";
const historyArgs = ["log", "-n", "100", "--numstat", "--format=%H%x00%an%x00%at%x00%s", "--", busy];

// One git run: its time and its peak resident size (MB), read from the kernel's account of the
// waited-for child by a small python wrapper, since node keeps no such figure for its children.
const PEAK = "import resource,subprocess,sys,time\nt=time.perf_counter()\nsubprocess.run(sys.argv[1:],stdout=subprocess.DEVNULL,check=True)\nprint((time.perf_counter()-t)*1000, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss/1024)";
function gitRun(dir, args) {
  const r = spawnSync("python3", ["-c", PEAK, "git", "-C", dir, ...args], { env: GIT_ENV, encoding: "utf8" });
  if (r.status !== 0) throw new Error(`git ${args.join(" ")}: ${r.stderr}`);
  const [ms, peak] = r.stdout.trim().split(/\s+/).map(Number);
  return { ms, peak };
}
const git = (dir, ...args) => execFileSync("git", ["-C", dir, ...args], { env: GIT_ENV, encoding: "utf8" });

async function ours(server, name, args) {
  const r = await server.call(name, args);
  if (!r.ok) throw new Error(`${name}: ${r.status} ${r.text.slice(0, 300)}`);
  return r.ms;
}

// A family: the repository its server opens, whether the busy file stays as committed, and its
// reads in order, each with git's command and ours (given the opened repository's id), and
// what is done before the read (untimed).
const families = [
  {
    name: "graph",
    dir: repo,
    reads: [
      { row: "graph 500", git: ["log", "--topo-order", "-n", "500", graphFormat], ours: (id) => ["get_commit_graph", { repoId: id, maxCommits: 500 }] },
      { row: "graph 600", git: ["log", "--topo-order", "-n", "600", graphFormat], ours: (id) => ["get_commit_graph", { repoId: id, maxCommits: 600 }] },
    ],
  },
  {
    name: "tags",
    dir: repo,
    reads: [{ row: "tags", git: ["for-each-ref", tagFormat, "refs/tags"], ours: (id) => ["get_tags", { repoId: id }] }],
  },
  {
    name: "history",
    dir: repo,
    reads: [{ row: "history", git: historyArgs, ours: (id) => ["get_file_history", { repoId: id, filePath: busy, maxCommits: 100 }] }],
  },
  ...(cpRepo
    ? [
        {
          name: "history cp",
          dir: cpRepo,
          reads: [{ row: "history cp", git: historyArgs, ours: (id) => ["get_file_history", { repoId: id, filePath: busy, maxCommits: 100 }] }],
        },
      ]
    : []),
  {
    name: "status clean",
    dir: repo,
    clean: true,
    reads: [{ row: "status clean", git: ["status", "--porcelain=v2", "-z"], ours: (id) => ["get_repo_status", { repoId: id }] }],
  },
  {
    name: "status dirty",
    dir: repo,
    reads: [{ row: "status dirty", git: ["status", "--porcelain=v2", "-z"], ours: (id) => ["get_repo_status", { repoId: id }] }],
  },
  {
    name: "diff",
    dir: repo,
    reads: [{ row: "diff", git: ["diff", "--", busy], ours: (id) => ["get_working_file_diff", { repoId: id, filePath: busy, staged: false }] }],
  },
  {
    name: "tree diff",
    dir: tree,
    reads: [
      { row: "tree diff", git: ["diff", "--", treeFile], ours: (id) => ["get_working_file_diff", { repoId: id, filePath: treeFile, staged: false }] },
      {
        row: "tree diff staged",
        // Another file staged through our command, untimed; both sides then read the same index.
        before: async (server, id, run) => {
          const r = await server.call("stage_files", { repoId: id, paths: [stageFile(run)] });
          if (!r.ok) throw new Error(`stage_files: ${r.text.slice(0, 300)}`);
        },
        git: ["diff", "--", treeFile],
        ours: (id) => ["get_working_file_diff", { repoId: id, filePath: treeFile, staged: false }],
      },
    ],
  },
];

// $SAROVEL_BENCH_ONLY: a comma-separated list of the families to run (all by default).
const only = process.env.SAROVEL_BENCH_ONLY?.split(",").map((s) => s.trim());
if (only) families.splice(0, families.length, ...families.filter((f) => only.includes(f.name)));

const rows = families.flatMap((f) => f.reads.map((r) => r.row));
const times = Object.fromEntries(rows.map((k) => [k, { git: [], ours: [] }]));
const peaks = Object.fromEntries(families.map((f) => [f.name, { git: 0, ours: 0, resting: 0 }]));

// The busy file is modified (one line appended) for every family but the clean status, and put
// back after; the tree's index is put back to its commit before and after.
const busyPath = join(repo, busy);
const original = readFileSync(busyPath);
const modified = Buffer.concat([original, Buffer.from("\n/* a line the benchmark adds */\n")]);
git(tree, "reset", "-q");
try {
  for (let run = 0; run < RUNS; run++) {
    for (const family of families) {
      writeFileSync(busyPath, family.clean ? original : modified);
      const server = await startBinary({ sockets: 4 });
      try {
        peaks[family.name].resting = Math.max(peaks[family.name].resting, server.rss());
        const id = await open(server, family.dir);
        for (const read of family.reads) {
          if (read.before) await read.before(server, id, run);
          const sides = [
            async () => {
              const g = gitRun(family.dir, read.git);
              times[read.row].git.push(g.ms);
              peaks[family.name].git = Math.max(peaks[family.name].git, g.peak);
            },
            async () => {
              const [name, args] = read.ours(id);
              times[read.row].ours.push(await ours(server, name, args));
            },
          ];
          if (run % 2) sides.reverse();
          for (const side of sides) await side();
        }
        peaks[family.name].ours = Math.max(peaks[family.name].ours, server.peak());
      } finally {
        await server.stop();
      }
    }
    git(tree, "reset", "-q");
  }
} finally {
  writeFileSync(busyPath, original);
  git(tree, "reset", "-q");
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const head = git(repo, "rev-list", "--count", "HEAD").trim();
console.log(
  `${repo}: ${head} commits on HEAD, busy file ${busy}, ${RUNS} runs; filters copy ${cpRepo ?? "none"}; tree ${tree}`,
);
console.log("read               git ms   ours ms   ours/git");
for (const [name, t] of Object.entries(times)) {
  const g = median(t.git);
  const o = median(t.ours);
  console.log(`${name.padEnd(18)} ${g.toFixed(1).padStart(6)}   ${o.toFixed(1).padStart(7)}   ${(o / g).toFixed(2).padStart(8)}`);
}
console.log("memory (MB)        git peak  ours peak (at rest)  ours/git");
let gitMax = 0;
let oursMax = 0;
for (const [name, p] of Object.entries(peaks)) {
  gitMax = Math.max(gitMax, p.git);
  oursMax = Math.max(oursMax, p.ours);
  console.log(
    `${name.padEnd(18)} ${p.git.toFixed(0).padStart(8)}  ${p.ours.toFixed(0).padStart(9)} ${`(${p.resting.toFixed(0)})`.padStart(9)}  ${(p.ours / p.git).toFixed(2).padStart(8)}`,
  );
}
console.log(`${"largest".padEnd(18)} ${gitMax.toFixed(0).padStart(8)}  ${oursMax.toFixed(0).padStart(9)}            ${(oursMax / gitMax).toFixed(2).padStart(8)}`);
