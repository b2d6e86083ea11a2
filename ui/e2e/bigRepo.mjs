// A long generated history written with `git fast-import`: a main line where every 50th commit
// merges a one-commit side branch, so the graph has merges and a second lane throughout.
import { spawnSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { git } from "./harness.mjs";

export function makeLongHistory(dir, env, commits) {
  mkdirSync(dir, { recursive: true });
  git(dir, ["init", "-q"], env);
  const parts = [];
  const start = 1_600_000_000;
  let mark = 0;
  let prevMain = 0;
  const author = (t) => `author Gen <gen@example.com> ${t} +0000\ncommitter Gen <gen@example.com> ${t} +0000\n`;
  const msg = (text) => `data ${Buffer.byteLength(text)}\n${text}\n`;
  for (let i = 0; i < commits; i++) {
    const t = start + i * 60;
    if (i > 0 && i % 50 === 0 && i + 1 < commits) {
      // side commit off the main line, merged by the next main commit
      const side = ++mark;
      parts.push(`commit refs/heads/side\nmark :${side}\n${author(t)}${msg(`side ${i}`)}from :${prevMain}\nM 100644 inline side.txt\n${msg(`side ${i}`)}\n`);
      const merge = ++mark;
      parts.push(`commit refs/heads/main\nmark :${merge}\n${author(t + 30)}${msg(`merge side ${i}`)}from :${prevMain}\nmerge :${side}\n\n`);
      prevMain = merge;
      i++;
      continue;
    }
    const m = ++mark;
    const from = prevMain ? `from :${prevMain}\n` : "";
    parts.push(`commit refs/heads/main\nmark :${m}\n${author(t)}${msg(`commit ${i}`)}${from}M 100644 inline f.txt\n${msg(`line ${i}`)}\n`);
    prevMain = m;
  }
  const run = spawnSync("git", ["fast-import", "--quiet"], {
    cwd: dir,
    input: parts.join(""),
    env: { PATH: process.env.PATH, ...env, LC_ALL: "C" },
    maxBuffer: 1 << 30,
  });
  if (run.status !== 0) throw new Error(`fast-import failed: ${run.stderr}`);
  git(dir, ["symbolic-ref", "HEAD", "refs/heads/main"], env);
  git(dir, ["reset", "-q", "--hard", "main"], env);
  return mark;
}
