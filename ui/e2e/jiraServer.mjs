// A loopback stand-in for a Jira Cloud site's REST v3 interface, reached through
// SAROVEL_JIRA_BASE_URL: Basic authentication by e-mail and API token (else 401 with
// {"errorMessages":[...]}), the enhanced search on search/jql (POST with its JSON body, or GET
// with the same parameters) a page at a time with nextPageToken and isLast, refusing as Jira does
// an unbounded query, a maxResults outside 1 to 5000 and a body member it does not know; 410 on
// the retired search, issues with ADF descriptions (404 for an unknown key), transitions (POST
// answers 204 and moves the issue; an unknown or refused id is 400) and myself. It records every
// request. Between `hold()` and `release()` answers wait, as behind a slow connection.
import { createServer } from "node:http";

const STEPS = [
  { id: "11", name: "Back to do", to: "To Do" },
  { id: "21", name: "Start progress", to: "In Progress" },
  { id: "31", name: "Done", to: "Done" },
  { id: "41", name: "Reopen (refused)", to: "Reopened" },
];
const SEARCH_MEMBERS = new Set(["jql", "nextPageToken", "maxResults", "fields", "expand", "properties", "fieldsByKeys", "reconcileIssues", "failFast"]);
const REMOVED = {
  errorMessages: [
    "The requested API has been removed. Please migrate to the /rest/api/3/search/jql API. A full migration guideline is available at https://developer.atlassian.com/changelog/#CHANGE-2046",
  ],
  errors: {},
};
const category = (s) => (s === "Done" ? "Done" : s === "In Progress" ? "In Progress" : "To Do");

export function jiraIssue(key, summary, status, paragraphs = []) {
  return {
    id: "1",
    key,
    fields: {
      summary,
      description: { type: "doc", version: 1, content: paragraphs.map((p) => ({ type: "paragraph", content: [{ type: "text", text: p }] })) },
      status: { name: status, statusCategory: { name: category(status) } },
      assignee: { displayName: "Mia Krystof" },
      reporter: { displayName: "Ola Brandt" },
      priority: { name: "High" },
      issuetype: { name: "Bug" },
      project: { key: key.split("-")[0] },
      created: "2026-12-01T09:00:00.000+0000",
      updated: new Date(Date.now() - 3 * 3600 * 1000).toISOString().replace("Z", "+0000"),
    },
  };
}

export async function startJiraFake({ email, token, issues }) {
  const state = { auth: `Basic ${Buffer.from(`${email}:${token}`).toString("base64")}`, issues, held: null, requests: [] };
  const send = (res, status, body) => {
    res.writeHead(status, { "content-type": "application/json" });
    res.end(body === undefined ? "" : JSON.stringify(body));
  };
  const server = createServer((req, res) => {
    let body = "";
    req.on("data", (d) => (body += d));
    req.on("end", () => {
      const url = new URL(req.url, "http://127.0.0.1");
      state.requests.push({ method: req.method, path: url.pathname, params: [...url.searchParams], body, authorization: req.headers.authorization ?? "" });
      const go = () => answer(req, res, url, body);
      if (state.held) state.held.push(go);
      else go();
    });
  });
  function answer(req, res, url, body) {
    if (req.headers.authorization !== state.auth)
      return send(res, 401, { errorMessages: ["Client must be authenticated to access this resource."] });
    const p = url.pathname;
    if (p === "/rest/api/3/search/jql" && (req.method === "GET" || req.method === "POST")) {
      let ask;
      if (req.method === "GET") {
        const q = url.searchParams;
        ask = { jql: q.get("jql") ?? "", maxResults: Number(q.get("maxResults") ?? 50), nextPageToken: q.get("nextPageToken") ?? "" };
      } else {
        try {
          ask = JSON.parse(body);
        } catch {
          ask = null;
        }
        const readable =
          ask && typeof ask === "object" && !Array.isArray(ask) && Object.keys(ask).every((k) => SEARCH_MEMBERS.has(k)) && typeof (ask.jql ?? "") === "string";
        if (!readable) return send(res, 400, { errorMessages: ["Invalid request payload. Refer to the REST API documentation and try again."] });
      }
      return search(res, ask.jql ?? "", ask.maxResults ?? 50, ask.nextPageToken ?? "");
    }
    if (p === "/rest/api/3/search") return send(res, 410, REMOVED);
    if (p === "/rest/api/3/myself") return send(res, 200, { accountId: "5b10", displayName: "Mia Krystof", emailAddress: email });
    const m = p.match(/^\/rest\/api\/3\/issue\/([^/]+)(\/transitions)?$/);
    const issue = m && state.issues.find((i) => i.key === decodeURIComponent(m[1]));
    if (!issue)
      return send(res, 404, { errorMessages: ["Issue does not exist or you do not have permission to see it."], errors: {} });
    if (!m[2]) return send(res, 200, issue);
    if (req.method === "GET") return send(res, 200, { transitions: STEPS.map((s) => ({ id: s.id, name: s.name, to: { name: s.to } })) });
    let id = null;
    try {
      id = JSON.parse(body)?.transition?.id ?? null;
    } catch {
      // not JSON: refused below
    }
    const step = STEPS.find((s) => s.id === id && s.id !== "41");
    if (!step) return send(res, 400, { errorMessages: ["Transition id is not valid for this issue."], errors: {} });
    issue.fields.status = { name: step.to, statusCategory: { name: category(step.to) } };
    res.writeHead(204).end();
  }
  function search(res, jql, max, token) {
    if (!jql.trim() || /^\s*order\s+by/i.test(jql))
      return send(res, 400, { errorMessages: ["Unbounded JQL queries are not allowed here. Please add a search restriction to your query."], errors: {} });
    if (!Number.isInteger(max) || max < 1 || max > 5000)
      return send(res, 400, { errorMessages: ["The maxResults parameter must be between 1 and 5000."], errors: {} });
    const from = token ? Number(token.replace(/^after-/, "")) : 0;
    const to = Math.min(state.issues.length, from + max);
    const page = { issues: state.issues.slice(from, to), isLast: to >= state.issues.length };
    return send(res, 200, to < state.issues.length ? { ...page, nextPageToken: `after-${to}` } : page);
  }
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  const base = `http://127.0.0.1:${server.address().port}`;
  return {
    base,
    state,
    env: { SAROVEL_JIRA_BASE_URL: base },
    hold: () => (state.held = state.held ?? []),
    release: () => {
      const waiting = state.held ?? [];
      state.held = null;
      for (const go of waiting) go();
    },
    stop: () => {
      const waiting = state.held ?? [];
      state.held = null;
      for (const go of waiting) go();
      return new Promise((r) => server.close(r));
    },
  };
}
