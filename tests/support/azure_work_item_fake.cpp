#include "support/azure_work_item_fake.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <set>

namespace sarovel::test {
namespace {

using json = nlohmann::json;

struct Token {
  enum Kind { Field, Literal, Number, Macro, Op, Word, Punct } kind;
  std::string text;
};

bool tokenize(const std::string& s, std::vector<Token>& out, std::string& why) {
  std::size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      ++i;
    } else if (c == '[') {
      auto end = s.find(']', i);
      if (end == std::string::npos) return why = "unclosed [", false;
      out.push_back({Token::Field, s.substr(i + 1, end - i - 1)});
      i = end + 1;
    } else if (c == '\'') {
      std::string lit;
      ++i;
      for (;;) {
        if (i >= s.size()) return why = "unterminated literal", false;
        if (s[i] == '\'') {
          if (i + 1 < s.size() && s[i + 1] == '\'') {
            lit += '\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        lit += s[i++];
      }
      out.push_back({Token::Literal, lit});
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      std::size_t j = i;
      while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
      out.push_back({Token::Number, s.substr(i, j - i)});
      i = j;
    } else if (c == '@') {
      std::size_t j = i + 1;
      while (j < s.size() && std::isalpha(static_cast<unsigned char>(s[j]))) ++j;
      std::string macro = s.substr(i, j - i);
      if (macro != "@Me" && macro != "@project") return why = "unknown macro " + macro, false;
      out.push_back({Token::Macro, macro});
      i = j;
    } else if (c == '<' || c == '>' || c == '=') {
      std::string op(1, c);
      if (i + 1 < s.size() && (s[i + 1] == '=' || (c == '<' && s[i + 1] == '>'))) op += s[i + 1];
      out.push_back({Token::Op, op});
      i += op.size();
    } else if (c == '(' || c == ')' || c == '.') {
      out.push_back({Token::Punct, std::string(1, c)});
      ++i;
    } else if (std::isalpha(static_cast<unsigned char>(c))) {
      std::size_t j = i;
      while (j < s.size() && std::isalpha(static_cast<unsigned char>(s[j]))) ++j;
      out.push_back({Token::Word, s.substr(i, j - i)});
      i = j;
    } else {
      return why = std::string("unexpected character '") + c + "'", false;
    }
  }
  return true;
}

bool word_is(const Token& t, const char* w) {
  if (t.kind != Token::Word) return false;
  std::string a = t.text, b = w;
  std::transform(a.begin(), a.end(), a.begin(), ::tolower);
  std::transform(b.begin(), b.end(), b.begin(), ::tolower);
  return a == b;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), ::tolower);
  return s;
}

uint64_t last_number(const std::string& url) {
  auto slash = url.rfind('/');
  std::string tail = slash == std::string::npos ? url : url.substr(slash + 1);
  if (tail.empty() || tail.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::stoull(tail);
}

void send(httplib::Response& r, const json& v, int status = 200) {
  r.status = status;
  r.set_content(v.dump(), "application/json");
}
void refuse(httplib::Response& r, int status, const std::string& message) {
  send(r, {{"message", message}}, status);
}
json list(const json& items) { return {{"count", items.size()}, {"value", items}}; }

json page(const json& items, const httplib::Request& q) { return list(skip_top(items, q)); }

}  // namespace

json skip_top(const json& items, const httplib::Request& q) {
  auto number = [&](const char* key, std::size_t fallback) -> std::size_t {
    std::string v = q.get_param_value(key);
    if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos) return fallback;
    return std::stoul(v);
  };
  std::size_t top = number("$top", 100), skip = number("$skip", 0);
  json out = json::array();
  for (std::size_t i = skip; i < items.size() && out.size() < top; ++i) out.push_back(items[i]);
  return out;
}

std::optional<WiqlQuery> parse_wiql(const std::string& text, std::string* why_out) {
  std::string why;
  std::vector<Token> t;
  auto fail = [&](std::string w) -> std::optional<WiqlQuery> {
    if (why_out) *why_out = w;
    return std::nullopt;
  };
  if (!tokenize(text, t, why)) return fail(why);
  // Joins "[Source]" "." "[System.Id]" into one field.
  std::vector<Token> k;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i].kind == Token::Field && i + 2 < t.size() && t[i + 1].kind == Token::Punct &&
        t[i + 1].text == "." && t[i + 2].kind == Token::Field) {
      k.push_back({Token::Field, t[i].text + "." + t[i + 2].text});
      i += 2;
    } else {
      k.push_back(t[i]);
    }
  }
  std::size_t i = 0;
  auto at = [&](std::size_t n) -> const Token* { return n < k.size() ? &k[n] : nullptr; };
  WiqlQuery q;
  if (!at(0) || !word_is(k[0], "SELECT") || !at(1) || k[1].kind != Token::Field ||
      k[1].text != "System.Id" || !at(2) || !word_is(k[2], "FROM") || !at(3))
    return fail("expected SELECT [System.Id] FROM");
  if (word_is(k[3], "WorkItemLinks"))
    q.links = true;
  else if (!word_is(k[3], "WorkItems"))
    return fail("unknown source " + k[3].text);
  i = 4;
  if (at(i) && word_is(k[i], "WHERE")) {
    ++i;
    for (;;) {
      const Token* f = at(i);
      const Token* op = at(i + 1);
      const Token* v = at(i + 2);
      if (!f || !op || !v || f->kind != Token::Field) return fail("expected a condition");
      WiqlQuery::Clause c;
      c.field = f->text;
      if (op->kind == Token::Op)
        c.op = op->text;
      else if (word_is(*op, "CONTAINS"))
        c.op = "CONTAINS";
      else
        return fail("unknown operator " + op->text);
      if (v->kind == Token::Literal)
        c.kind = WiqlQuery::Kind::Literal;
      else if (v->kind == Token::Number)
        c.kind = WiqlQuery::Kind::Number;
      else if (v->kind == Token::Macro)
        c.kind = WiqlQuery::Kind::Macro;
      else
        return fail("expected a value after " + c.field);
      c.value = v->text;
      q.clauses.push_back(c);
      i += 3;
      if (at(i) && word_is(k[i], "AND")) {
        ++i;
        continue;
      }
      break;
    }
  }
  if (at(i) && word_is(k[i], "ORDER")) {
    if (!at(i + 1) || !word_is(k[i + 1], "BY") || !at(i + 2) || k[i + 2].kind != Token::Field)
      return fail("expected ORDER BY [field]");
    q.order_by = k[i + 2].text;
    i += 3;
    if (at(i) && (word_is(k[i], "ASC") || word_is(k[i], "DESC"))) {
      q.descending = word_is(k[i], "DESC");
      ++i;
    }
  }
  if (q.links) {
    if (!(at(i) && word_is(k[i], "MODE") && at(i + 1) && k[i + 1].text == "(" && at(i + 2) &&
          word_is(k[i + 2], "MustContain") && at(i + 3) && k[i + 3].text == ")"))
      return fail("expected MODE (MustContain)");
    i += 4;
  }
  if (i != k.size()) return fail("unexpected " + k[i].text);
  return q;
}

AzureWorkItemFake::AzureWorkItemFake() { seed(); }

void AzureWorkItemFake::seed() {
  types = json::array();
  for (const auto& [name, states] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"Epic", {"New", "Active", "Resolved", "Closed", "Removed"}},
           {"User Story", {"New", "Active", "Resolved", "Closed", "Removed"}},
           {"Task", {"New", "Active", "Closed", "Removed"}},
           {"Bug", {"New", "Active", "Resolved", "Closed"}}}) {
    json st = json::array();
    for (const auto& s : states) st.push_back({{"name", s}});
    types.push_back({{"name", name},
                     {"description", "A " + name},
                     {"icon", {{"url", "https://icons.example/" + name}}},
                     {"states", st}});
    allowed[name] = states;
  }
  iterations = json::array(
      {{{"id", "it-1"},
        {"name", "Sprint 1"},
        {"path", "My Project\\Sprint 1"},
        {"attributes", {{"startDate", "2026-12-01T00:00:00Z"}, {"finishDate", "2026-12-14"}}}},
       {{"id", "it-2"}, {"name", "Sprint 2"}, {"path", "My Project\\Sprint 2"}}});
  boards = {{"Stories", json::array({{{"name", "New"}},
                                     {{"name", "Active"}},
                                     {{"name", "Resolved"}},
                                     {{"name", "Closed"}}})}};
  teams = json::array({{{"id", "team-1"}, {"name", "My Project Team"}}});
  members["team-1"] = json::array(
      {{{"identity",
         {{"id", "me-1"}, {"displayName", "Me Myself"}, {"uniqueName", "me@example.org"}}}}});
  picker_identities = json::array(
      {{{"localId", "me-1"}, {"displayName", "Me Myself"}, {"signInAddress", "me@example.org"}}});
  identities = json::array();
  add_item(1, {{"System.Title", "Checkout revamp"},
               {"System.WorkItemType", "Epic"},
               {"System.State", "Active"},
               {"System.AssignedTo", {{"displayName", "Me Myself"}}}});
  add_item(2, {{"System.Title", "Login page"}, {"System.WorkItemType", "User Story"}}, 1);
  add_item(3, {{"System.Title", "Fix login SSO"}, {"System.WorkItemType", "Task"}}, 1);
  add_item(7, {{"System.Title", "Linked from a pull request"}, {"System.WorkItemType", "Task"}});
  add_item(8, {{"System.Title", "Crash on start"},
               {"System.WorkItemType", "Bug"},
               {"System.State", "Closed"}});
}

json& AzureWorkItemFake::add_item(uint64_t id, json fields, std::optional<uint64_t> parent) {
  if (!fields.contains("System.WorkItemType")) fields["System.WorkItemType"] = "Task";
  if (!fields.contains("System.State")) fields["System.State"] = "New";
  if (!fields.contains("System.TeamProject")) fields["System.TeamProject"] = "My Project";
  if (!fields.contains("System.AreaPath")) fields["System.AreaPath"] = "My Project";
  if (!fields.contains("System.CreatedDate")) fields["System.CreatedDate"] = "2026-12-01T10:00:00Z";
  if (!fields.contains("System.ChangedDate")) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "2026-12-%02dT10:%02d:00Z", 1 + int(id / 60 % 28),
                  int(id % 60));
    fields["System.ChangedDate"] = stamp;
  }
  json& item =
      items_[id] = {{"id", id}, {"rev", 1}, {"fields", fields}, {"relations", json::array()}};
  if (parent) {
    item["relations"].push_back(
        {{"rel", "System.LinkTypes.Hierarchy-Reverse"},
         {"url", "https://dev.azure.com/acme/_apis/wit/workItems/" + std::to_string(*parent)}});
    if (items_.count(*parent))
      items_[*parent]["relations"].push_back(
          {{"rel", "System.LinkTypes.Hierarchy-Forward"},
           {"url", "https://dev.azure.com/acme/_apis/wit/workItems/" + std::to_string(id)}});
  }
  return items_[id];
}

void AzureWorkItemFake::link(uint64_t id, const std::string& url, const std::string& rel) {
  items_.at(id)["relations"].push_back(
      {{"rel", rel}, {"url", url}, {"attributes", {{"name", "Pull Request"}}}});
}

json AzureWorkItemFake::with_relations(const json& item, bool relations) const {
  json out = item;
  if (!relations) out.erase("relations");
  return out;
}

bool AzureWorkItemFake::handle(const std::string& method, const httplib::Request& q,
                               httplib::Response& r) {
  const std::string& p = q.path;
  std::smatch m;
  auto is = [&](const char* pattern) { return std::regex_search(p, m, std::regex(pattern)); };
  const bool expand = q.get_param_value("$expand") == "relations";

  if (method == "POST" && is(R"(^/[^/]+/([^/]+)/_apis/wit/wiql$)")) {
    if (q.get_header_value("Content-Type") != "application/json")
      return refuse(r, 415, "expected application/json"), true;
    json body = json::parse(q.body, nullptr, false);
    if (!body.is_object() || body.size() != 1 || !body["query"].is_string())
      return refuse(r, 400, "VS403437: expected {\"query\":…}"), true;
    std::string why;
    auto parsed = parse_wiql(body["query"].get<std::string>(), &why);
    if (!parsed) return refuse(r, 400, "TF51006: The query statement is not valid: " + why), true;
    const std::string project = m[1];
    if (parsed->links) {
      const auto& c = parsed->clauses;
      if (c.size() != 2 || c[0].field != "Source.System.Id" || c[0].op != "=" ||
          c[0].kind != WiqlQuery::Kind::Number || c[1].field != "System.Links.LinkType" ||
          c[1].kind != WiqlQuery::Kind::Literal ||
          c[1].value != "System.LinkTypes.Hierarchy-Forward")
        return refuse(r, 400, "TF51006: unsupported link query"), true;
      uint64_t source = std::stoull(c[0].value);
      json rows = json::array();
      if (items_.count(source)) {
        rows.push_back({{"rel", nullptr}, {"source", nullptr}, {"target", {{"id", source}}}});
        for (const auto& rel : items_[source]["relations"])
          if (rel.value("rel", "") == "System.LinkTypes.Hierarchy-Forward")
            rows.push_back({{"rel", "System.LinkTypes.Hierarchy-Forward"},
                            {"source", {{"id", source}}},
                            {"target", {{"id", last_number(rel.value("url", ""))}}}});
      }
      return send(r, {{"queryType", "oneHop"}, {"workItemRelations", rows}}), true;
    }
    auto value_of = [&](const json& item, const std::string& field) -> std::string {
      if (field == "System.Id") return std::to_string(item["id"].get<uint64_t>());
      const json& f = item["fields"];
      if (!f.contains(field)) return "";
      const json& v = f[field];
      if (v.is_object()) return v.value("displayName", "");
      if (v.is_string()) return v.get<std::string>();
      return v.dump();
    };
    std::vector<const json*> hits;
    for (const auto& [id, item] : items_) {
      bool all = true;
      for (const auto& c : parsed->clauses) {
        std::string have = value_of(item, c.field);
        std::string want = c.kind != WiqlQuery::Kind::Macro ? c.value
                           : c.value == "@project"          ? project
                                                            : me;
        bool ok;
        if (c.op == "=")
          ok = have == want;
        else if (c.op == "<>")
          ok = have != want;
        else if (c.op == "CONTAINS")
          ok = lower(have).find(lower(want)) != std::string::npos;
        else if (c.op == ">=")
          ok = have >= want;
        else if (c.op == "<=")
          ok = have <= want;
        else if (c.op == ">")
          ok = have > want;
        else
          ok = have < want;
        all = all && ok;
      }
      if (all) hits.push_back(&item);
    }
    if (!parsed->order_by.empty())
      std::stable_sort(hits.begin(), hits.end(), [&](const json* a, const json* b) {
        auto x = value_of(*a, parsed->order_by), y = value_of(*b, parsed->order_by);
        return parsed->descending ? x > y : x < y;
      });
    json ids = json::array();
    for (const json* h : hits) ids.push_back({{"id", (*h)["id"]}});
    return send(r, {{"queryType", "flat"}, {"workItems", ids}}), true;
  }

  if (method == "GET" && is(R"(^/[^/]+/[^/]+/_apis/wit/workitems$)")) {
    std::vector<uint64_t> ids;
    std::string all = q.get_param_value("ids");
    std::size_t start = 0;
    while (start <= all.size()) {
      auto comma = all.find(',', start);
      std::string one =
          all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      if (one.empty() || one.find_first_not_of("0123456789") != std::string::npos)
        return refuse(r, 400, "VS403474: bad ids '" + all + "'"), true;
      ids.push_back(std::stoull(one));
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (ids.size() > 200)
      return refuse(r, 400, "VS403474: The number of work items requested exceeds 200"), true;
    // Asked to omit errors, the service answers a missing item as null in its place; else the
    // whole batch fails on it.
    std::string policy = q.has_param("errorPolicy") ? q.get_param_value("errorPolicy") : "";
    for (auto& ch : policy) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    json out = json::array();
    for (uint64_t id : ids) {
      if (!items_.count(id)) {
        if (policy == "omit") {
          out.push_back(nullptr);
          continue;
        }
        return refuse(r, 404, "TF401232: Work item " + std::to_string(id) + " does not exist"),
               true;
      }
      out.push_back(with_relations(items_[id], expand));
    }
    return send(r, list(out)), true;
  }

  auto apply_patch = [&](json item, const json& doc, std::string& why) -> std::optional<json> {
    static const std::set<std::string> known = {
        "System.Title",         "System.Description",
        "System.State",         "System.AssignedTo",
        "System.IterationPath", "System.AreaPath",
        "System.BoardColumn",   "Microsoft.VSTS.Common.Priority",
        "System.Tags"};
    if (!doc.is_array()) return why = "the document is no array", std::nullopt;
    for (const auto& op : doc) {
      std::string kind = op.value("op", ""), path = op.value("path", "");
      if (kind != "add" && kind != "replace") return why = "unknown op " + kind, std::nullopt;
      if (path == "/relations/-") {
        item["relations"].push_back(op["value"]);
        continue;
      }
      if (path.rfind("/fields/", 0) != 0) return why = "unknown path " + path, std::nullopt;
      std::string field = path.substr(8);
      if (!known.count(field)) return why = "TF51535: Cannot find field " + field, std::nullopt;
      json value = op.value("value", json());
      if (field == "System.State") {
        const auto& states = allowed[item["fields"].value("System.WorkItemType", "")];
        if (!value.is_string() ||
            std::find(states.begin(), states.end(), value.get<std::string>()) == states.end())
          return why = "TF401320: state " + value.dump() + " is not allowed", std::nullopt;
      }
      if (field == "System.AssignedTo" && value.is_string())
        value = {{"displayName", value}, {"uniqueName", value}};
      item["fields"][field] = value;
    }
    item["rev"] = item.value("rev", 1) + 1;
    return item;
  };
  auto patch_type_ok = [&] {
    return q.get_header_value("Content-Type") == "application/json-patch+json" &&
           q.get_header_value_count("Content-Type") == 1;
  };

  if (is(R"(^/[^/]+/[^/]+/_apis/wit/workitems/(\d+)$)")) {
    uint64_t id = std::stoull(m[1]);
    if (!items_.count(id))
      return refuse(r, 404, "TF401232: Work item " + std::to_string(id) + " does not exist"), true;
    if (method == "GET") return send(r, with_relations(items_[id], expand)), true;
    if (method != "PATCH") return false;
    if (!patch_type_ok()) return refuse(r, 415, "expected application/json-patch+json"), true;
    std::string why;
    auto next = apply_patch(items_[id], json::parse(q.body, nullptr, false), why);
    if (!next) return refuse(r, 400, why), true;
    items_[id] = *next;
    return send(r, items_[id]), true;
  }

  if (method == "POST" && is(R"(^/[^/]+/([^/]+)/_apis/wit/workitems/\$(.+)$)")) {
    std::string project = m[1], type = m[2];
    if (!allowed.count(type)) return refuse(r, 404, "TF51535: no work item type " + type), true;
    if (!patch_type_ok()) return refuse(r, 415, "expected application/json-patch+json"), true;
    uint64_t id = items_.empty() ? 1 : items_.rbegin()->first + 1;
    json item = {{"id", id},
                 {"rev", 0},
                 {"fields",
                  {{"System.WorkItemType", type},
                   {"System.State", allowed[type].front()},
                   {"System.TeamProject", project},
                   {"System.AreaPath", project},
                   {"System.CreatedDate", "2026-12-31T10:00:00Z"},
                   {"System.ChangedDate", "2026-12-31T10:00:00Z"}}},
                 {"relations", json::array()}};
    std::string why;
    auto made = apply_patch(item, json::parse(q.body, nullptr, false), why);
    if (!made) return refuse(r, 400, why), true;
    items_[id] = *made;
    for (const auto& rel : (*made)["relations"])
      if (rel.value("rel", "") == "System.LinkTypes.Hierarchy-Reverse") {
        uint64_t parent = last_number(rel.value("url", ""));
        if (items_.count(parent))
          items_[parent]["relations"].push_back(
              {{"rel", "System.LinkTypes.Hierarchy-Forward"},
               {"url", "https://dev.azure.com/acme/_apis/wit/workItems/" + std::to_string(id)}});
      }
    return send(r, items_[id]), true;
  }

  if (method != "GET" && method != "POST") return false;
  if (method == "GET" && is(R"(^/[^/]+/[^/]+/_apis/wit/workitemtypes$)"))
    return send(r, list(types)), true;
  if (method == "GET" &&
      is(R"(^/[^/]+/[^/]+/_apis/wit/workitemtypes/(.*)/fields/System\.State$)")) {
    std::string type = m[1];
    if (!allowed.count(type)) return refuse(r, 404, "TF51535: no work item type " + type), true;
    return send(r, {{"referenceName", "System.State"}, {"allowedValues", allowed[type]}}), true;
  }
  if (method == "GET" && is(R"(^/[^/]+/[^/]+/_apis/wit/workitemtypes/(.*)/states$)")) {
    std::string type = m[1];
    if (!allowed.count(type)) return refuse(r, 404, "TF51535: no work item type " + type), true;
    json out = json::array();
    for (const auto& s : allowed[type]) out.push_back({{"name", s}, {"category", "Proposed"}});
    return send(r, list(out)), true;
  }
  if (method == "GET" && is(R"(^/[^/]+/[^/]+/_apis/work/teamsettings/iterations$)"))
    return send(r, list(iterations)), true;
  if (method == "GET" && is(R"(^/[^/]+/[^/]+/_apis/work/boards$)")) {
    json out = json::array();
    for (const auto& [name, columns] : boards)
      out.push_back({{"id", "board-" + name}, {"name", name}});
    return send(r, list(out)), true;
  }
  if (method == "GET" && is(R"(^/[^/]+/[^/]+/_apis/work/boards/(.*)/columns$)")) {
    for (const auto& [name, columns] : boards)
      if (name == m[1].str()) return send(r, list(columns)), true;
    return refuse(r, 404, "VS403071: no board " + m[1].str()), true;
  }
  if (method == "GET" && is(R"(^/[^/]+/_apis/projects/[^/]+/teams$)"))
    return send(r, page(teams, q)), true;
  if (method == "GET" && is(R"(^/[^/]+/_apis/projects/[^/]+/teams/([^/]+)/members$)")) {
    if (!members.count(m[1])) return refuse(r, 404, "VS403040: no team " + m[1].str()), true;
    return send(r, page(members[m[1]], q)), true;
  }
  if (method == "POST" && is(R"(^/[^/]+/_apis/IdentityPicker/Identities$)")) {
    json body = json::parse(q.body, nullptr, false);
    std::string want = lower(body.is_object() ? body.value("query", "") : "");
    json hits = json::array();
    for (const auto& x : picker_identities)
      if (lower(x.value("displayName", "") + " " + x.value("signInAddress", "")).find(want) !=
          std::string::npos)
        hits.push_back(x);
    return send(r, {{"results", json::array({{{"queryToken", want}, {"identities", hits}}})}}),
           true;
  }
  if (method == "GET" && is(R"(^/[^/]+/_apis/identities$)")) {
    if (q.get_param_value("searchFilter") != "General")
      return refuse(r, 400, "VS403475: searchFilter must be given with filterValue"), true;
    std::string want = lower(q.get_param_value("filterValue"));
    json hits = json::array();
    for (const auto& x : identities)
      if (lower(x.value("providerDisplayName", x.value("displayName", ""))).find(want) !=
          std::string::npos)
        hits.push_back(x);
    return send(r, list(hits)), true;
  }
  return false;
}

}  // namespace sarovel::test
