// The work-item half of the loopback Azure DevOps: work items with fields and relations
// (hierarchy both ways, artifact links to pull requests), types and their allowed states,
// iterations, a board with columns, teams and members (paged by $top and $skip), the identity
// picker and the identities of the identity host. It evaluates the WIQL the program sends
// (comparisons and CONTAINS joined by AND, @Me, @project as the project of the query's address,
// ORDER BY, the child-link query) over the items of every project, as the service does, and
// answers anything else with 400; it applies JSON Patch sent as application/json-patch+json and
// refuses an unknown field or state.

const ME = { displayName: "Me Myself", uniqueName: "me@example.org", id: "me-1" };
const OTHER = { displayName: "Other Person", uniqueName: "other@example.org", id: "other-1" };

export const TYPES = [
  { name: "Epic", states: ["New", "Active", "Resolved", "Closed", "Removed"] },
  { name: "Feature", states: ["New", "Active", "Resolved", "Closed", "Removed"] },
  { name: "User Story", states: ["New", "Active", "Resolved", "Closed", "Removed"] },
  { name: "Task", states: ["New", "Active", "Closed", "Removed"] },
  { name: "Bug", states: ["New", "Active", "Resolved", "Closed"] },
  { name: "Test Case", states: ["Design", "Ready", "Closed"] },
];
const FIELDS = new Set([
  "System.Title",
  "System.Description",
  "System.State",
  "System.AssignedTo",
  "System.WorkItemType",
  "Microsoft.VSTS.Common.Priority",
  "System.AreaPath",
  "System.IterationPath",
  "System.BoardColumn",
  "System.Tags",
]);
export const COLUMNS = ["New", "Approved", "Committed", "Done"];

const dayOffset = (days) => new Date(Date.now() + days * 86400_000).toISOString().slice(0, 10) + "T00:00:00Z";
export const ITERATIONS = [
  { id: "it-1", name: "Sprint 1", path: "My Project\\Sprint 1", attributes: { startDate: dayOffset(-28), finishDate: dayOffset(-15), timeFrame: "past" } },
  { id: "it-2", name: "Sprint 2", path: "My Project\\Sprint 2", attributes: { startDate: dayOffset(-7), finishDate: dayOffset(7), timeFrame: "current" } },
  { id: "it-3", name: "Sprint 3", path: "My Project\\Sprint 3", attributes: { startDate: dayOffset(8), finishDate: dayOffset(21), timeFrame: "future" } },
];

// One WIQL token at a time: bracketed names, quoted literals with '' for a quote, integers,
// macros, operators and words.
export function tokenizeWiql(text) {
  const tokens = [];
  let i = 0;
  while (i < text.length) {
    const c = text[i];
    if (c === " ") {
      i++;
    } else if (c === "[") {
      const end = text.indexOf("]", i);
      if (end < 0) throw new Error("unclosed [");
      tokens.push({ kind: "field", value: text.slice(i + 1, end) });
      i = end + 1;
    } else if (c === "'") {
      let v = "";
      i++;
      for (;;) {
        if (i >= text.length) throw new Error("unclosed literal");
        if (text[i] === "'") {
          if (text[i + 1] === "'") {
            v += "'";
            i += 2;
            continue;
          }
          i++;
          break;
        }
        v += text[i++];
      }
      tokens.push({ kind: "string", value: v });
    } else {
      const m = /^(<>|>=|<=|=|<|>|\(|\)|\.|,|@?[A-Za-z_][A-Za-z0-9_]*|\d+)/.exec(text.slice(i));
      if (!m) throw new Error(`unexpected ${JSON.stringify(text.slice(i, i + 10))}`);
      const t = m[1];
      tokens.push(/^\d+$/.test(t) ? { kind: "number", value: Number(t) } : { kind: "word", value: t });
      i += t.length;
    }
  }
  return tokens;
}

// The two query shapes the program sends; anything else is refused.
export function parseWiql(text) {
  const t = tokenizeWiql(text);
  let p = 0;
  const word = (w) => {
    const tok = t[p];
    if (!tok || tok.kind !== "word" || tok.value.toUpperCase() !== w) throw new Error(`expected ${w} at ${p}`);
    p++;
  };
  const field = () => {
    const tok = t[p++];
    if (!tok || tok.kind !== "field") throw new Error(`expected a field at ${p - 1}`);
    return tok.value;
  };
  word("SELECT");
  if (field() !== "System.Id") throw new Error("only [System.Id] is selected");
  word("FROM");
  const from = t[p++]?.value;
  if (from === "WorkItemLinks") {
    word("WHERE");
    if (field() !== "Source" || t[p++]?.value !== "." || field() !== "System.Id" || t[p++]?.value !== "=") throw new Error("bad link query");
    const id = t[p++];
    if (id?.kind !== "number") throw new Error("bad source id");
    word("AND");
    if (field() !== "System.Links.LinkType" || t[p++]?.value !== "=") throw new Error("bad link type");
    const type = t[p++];
    word("MODE");
    if (t[p++]?.value !== "(" || t[p++]?.value !== "MustContain" || t[p++]?.value !== ")") throw new Error("bad mode");
    if (p !== t.length) throw new Error("trailing tokens");
    return { kind: "links", source: id.value, linkType: type?.value };
  }
  if (from !== "WorkItems") throw new Error(`unknown source ${from}`);
  const clauses = [];
  if (t[p]?.kind === "word" && t[p].value.toUpperCase() === "WHERE") {
    p++;
    for (;;) {
      const f = field();
      const op = t[p++];
      if (!op || op.kind !== "word" || !["=", "<>", ">=", "<=", "<", ">", "CONTAINS"].includes(op.value.toUpperCase())) throw new Error(`bad operator at ${p - 1}`);
      const v = t[p++];
      if (!v || !(v.kind === "string" || v.kind === "number" || (v.kind === "word" && (v.value === "@Me" || v.value === "@project")))) throw new Error(`bad value at ${p - 1}`);
      clauses.push({ field: f, op: op.value.toUpperCase(), value: v.kind === "word" ? { macro: v.value } : v.value });
      if (t[p]?.kind === "word" && t[p].value.toUpperCase() === "AND") {
        p++;
        continue;
      }
      break;
    }
  }
  word("ORDER");
  word("BY");
  const order = field();
  const dir = t[p]?.kind === "word" ? t[p++].value.toUpperCase() : "ASC";
  if (p !== t.length) throw new Error("trailing tokens");
  return { kind: "items", clauses, order, dir };
}

// The slice that $top and $skip ask for; without $top the service's first 100.
const page = (list, url) => {
  const top = Number(url.searchParams.get("$top") ?? 100);
  const skip = Number(url.searchParams.get("$skip") ?? 0);
  return list.slice(skip, skip + top);
};

const fieldValue = (item, f) => {
  if (f === "System.Id") return item.id;
  const v = item.fields[f];
  return v && typeof v === "object" ? v.displayName : v;
};

function holds(item, c, project) {
  const have = fieldValue(item, c.field);
  const want = c.value?.macro === "@Me" ? ME.displayName : c.value?.macro === "@project" ? project : c.value;
  if (c.op === "CONTAINS") return String(have ?? "").toLowerCase().includes(String(want).toLowerCase());
  const a = have ?? "";
  switch (c.op) {
    case "=":
      return a === want;
    case "<>":
      return a !== want;
    case ">=":
      return a >= want;
    case "<=":
      return a <= want;
    case ">":
      return a > want;
    default:
      return a < want;
  }
}

const wi = (id, type, title, state, extra = {}) => ({
  id,
  rev: 1,
  fields: {
    "System.Title": title,
    "System.WorkItemType": type,
    "System.State": state,
    "System.TeamProject": "My Project",
    "System.AreaPath": "My Project\\Web",
    "System.IterationPath": "My Project\\Sprint 2",
    "System.CreatedDate": "2026-11-01T10:00:00Z",
    "System.ChangedDate": new Date(Date.now() - id * 60_000).toISOString(),
    ...extra,
  },
  relations: [],
});

export function createWorkItems({ items: extraItems = [] } = {}) {
  const items = new Map();
  const put = (i) => items.set(i.id, i);
  put(
    wi(12, "Epic", "Payments overhaul", "Active", {
      "System.AssignedTo": ME,
      "Microsoft.VSTS.Common.Priority": 2,
      "System.BoardColumn": "Approved",
      "System.Description": '<p>Cards <b>and</b> wallets.</p><img src=x onerror="window.__pwned=1"><a href="javascript:window.__pwned=2">run me</a> <a href="https://example.org/spec">spec</a>',
    }),
  );
  put(wi(120, "User Story", "Card payments", "New", { "System.AssignedTo": OTHER, "System.BoardColumn": "New" }));
  put(wi(45, "Task", "Write the card form", "Active", { "System.AssignedTo": ME }));
  put(wi(3, "Bug", "Total of 12 euros shows as 0", "Active", { "System.AssignedTo": OTHER, "Microsoft.VSTS.Common.Priority": 1 }));
  put(wi(4, "Bug", "Rounding in receipts", "Resolved", { "System.IterationPath": "My Project\\Sprint 1" }));
  put(wi(5, "Task", "Old clean-up", "Closed", { "System.IterationPath": "My Project\\Sprint 1" }));
  put(wi(7, "Task", "Dropped idea", "Removed"));
  for (const i of extraItems) put(i);
  const link = (parent, child) => {
    items.get(parent).relations.push({ rel: "System.LinkTypes.Hierarchy-Forward", url: `https://fake/_apis/wit/workItems/${child}`, attributes: {} });
    items.get(child).relations.push({ rel: "System.LinkTypes.Hierarchy-Reverse", url: `https://fake/_apis/wit/workItems/${parent}`, attributes: {} });
  };
  link(12, 120);
  link(120, 45);
  items.get(12).relations.push(
    { rel: "ArtifactLink", url: "vstfs:///Git/PullRequestId/proj-guid%2Frepo-guid%2F2", attributes: { name: "Pull Request" } },
    { rel: "ArtifactLink", url: "vstfs:///Git/PullRequestId/proj-guid%2Frepo-guid%2F99", attributes: { name: "Pull Request" } },
  );
  let nextId = 200;

  const view = (i, relations) => (relations ? i : { id: i.id, rev: i.rev, fields: i.fields });
  const touched = (i) => {
    i.rev++;
    i.fields["System.ChangedDate"] = new Date().toISOString();
  };
  const typeOf = (name) => TYPES.find((t) => t.name === name);

  // JSON Patch on one item; a refusal names its cause as the service does.
  function apply(item, ops) {
    if (!Array.isArray(ops)) return { status: 400, body: { message: "TF401320: The body must be a JSON Patch document." } };
    const next = structuredClone(item);
    for (const op of ops) {
      if (!["add", "replace"].includes(op.op)) return { status: 400, body: { message: `Unsupported op ${op.op}` } };
      if (op.path === "/relations/-") {
        next.relations.push(op.value);
        continue;
      }
      const m = /^\/fields\/(.+)$/.exec(op.path ?? "");
      if (!m || !FIELDS.has(m[1])) return { status: 400, body: { message: `TF51535: Cannot find field ${m ? m[1] : op.path}.` } };
      let v = op.value;
      if (m[1] === "System.State" && !typeOf(next.fields["System.WorkItemType"])?.states.includes(v))
        return { status: 400, body: { message: `TF401320: Rule Error for field State. Error code: Required, HasValues, LimitedToValues, ${v}.` } };
      if (m[1] === "System.BoardColumn" && !COLUMNS.includes(v)) return { status: 400, body: { message: `TF401320: Unknown board column ${v}.` } };
      if (m[1] === "Microsoft.VSTS.Common.Priority" && !Number.isInteger(v)) return { status: 400, body: { message: "TF401326: Invalid priority." } };
      if (m[1] === "System.AssignedTo" && typeof v === "string") v = v ? { displayName: v, uniqueName: v } : undefined;
      next.fields[m[1]] = v;
    }
    return { next };
  }

  // Answers a work-item route, or returns undefined for a path that is not one.
  function route(req, path, url, body) {
    const json = () => (body ? JSON.parse(body) : {});
    const relations = url.searchParams.get("$expand") === "relations";
    let m;
    if (/\/_apis\/wit\/wiql$/.test(path) && req.method === "POST") {
      let q;
      try {
        q = parseWiql(json().query);
      } catch (e) {
        return { status: 400, body: { message: `TF51006: The query statement is not valid: ${e.message}` } };
      }
      if (q.kind === "links") {
        const src = items.get(q.source);
        const kids = (src?.relations ?? []).filter((r) => r.rel === q.linkType).map((r) => Number(r.url.split("/").pop()));
        return { status: 200, body: { queryType: "oneHop", workItemRelations: [{ rel: null, source: null, target: { id: q.source } }, ...kids.map((id) => ({ rel: q.linkType, source: { id: q.source }, target: { id } }))] } };
      }
      const project = path.split("/")[2];
      let list = [...items.values()].filter((i) => q.clauses.every((c) => holds(i, c, project)));
      list.sort((a, b) => String(fieldValue(a, q.order)).localeCompare(String(fieldValue(b, q.order))));
      if (q.dir === "DESC") list.reverse();
      return { status: 200, body: { queryType: "flat", workItems: list.map((i) => ({ id: i.id, url: `https://fake/_apis/wit/workItems/${i.id}` })) } };
    }
    if (/\/_apis\/wit\/workitems$/.test(path) && req.method === "GET") {
      const ids = (url.searchParams.get("ids") ?? "").split(",").filter(Boolean).map(Number);
      if (ids.length > 200) return { status: 400, body: { message: "VS403474: The number of work items requested exceeds the limit of 200." } };
      const value = ids.map((id) => items.get(id)).filter(Boolean).map((i) => view(i, relations));
      return { status: 200, body: { count: value.length, value } };
    }
    if ((m = /\/_apis\/wit\/workitems\/\$(.+)$/.exec(path)) && req.method === "POST") {
      if (req.headers["content-type"] !== "application/json-patch+json") return { status: 415, body: { message: "Content-Type must be application/json-patch+json" } };
      if (!typeOf(m[1])) return { status: 404, body: { message: `TF401326: Work item type ${m[1]} does not exist.` } };
      const created = wi(nextId++, m[1], "", typeOf(m[1]).states[0], { "System.ChangedDate": new Date().toISOString(), "System.TeamProject": path.split("/")[2] });
      delete created.fields["System.IterationPath"];
      const r = apply(created, json());
      if (!r.next) return r;
      items.set(r.next.id, r.next);
      for (const rel of r.next.relations)
        if (rel.rel === "System.LinkTypes.Hierarchy-Reverse") {
          const parent = items.get(Number(String(rel.url).split("/").pop()));
          parent?.relations.push({ rel: "System.LinkTypes.Hierarchy-Forward", url: `https://fake/_apis/wit/workItems/${r.next.id}`, attributes: {} });
        }
      return { status: 200, body: r.next };
    }
    if ((m = /\/_apis\/wit\/workitems\/(\d+)$/.exec(path))) {
      const item = items.get(Number(m[1]));
      if (!item) return { status: 404, body: { message: `TF401232: Work item ${m[1]} does not exist.` } };
      if (req.method === "GET") return { status: 200, body: view(item, relations) };
      if (req.method !== "PATCH") return { status: 405, body: { message: "method" } };
      if (req.headers["content-type"] !== "application/json-patch+json") return { status: 415, body: { message: "Content-Type must be application/json-patch+json" } };
      const r = apply(item, json());
      if (!r.next) return r;
      touched(r.next);
      items.set(item.id, r.next);
      return { status: 200, body: view(r.next, false) };
    }
    if ((m = /\/_apis\/wit\/workitemtypes\/([^/]+)\/fields\/System\.State$/.exec(path))) {
      const t = typeOf(m[1]);
      return t ? { status: 200, body: { referenceName: "System.State", allowedValues: t.states } } : { status: 404, body: { message: "no type" } };
    }
    if ((m = /\/_apis\/wit\/workitemtypes\/([^/]+)\/states$/.exec(path))) {
      const t = typeOf(m[1]);
      return t ? { status: 200, body: { count: t.states.length, value: t.states.map((name) => ({ name })) } } : { status: 404, body: { message: "no type" } };
    }
    if (/\/_apis\/wit\/workitemtypes$/.test(path))
      return { status: 200, body: { count: TYPES.length, value: TYPES.map((t) => ({ name: t.name, description: `${t.name} items`, icon: { url: `https://fake/icons/${t.name}` }, states: t.states.map((name) => ({ name })) })) } };
    if (/\/_apis\/work\/teamsettings\/iterations$/.test(path)) return { status: 200, body: { count: ITERATIONS.length, value: ITERATIONS } };
    if (/\/_apis\/work\/boards\/[^/]+\/columns$/.test(path)) return { status: 200, body: { count: COLUMNS.length, value: COLUMNS.map((name, i) => ({ id: `c${i}`, name })) } };
    if (/\/_apis\/work\/boards$/.test(path)) return { status: 200, body: { count: 1, value: [{ id: "b1", name: "Stories" }] } };
    if ((m = /\/_apis\/projects\/[^/]+\/teams\/([^/]+)\/members$/.exec(path))) {
      const members = page(m[1] === "t1" ? [ME, OTHER] : [OTHER, { displayName: "Ana Reviewer", uniqueName: "ana@example.org", id: "ana-1" }], url);
      return { status: 200, body: { count: members.length, value: members.map((identity) => ({ identity })) } };
    }
    if (/\/_apis\/projects\/[^/]+\/teams$/.test(path)) {
      const teams = page([{ id: "t1", name: "My Project Team" }, { id: "t2", name: "Reviewers" }], url);
      return { status: 200, body: { count: teams.length, value: teams } };
    }
    if (/\/_apis\/IdentityPicker\/Identities$/.test(path)) {
      const q = String(json().query ?? "").toLowerCase();
      const found = [ME, OTHER].filter((p) => p.displayName.toLowerCase().includes(q));
      return { status: 200, body: { results: [{ queryToken: q, identities: found.map((p) => ({ localId: p.id, displayName: p.displayName, signInAddress: p.uniqueName, active: true })) }] } };
    }
    if (/\/_apis\/identities$/.test(path)) {
      const q = (url.searchParams.get("filterValue") ?? "").toLowerCase();
      const found = [ME, OTHER].filter((p) => p.displayName.toLowerCase().includes(q));
      return { status: 200, body: { count: found.length, value: found.map((p) => ({ id: p.id, providerDisplayName: p.displayName, isActive: true, properties: { Account: { $value: p.uniqueName } } })) } };
    }
    return undefined;
  }

  return { items, route };
}
