// A loopback Azure DevOps for the browser tests, as three servers sharing one state: the service
// host (projects paged by continuation token, repositories, pull requests paged by $top and
// $skip, work items), the profile host (the user's profile) and the identity host (identities);
// a route of another host is a 404. REST 7.1 JSON lists, Basic auth with an empty user and the
// PAT, a 400 without api-version, state kept across requests, and a control path on the service
// host: GET /__control/requests lists what came (each with the `host` it came to: "service",
// "profile" or "identity"), POST /__control/fault sets a
// route's answer ({route, status, body}), or holds its requests ({route, hold: true, times?,
// status?, body?}: a slow answer that the test ends, with POST /__control/release, instead of a
// clock); GET /__control/held counts the requests waiting; POST /__control/repository adds a
// repository of "My Project" ({id, name, remoteUrl}); POST /__control/pull-requests adds
// {count} active pull requests; GET /__control/items gives the work items as they now stand. The
// work-item routes live in azureWorkItems.mjs.
import { createServer } from "node:http";
import { createWorkItems } from "./azureWorkItems.mjs";

const pr = (id, title, status, authorId, reviewers = []) => ({
  pullRequestId: id,
  title,
  description: `About ${title}`,
  status,
  sourceRefName: `refs/heads/feature/${id}`,
  targetRefName: "refs/heads/main",
  createdBy: { displayName: authorId === "me-1" ? "Me Myself" : "Other Person", id: authorId },
  creationDate: new Date(Date.now() - id * 3600_000).toISOString(),
  repository: { id: "repo-guid", name: "Contoso.Web" },
  reviewers,
  mergeStatus: "succeeded",
  lastMergeSourceCommit: { commitId: `abc${id}` },
  artifactId: `vstfs:///Git/PullRequestId/proj%2Frepo-guid%2F${id}`,
});

export async function startAzureServer(pat, options = {}) {
  const requests = [];
  const workItems = createWorkItems(options);
  const faults = [];
  const held = [];
  const prs = new Map([
    [1, pr(1, "Own active change", "active", "me-1")],
    [2, pr(2, "Needs my review", "active", "other-1", [{ id: "me-1", displayName: "Me Myself", vote: 0 }])],
    [3, pr(3, "Suggested already", "active", "other-1", [{ id: "me-1", displayName: "Me Myself", vote: 5 }])],
    [4, pr(4, "Someone else's work", "active", "other-2", [{ id: "other-1", displayName: "Other Person", vote: 10 }])],
    [5, pr(5, "Own completed change", "completed", "me-1")],
  ]);
  const threads = new Map([
    [
      1,
      [
        {
          id: 1,
          status: "active",
          publishedDate: "2026-12-01T10:00:00Z",
          comments: [{ id: 1, parentCommentId: 0, content: "Older remark", author: { displayName: "Other Person", id: "other-1" }, commentType: "text" }],
        },
        {
          id: 2,
          status: "active",
          publishedDate: "2026-12-05T10:00:00Z",
          threadContext: { filePath: "/src/app.ts" },
          comments: [{ id: 1, parentCommentId: 0, content: "Newer remark", author: { displayName: "Other Person", id: "other-1" }, commentType: "text" }],
        },
        { id: 3, status: "active", publishedDate: "2026-12-06T10:00:00Z", isDeleted: true, comments: [{ id: 1, content: "Gone", commentType: "text" }] },
      ],
    ],
  ]);
  const repo = (id, name) => ({
    id,
    name,
    project: { id: "p1", name: "My Project" },
    defaultBranch: "refs/heads/main",
    remoteUrl: `https://acme@dev.azure.com/acme/My%20Project/_git/${name}`,
    sshUrl: `git@ssh.dev.azure.com:v3/acme/My%20Project/${name}`,
    webUrl: `https://dev.azure.com/acme/My%20Project/_git/${name}`,
    size: 1024,
  });
  const repos = [repo("repo-guid", "Contoso.Web"), repo("repo-api", "Contoso.Api")];
  const expected = "Basic " + Buffer.from(":" + pat).toString("base64");
  const projects = [{ id: "p1", name: "My Project", state: "wellFormed", visibility: "private" }];
  // The host a route belongs to.
  const hostOf = (path) => (path === "/_apis/profile/profiles/me" ? "profile" : /^\/[^/]+\/_apis\/identities$/.test(path) ? "identity" : "service");
  // The slice that $top and $skip ask for; without $top the service's first 100.
  const slice = (list, url) => {
    const top = Number(url.searchParams.get("$top") ?? 100);
    const skip = Number(url.searchParams.get("$skip") ?? 0);
    return list.slice(skip, skip + top);
  };

  const handler = (role) => (req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      const url = new URL(req.url, "http://127.0.0.1");
      const path = decodeURIComponent(url.pathname);
      const send = (status, v, headers = {}) => {
        res.writeHead(status, { "content-type": "application/json", ...headers });
        res.end(v === undefined ? "" : JSON.stringify(v));
      };
      if (path === "/__control/requests") return send(200, requests);
      if (path === "/__control/items") return send(200, [...workItems.items.values()]);
      if (path === "/__control/fault") {
        faults.push(JSON.parse(body));
        return send(200, true);
      }
      if (path === "/__control/clear") {
        faults.length = 0;
        return send(200, true);
      }
      if (path === "/__control/held") return send(200, held.length);
      if (path === "/__control/repository") {
        const { id, name, remoteUrl } = JSON.parse(body);
        repos.push({ ...repo(id, name), remoteUrl });
        return send(200, true);
      }
      if (path === "/__control/release") {
        const n = held.length;
        for (const go of held.splice(0)) go();
        return send(200, n);
      }
      if (path === "/__control/pull-requests") {
        const { count } = JSON.parse(body);
        const first = Math.max(...prs.keys()) + 1;
        for (let id = first; id < first + count; id++) prs.set(id, pr(id, `Change ${id}`, "active", "other-1"));
        return send(200, true);
      }
      requests.push({ host: role, method: req.method, target: req.url, headers: req.headers, body });
      const fault = faults.find((f) => new RegExp(f.route).test(path) && f.times !== 0);
      const faulted = () => {
        res.writeHead(fault.status, { "content-type": "application/json" });
        res.end(fault.body ?? "");
      };
      if (fault?.hold) {
        if (fault.times !== undefined) fault.times -= 1;
        held.push(fault.status ? faulted : () => answer(req, res, url, path, body, send));
        return;
      }
      if (fault) return faulted();
      answer(req, res, url, path, body, send, role);
    });
  };
  const answer = (req, res, url, path, body, send, role) => {
    // The routes keep the indentation they had inside the request handler.
    {
      if (hostOf(path) !== role) return send(404, { message: `TF400813: no route ${path} on this host` });
      if (!url.searchParams.has("api-version")) return send(400, { message: "VSS400003: No api-version was supplied for the request." });
      if (req.headers.authorization !== expected) {
        res.writeHead(401, { "content-type": "text/plain" });
        return res.end("Access denied: the PAT was refused");
      }
      const answered = workItems.route(req, path, url, body);
      if (answered) return send(answered.status, answered.body);
      const json = body ? JSON.parse(body) : {};
      let m;
      if (/^\/[^/]+\/_apis\/projects$/.test(path)) {
        // A hundred to a page; the header names the next page's token.
        const from = Number(url.searchParams.get("continuationToken") ?? 0);
        const page = projects.slice(from, from + 100);
        const more = from + page.length < projects.length ? { "x-ms-continuationtoken": String(from + page.length) } : {};
        return send(200, { count: page.length, value: page }, more);
      }
      if ((m = /^\/([^/]+)(?:\/([^/]+))?\/_apis\/git\/repositories$/.exec(path))) {
        const list = repos.filter((r) => !m[2] || r.project.name === m[2]);
        return send(200, { count: list.length, value: list });
      }
      if (path === "/_apis/connectionData") return send(200, { authenticatedUser: { id: "me-1", providerDisplayName: "Me Myself" } });
      if (path === "/_apis/profile/profiles/me") return send(200, { id: "me-1", displayName: "Me Myself", emailAddress: "me@example.org", publicAlias: "me-1" });
      if ((m = /pullrequests\/(\d+)\/reviewers\/([^/]+)$/.exec(path))) {
        const p = prs.get(Number(m[1]));
        const r = p.reviewers.find((x) => x.id === m[2]);
        if (r) r.vote = json.vote;
        else p.reviewers.push({ id: m[2], displayName: m[2], vote: json.vote ?? 0 });
        return send(200, p.reviewers.find((x) => x.id === m[2]));
      }
      if ((m = /pullrequests\/(\d+)\/threads\/(\d+)\/comments$/.exec(path))) {
        const t = (threads.get(Number(m[1])) ?? []).find((x) => x.id === Number(m[2]));
        const c = { id: t.comments.length + 1, parentCommentId: json.parentCommentId, content: json.content, author: { displayName: "Me Myself", id: "me-1" }, publishedDate: new Date().toISOString(), commentType: "text" };
        t.comments.push(c);
        return send(200, c);
      }
      if ((m = /pullrequests\/(\d+)\/threads\/(\d+)$/.exec(path))) {
        const t = (threads.get(Number(m[1])) ?? []).find((x) => x.id === Number(m[2]));
        t.status = json.status;
        return send(200, t);
      }
      if ((m = /pullrequests\/(\d+)\/threads$/.exec(path))) {
        const list = threads.get(Number(m[1])) ?? [];
        threads.set(Number(m[1]), list);
        if (req.method === "GET") return send(200, { count: list.length, value: list });
        const t = {
          id: list.length + 1,
          status: json.status ?? "active",
          publishedDate: new Date().toISOString(),
          comments: json.comments.map((c, i) => ({ id: i + 1, parentCommentId: 0, content: c.content, author: { displayName: "Me Myself", id: "me-1" }, commentType: "text", publishedDate: new Date().toISOString() })),
        };
        list.push(t);
        return send(200, t);
      }
      if ((m = /pullrequests\/(\d+)$/.exec(path))) {
        const p = prs.get(Number(m[1]));
        if (!p) return send(404, { message: "TF401180: The requested pull request was not found." });
        if (req.method === "PATCH") for (const k of ["title", "description", "status"]) if (k in json) p[k] = json[k];
        return send(200, p);
      }
      if (/pullrequests$/.test(path)) {
        if (req.method === "POST") {
          const id = Math.max(...prs.keys()) + 1;
          const created = { ...pr(id, json.title, "active", "me-1"), sourceRefName: json.sourceRefName, targetRefName: json.targetRefName, description: json.description };
          prs.set(id, created);
          return send(201, created);
        }
        const want = url.searchParams.get("searchCriteria.status");
        // Newest first, as the service lists them.
        const matching = [...prs.values()].filter((p) => want === "all" || p.status === want);
        const list = slice(matching.sort((a, b) => b.creationDate.localeCompare(a.creationDate)), url);
        return send(200, { count: list.length, value: list });
      }
      send(404, { message: `TF400813: no route ${path}` });
    }
  };
  const servers = { service: createServer(handler("service")), profile: createServer(handler("profile")), identity: createServer(handler("identity")) };
  const bases = {};
  for (const [role, server] of Object.entries(servers)) {
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    bases[role] = `http://127.0.0.1:${server.address().port}`;
  }
  const base = bases.service;
  return {
    base,
    env: { SAROVEL_AZURE_BASE_URL: base, SAROVEL_AZURE_VSSPS_BASE_URL: bases.profile, SAROVEL_AZURE_IDENTITY_BASE_URL: bases.identity },
    requests: async () => (await fetch(`${base}/__control/requests`)).json(),
    items: async () => (await fetch(`${base}/__control/items`)).json(),
    fault: (f) => fetch(`${base}/__control/fault`, { method: "POST", body: JSON.stringify(f) }),
    clear: () => fetch(`${base}/__control/clear`, { method: "POST" }),
    addRepository: (r) => fetch(`${base}/__control/repository`, { method: "POST", body: JSON.stringify(r) }),
    addPullRequests: (count) => fetch(`${base}/__control/pull-requests`, { method: "POST", body: JSON.stringify({ count }) }),
    held: async () => (await fetch(`${base}/__control/held`)).json(),
    release: async () => (await fetch(`${base}/__control/release`, { method: "POST" })).json(),
    stop: () => Promise.all(Object.values(servers).map((server) => new Promise((r) => server.close(r)))),
  };
}
