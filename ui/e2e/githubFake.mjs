// Our own GitHub fake for the browser tests, served by the `github_fake_server` test program on
// 127.0.0.1, with its record of requests.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { join } from "node:path";
import { repoRoot } from "./harness.mjs";

export async function startGithubFake(token) {
  const child = spawn(join(repoRoot, "build", "github_fake_server"), [], {
    env: { PATH: process.env.PATH, GITHUB_FAKE_TOKEN: token },
    stdio: ["pipe", "pipe", "inherit"],
  });
  const port = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).once("line", (l) => resolve(Number(l)));
    child.on("exit", (code) => reject(new Error(`the GitHub fake exited with ${code}`)));
  });
  const base = `http://127.0.0.1:${port}`;
  const admin = async (what, method = "GET") => (await fetch(`${base}/__admin/${what}`, { method })).json();
  return { child, base, admin, seen: () => admin("seen") };
}
