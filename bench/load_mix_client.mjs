// One client process of bench/load_mix.mjs: CONNECTIONS keep-alive connections, each sending one
// command after the other for SECONDS, picked at random from the weighted list it was given.
// Replies are timed until their last byte and not parsed. Prints its timings as one JSON line.
import http from "node:http";
import { performance } from "node:perf_hooks";

const { port, headers, seconds, connections, ops } = JSON.parse(process.argv[2]);
const agent = new http.Agent({ keepAlive: true, maxSockets: connections });
const total = ops.reduce((a, o) => a + o.weight, 0);
const pick = () => {
  let r = Math.random() * total;
  for (const o of ops) if ((r -= o.weight) < 0) return o;
  return ops.at(-1);
};
const call = (op) =>
  new Promise((resolve) => {
    const t0 = performance.now();
    const req = http.request({ host: "127.0.0.1", port, path: `/ipc/${op.name}`, method: "POST", agent, headers }, (res) => {
      let bytes = 0;
      res.on("data", (c) => (bytes += c.length));
      res.on("end", () => resolve({ ok: res.statusCode === 200, ms: performance.now() - t0, bytes }));
    });
    req.on("error", () => resolve({ ok: false, ms: performance.now() - t0, bytes: 0 }));
    req.end(JSON.stringify(op.args));
  });

const timings = {};
const errors = {};
const deadline = performance.now() + seconds * 1000;
await Promise.all(
  Array.from({ length: connections }, async () => {
    while (performance.now() < deadline) {
      const op = pick();
      const r = await call(op);
      (timings[op.label] ??= []).push(r.ms);
      if (!r.ok) errors[op.label] = (errors[op.label] ?? 0) + 1;
    }
  }),
);
agent.destroy();
process.stdout.write(JSON.stringify({ timings, errors }) + "\n");
