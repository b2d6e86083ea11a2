// Someone else's server on another port of 127.0.0.1 (for a user, another local account's): it
// answers every request with one page and logs what the browser sent it.
import { createServer } from "node:http";

export async function startNeighbour(page = "<!doctype html><title>neighbour</title>") {
  const requests = [];
  const server = createServer((req, res) => {
    requests.push({ method: req.method, url: req.url, headers: req.headers });
    res.setHeader("Content-Type", "text/html; charset=utf-8");
    res.end(page);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return {
    port,
    origin: `http://127.0.0.1:${port}`,
    requests,
    // The browser keeps its connection open for minutes: it is cut, not waited for.
    close: () =>
      new Promise((resolve) => {
        server.close(resolve);
        server.closeAllConnections();
      }),
  };
}
