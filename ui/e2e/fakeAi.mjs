// The fake language-model provider of the native tests, on 127.0.0.1, for the browser tests: the
// test program serves it (`sarovel_tests --fake-ai-server`) until its standard input closes.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { join } from "node:path";
import { repoRoot } from "./harness.mjs";

const program = process.env.SAROVEL_TESTS_BINARY ?? join(repoRoot, "build", "sarovel_tests");

export async function startFakeAi() {
  const child = spawn(program, ["--fake-ai-server"], { stdio: ["pipe", "pipe", "inherit"] });
  const port = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", (line) => resolve(Number(line.trim())));
    child.on("exit", (code) => reject(new Error(`fake provider exited with ${code}`)));
  });
  const base = `http://127.0.0.1:${port}`;
  const post = (what, body) =>
    fetch(`${base}/__control/${what}`, { method: "POST", body: JSON.stringify(body ?? {}) }).then((r) => r.json());
  return {
    base,
    // the text every provider route answers with
    reply: (text) => post("reply", { text }),
    // a fixed answer for one path
    script: (path, status, body) => post("script", { path, status, body }),
    reset: () => post("reset"),
    requests: () => fetch(`${base}/__control/requests`).then((r) => r.json()),
    async stop() {
      child.stdin.end();
      await new Promise((r) => child.on("exit", r));
    },
  };
}
