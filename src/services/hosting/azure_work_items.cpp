#include "services/hosting/azure_work_items.h"

#include <glib.h>

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "services/hosting/azure.h"
#include "services/hosting/json_members.h"
#include "services/hosting/provider_urls.h"

namespace sarovel::services::hosting::azure {
namespace {

constexpr const char* kPatchType = "application/json-patch+json";
constexpr std::size_t kSearchLimit = 20;
constexpr std::size_t kIdentityLimit = 20;
constexpr uint64_t kDefaultListLimit = 50;

std::string joined_ids(std::vector<uint64_t>::const_iterator from,
                       std::vector<uint64_t>::const_iterator to) {
  std::string out;
  for (auto it = from; it != to; ++it) {
    if (!out.empty()) out += ",";
    out += std::to_string(*it);
  }
  return out;
}

// The ids of a WIQL answer's `workItems`, in order, at most `limit`.
std::vector<uint64_t> answer_ids(const json& v, uint64_t limit) {
  std::vector<uint64_t> ids;
  const json& list = at(v, "workItems");
  if (!list.is_array()) return ids;
  for (const auto& x : list) {
    if (ids.size() >= limit) break;
    if (auto id = opt_id(at(x, "id"))) ids.push_back(*id);
  }
  return ids;
}

Result<json> run_wiql(const std::string& pat, const Project& p, const std::string& query) {
  Request r;
  r.method = "POST";
  r.url = url(p.organization, p.project, "wit/wiql");
  r.body = json{{"query", query}};
  return call(pat, r);
}

// The work items of `ids`, read in batches of kBatchSize one after another; any failing batch
// fails the whole read. An item deleted since its query ran is left out, not a failure of the
// whole list: the service answers it as null when asked to omit errors.
Result<std::vector<models::AzureWorkItem>> read_batches(const std::string& pat, const Project& p,
                                                        const std::vector<uint64_t>& ids,
                                                        bool relations) {
  std::vector<models::AzureWorkItem> out;
  for (std::size_t at_id = 0; at_id < ids.size(); at_id += kBatchSize) {
    auto from = ids.begin() + static_cast<std::ptrdiff_t>(at_id);
    auto to = ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), at_id + kBatchSize));
    Request r;
    r.url = url(p.organization, p.project, "wit/workitems",
                "ids=" + joined_ids(from, to) + (relations ? "&$expand=relations" : "") +
                    "&errorPolicy=omit");
    auto v = call(pat, r);
    if (!v) return err(v.error());
    if (const json& list = at(*v, "value"); list.is_array())
      for (const auto& x : list)
        if (x.is_object()) out.push_back(read_work_item(x, p.organization, p.project));
  }
  return out;
}

Result<models::AzureWorkItem> send_patch(const std::string& pat, const Project& p,
                                         const std::string& path, const std::string& method,
                                         json document) {
  Request r;
  r.method = method;
  r.url = url(p.organization, p.project, path);
  r.body = std::move(document);
  r.content_type = kPatchType;
  auto v = call(pat, r);
  if (!v) return err(v.error());
  return read_work_item(*v, p.organization, p.project);
}

std::string item_path(uint64_t id) { return "wit/workitems/" + std::to_string(id); }

// "%" and two hexadecimal digits become their byte; a result that is no UTF-8 is not used.
std::string percent_decoded(const std::string& s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  if (!g_utf8_validate(out.data(), static_cast<gssize>(out.size()), nullptr)) return s;
  return out;
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out(1);
  for (char c : s) {
    if (c == sep)
      out.emplace_back();
    else
      out.back() += c;
  }
  return out;
}

// Unicode white space removed at both ends; text that is no UTF-8 is kept whole.
std::string_view trimmed(std::string_view s) {
  if (!g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr)) return s;
  const char* begin = s.data();
  const char* end = s.data() + s.size();
  while (begin < end && g_unichar_isspace(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
  while (end > begin) {
    const char* prev = g_utf8_prev_char(end);
    if (!g_unichar_isspace(g_utf8_get_char(prev))) break;
    end = prev;
  }
  return {begin, static_cast<std::size_t>(end - begin)};
}

models::AzureIdentity identity(std::string id, std::string name,
                               std::optional<std::string> unique_name,
                               std::optional<std::string> image_url = std::nullopt) {
  models::AzureIdentity x;
  x.id = std::move(id);
  x.display_name = std::move(name);
  x.unique_name = std::move(unique_name);
  x.image_url = std::move(image_url);
  return x;
}

std::vector<std::string> names_of(const json& v) {
  std::vector<std::string> out;
  if (const json& list = at(v, "value"); list.is_array())
    for (const auto& x : list)
      if (auto name = opt_text(x, "name")) out.push_back(*name);
  return out;
}

}  // namespace

// ---- WIQL ----------------------------------------------------------------------------------

WiqlValue WiqlValue::text(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
  return WiqlValue(std::move(out));
}
WiqlValue WiqlValue::number(uint64_t n) { return WiqlValue(std::to_string(n)); }
WiqlValue WiqlValue::me() { return WiqlValue("@Me"); }
WiqlValue WiqlValue::project() { return WiqlValue("@project"); }

std::string wiql_clause(std::string_view field, std::string_view op, const WiqlValue& value) {
  std::string out(field);
  out += ' ';
  out += op;
  out += ' ';
  out += value.wiql();
  return out;
}

std::string wiql_select_ids(const std::vector<std::string>& clauses) {
  std::string out = "SELECT [System.Id] FROM WorkItems";
  for (std::size_t i = 0; i < clauses.size(); ++i) {
    out += i == 0 ? " WHERE " : " AND ";
    out += clauses[i];
  }
  out += " ORDER BY [System.ChangedDate] DESC";
  return out;
}

namespace {
std::string project_clause() {
  return wiql_clause("[System.TeamProject]", "=", WiqlValue::project());
}
}  // namespace

std::vector<std::string> work_item_filter_clauses(
    const std::optional<models::AzureWorkItemFilter>& filter) {
  const std::string not_closed = wiql_clause("[System.State]", "<>", WiqlValue::text("Closed"));
  const std::string not_removed = wiql_clause("[System.State]", "<>", WiqlValue::text("Removed"));
  const std::string this_project = project_clause();
  if (!filter)
    return {this_project, wiql_clause("[System.AssignedTo]", "=", WiqlValue::me()), not_closed,
            not_removed};
  const auto& f = *filter;
  std::vector<std::string> out{this_project};
  auto text_clause = [&](const char* field, const char* op, const std::optional<std::string>& v) {
    if (v) out.push_back(wiql_clause(field, op, WiqlValue::text(*v)));
  };
  if (f.id) out.push_back(wiql_clause("[System.Id]", "=", WiqlValue::number(*f.id)));
  text_clause("[System.IterationPath]", "=", f.iteration_path);
  if (f.assigned_to && !f.assigned_to->empty())
    out.push_back(
        wiql_clause("[System.AssignedTo]", "=",
                    *f.assigned_to == "@Me" ? WiqlValue::me() : WiqlValue::text(*f.assigned_to)));
  text_clause("[System.State]", "=", f.state);
  text_clause("[System.WorkItemType]", "=", f.work_item_type);
  text_clause("[System.ChangedDate]", ">=", f.date_from);
  text_clause("[System.ChangedDate]", "<=", f.date_to);
  if (!f.include_closed.value_or(false) && !f.state) {
    out.push_back(not_closed);
    out.push_back(not_removed);
  }
  return out;
}

std::optional<uint64_t> parse_decimal_id(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  uint64_t v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// ---- Readers -------------------------------------------------------------------------------

models::AzureWorkItem read_work_item(const json& v, const std::string& organization,
                                     const std::string& project) {
  models::AzureWorkItem w;
  w.id = id_of(v, "id");
  const json& f = at(v, "fields");
  w.title = text(f, "System.Title");
  w.description = opt_text(f, "System.Description");
  w.state = text(f, "System.State");
  w.assigned_to = opt_text(at(f, "System.AssignedTo"), "displayName");
  w.work_item_type = text(f, "System.WorkItemType");
  if (auto p = opt_id(at(f, "Microsoft.VSTS.Common.Priority")))
    w.priority = static_cast<uint32_t>(*p & 0xFFFFFFFFu);
  w.area_path = opt_text(f, "System.AreaPath");
  w.iteration_path = opt_text(f, "System.IterationPath");
  w.created_date = opt_text(f, "System.CreatedDate");
  w.changed_date = opt_text(f, "System.ChangedDate");
  w.url = base_url(Provider::Azure) + "/" + segment(organization) + "/" + segment(project) +
          "/_workitems/edit/" + std::to_string(w.id);
  w.board_column = opt_text(f, "System.BoardColumn");
  if (const json& rel = at(v, "relations"); rel.is_array()) {
    for (const auto& r : rel) {
      const json& kind = at(r, "rel");
      const json& link = at(r, "url");
      if (!kind.is_string() ||
          kind.get_ref<const std::string&>() != "System.LinkTypes.Hierarchy-Reverse" ||
          !link.is_string())
        continue;
      const auto& u = link.get_ref<const std::string&>();
      auto slash = u.rfind('/');
      if (auto id = parse_decimal_id(slash == std::string::npos ? u : u.substr(slash + 1))) {
        w.parent_id = *id;
        break;
      }
    }
  }
  return w;
}

bool is_listed_work_item_type(const json& v) {
  const json& name = at(v, "name");
  if (!name.is_string()) return true;
  const auto& n = name.get_ref<const std::string&>();
  for (const char* hidden :
       {"Microsoft.VSTS", "SharedStep", "SharedParameter", "Test", "Code Review", "Feedback"})
    if (n.rfind(hidden, 0) == 0) return false;
  return true;
}

models::AzureWorkItemType read_work_item_type(const json& v) {
  models::AzureWorkItemType t;
  t.name = text(v, "name");
  t.description = opt_text(v, "description");
  t.icon_url = opt_text(at(v, "icon"), "url");
  if (const json& states = at(v, "states"); states.is_array())
    for (const auto& s : states)
      if (auto name = opt_text(s, "name")) t.states.push_back(*name);
  return t;
}

models::AzureIteration read_iteration(const json& v) {
  models::AzureIteration i;
  i.id = text(v, "id");
  i.name = text(v, "name");
  i.path = text(v, "path");
  i.start_date = opt_text(at(v, "attributes"), "startDate");
  i.finish_date = opt_text(at(v, "attributes"), "finishDate");
  return i;
}

// ---- Queries and reads ---------------------------------------------------------------------

Result<std::vector<models::AzureWorkItem>> list_work_items(
    const std::string& pat, const Project& p,
    const std::optional<models::AzureWorkItemFilter>& filter) {
  auto answer = run_wiql(pat, p, wiql_select_ids(work_item_filter_clauses(filter)));
  if (!answer) return err(answer.error());
  uint64_t limit = filter && filter->max_items ? *filter->max_items : kDefaultListLimit;
  return read_batches(pat, p, answer_ids(*answer, limit), true);
}

Result<std::vector<models::AzureWorkItem>> search_work_items(const std::string& pat,
                                                             const Project& p,
                                                             const std::string& query) {
  std::string clause;
  if (auto id = parse_decimal_id(trimmed(query)))
    clause = wiql_clause("[System.Id]", "=", WiqlValue::number(*id));
  else
    clause = wiql_clause("[System.Title]", "CONTAINS", WiqlValue::text(query));
  auto answer =
      run_wiql(pat, p,
               wiql_select_ids({project_clause(), clause,
                                wiql_clause("[System.State]", "<>", WiqlValue::text("Closed")),
                                wiql_clause("[System.State]", "<>", WiqlValue::text("Removed"))}));
  if (!answer) return err(answer.error());
  // At most kSearchLimit ids: one batch, without relations.
  return read_batches(pat, p, answer_ids(*answer, kSearchLimit), false);
}

Result<models::AzureWorkItem> get_work_item(const std::string& pat, const Project& p, uint64_t id) {
  Request r;
  r.url = url(p.organization, p.project, item_path(id));
  auto v = call(pat, r);
  if (!v) return err(v.error());
  return read_work_item(*v, p.organization, p.project);
}

// ---- Writes --------------------------------------------------------------------------------

Result<models::AzureWorkItem> create_work_item(const std::string& pat, const Project& p,
                                               const NewWorkItem& in) {
  json doc = json::array();
  auto add = [&](const char* field, json value) {
    doc.push_back({{"op", "add"}, {"path", std::string("/fields/") + field}, {"value", value}});
  };
  add("System.Title", in.title);
  if (in.description) add("System.Description", *in.description);
  if (in.assigned_to) add("System.AssignedTo", *in.assigned_to);
  if (in.iteration_path) add("System.IterationPath", *in.iteration_path);
  if (in.priority) add("Microsoft.VSTS.Common.Priority", *in.priority);
  if (in.parent_id)
    doc.push_back({{"op", "add"},
                   {"path", "/relations/-"},
                   {"value",
                    {{"rel", "System.LinkTypes.Hierarchy-Reverse"},
                     {"url", base_url(Provider::Azure) + "/" + segment(p.organization) + "/" +
                                 segment(p.project) + "/_apis/" + item_path(*in.parent_id)},
                     {"attributes", {{"comment", "Created from Sarovel"}}}}}});
  // The whole type is one segment: a name with "/" or "?" cannot reach another route.
  return send_patch(pat, p, "wit/workitems/$" + segment(in.type), "POST", std::move(doc));
}

Result<models::AzureWorkItem> update_work_item(const std::string& pat, const Project& p,
                                               uint64_t id,
                                               const std::map<std::string, json>& fields) {
  json doc = json::array();
  for (const auto& [name, value] : fields)
    doc.push_back({{"op", "replace"}, {"path", "/fields/" + name}, {"value", value}});
  return send_patch(pat, p, item_path(id), "PATCH", std::move(doc));
}

Status update_work_item_state(const std::string& pat, const Project& p, uint64_t id,
                              const std::string& state) {
  Request r;
  r.method = "PATCH";
  r.url = url(p.organization, p.project, item_path(id));
  r.body = json::array({{{"op", "replace"}, {"path", "/fields/System.State"}, {"value", state}}});
  r.content_type = kPatchType;
  auto v = call(pat, r);
  if (!v) return err(v.error());
  return {};
}

// ---- Links ---------------------------------------------------------------------------------

Result<std::vector<models::AzureWorkItem>> child_work_items(const std::string& pat,
                                                            const Project& p, uint64_t parent_id) {
  auto links = run_wiql(pat, p,
                        "SELECT [System.Id] FROM WorkItemLinks WHERE " +
                            wiql_clause("[Source].[System.Id]", "=", WiqlValue::number(parent_id)) +
                            " AND " +
                            wiql_clause("[System.Links.LinkType]", "=",
                                        WiqlValue::text("System.LinkTypes.Hierarchy-Forward")) +
                            " MODE (MustContain)");
  if (!links) return err(links.error());
  std::vector<uint64_t> ids;
  if (const json& rows = at(*links, "workItemRelations"); rows.is_array())
    for (const auto& row : rows)
      if (auto id = opt_id(at(at(row, "target"), "id")); id && *id != parent_id) ids.push_back(*id);
  return read_batches(pat, p, ids, true);
}

Result<std::vector<models::AzurePullRequest>> linked_pull_requests(const std::string& pat,
                                                                   const Project& p, uint64_t id) {
  Request r;
  r.url = url(p.organization, p.project, item_path(id), "$expand=relations");
  auto item = call(pat, r);
  if (!item) return err(item.error());
  static const std::string prefix = "vstfs:///Git/PullRequestId/";
  std::vector<models::AzurePullRequest> out;
  const json& relations = at(*item, "relations");
  if (!relations.is_array()) return out;
  for (const auto& rel : relations) {
    const json& kind = at(rel, "rel");
    const json& link = at(rel, "url");
    if (!kind.is_string() || kind.get_ref<const std::string&>() != "ArtifactLink" ||
        !link.is_string())
      continue;
    std::string rest = link.get<std::string>();
    if (rest.find(prefix) == std::string::npos) continue;
    while (rest.rfind(prefix, 0) == 0) rest.erase(0, prefix.size());
    auto pieces = split(percent_decoded(rest), '/');
    if (pieces.size() < 3) continue;
    auto number = parse_decimal_id(pieces[2]);
    if (!number) continue;
    // Anyone who can edit the work item writes this link: its repository id is one segment.
    Request pr;
    pr.url =
        url(p.organization, p.project,
            "git/repositories/" + segment(pieces[1]) + "/pullrequests/" + std::to_string(*number));
    if (auto v = call(pat, pr)) out.push_back(read_pull_request(*v, p.organization, p.project));
  }
  return out;
}

// ---- Types, iterations, boards -------------------------------------------------------------

Result<std::vector<models::AzureWorkItemType>> list_work_item_types(const std::string& pat,
                                                                    const Project& p) {
  Request r;
  r.url = url(p.organization, p.project, "wit/workitemtypes");
  auto v = call(pat, r);
  if (!v) return err(v.error());
  std::vector<models::AzureWorkItemType> out;
  const json& list = at(*v, "value");
  if (!list.is_array()) return out;
  for (const auto& x : list)
    if (is_listed_work_item_type(x)) out.push_back(read_work_item_type(x));
  for (auto& type : out) {
    const std::string base = "wit/workitemtypes/" + segment(type.name);
    Request allowed;
    allowed.url =
        url(p.organization, p.project, base + "/fields/System.State", "$expand=allowedValues");
    ExchangeError kind;
    auto field = call(pat, allowed, &kind);
    if (!field && kind.request_error) continue;  // nothing came back: the listing's states stay
    if (field) {
      std::vector<std::string> states;
      if (const json& values = at(*field, "allowedValues"); values.is_array())
        for (const auto& s : values)
          if (s.is_string()) states.push_back(s.get<std::string>());
      if (!states.empty()) {
        type.states = std::move(states);
        continue;
      }
    }
    Request fallback;
    fallback.url = url(p.organization, p.project, base + "/states");
    if (auto body = call(pat, fallback)) {
      auto states = names_of(*body);
      if (!states.empty()) type.states = std::move(states);
    }
  }
  return out;
}

Result<std::vector<models::AzureIteration>> list_iterations(const std::string& pat,
                                                            const Project& p) {
  Request r;
  r.url = url(p.organization, p.project, "work/teamsettings/iterations");
  auto v = call(pat, r);
  if (!v) return err(v.error());
  std::vector<models::AzureIteration> out;
  if (const json& list = at(*v, "value"); list.is_array())
    for (const auto& x : list) out.push_back(read_iteration(x));
  return out;
}

Result<std::vector<std::string>> board_columns(const std::string& pat, const Project& p) {
  // No team in the path, as for the iterations: the project's default team answers. Its name
  // is "<project> Team", so the project's own name would miss it on most projects.
  Request r;
  r.url = url(p.organization, p.project, "work/boards");
  auto v = call(pat, r);
  if (!v) return err(v.error());
  for (const auto& board : names_of(*v)) {
    Request columns;
    columns.url = url(p.organization, p.project, "work/boards/" + segment(board) + "/columns");
    auto c = call(pat, columns);
    if (!c) continue;
    auto names = names_of(*c);
    if (!names.empty()) return names;
  }
  return std::vector<std::string>{};
}

// ---- People --------------------------------------------------------------------------------

Result<std::vector<models::AzureIdentity>> team_members(const std::string& pat, const Project& p) {
  const std::string teams_path = "projects/" + segment(p.project) + "/teams";
  auto teams = list_by_skip(pat, p.organization, std::nullopt, teams_path);
  if (!teams) return err(teams.error());
  std::vector<std::string> team_ids;
  for (const auto& t : teams->items)
    if (auto id = opt_text(t, "id")) team_ids.push_back(*id);
  std::vector<models::AzureIdentity> out;
  std::unordered_set<std::string> seen;
  bool cut = teams->cut;
  for (std::size_t i = 0; i < team_ids.size(); ++i) {
    if (out.size() >= kListLimit) {
      cut = true;  // teams left unread may hold more people
      break;
    }
    auto members = list_by_skip(pat, p.organization, std::nullopt,
                                teams_path + "/" + segment(team_ids[i]) + "/members");
    if (!members) continue;  // like a board without columns: the other teams still count
    cut = cut || members->cut;
    for (const auto& member : members->items) {
      const json& who = at(member, "identity");
      auto id = opt_text(who, "id");
      if (!id || id->empty() || !seen.insert(*id).second) continue;
      out.push_back(identity(*id, text(who, "displayName"), opt_text(who, "uniqueName"),
                             opt_text(who, "imageUrl")));
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.display_name < b.display_name; });
  if (out.size() > kListLimit) {
    out.resize(kListLimit);
    cut = true;
  }
  if (cut && !out.empty()) out.back().list_cut = true;
  return out;
}

Result<std::vector<models::AzureIdentity>> search_identities(const std::string& pat,
                                                             const std::string& organization,
                                                             const std::string& query) {
  Request picker;
  picker.method = "POST";
  picker.url = base_url(Provider::Azure) + "/" + segment(organization) +
               "/_apis/IdentityPicker/Identities?api-version=5.1-preview.1";
  picker.body = json{{"identityTypes", {"user", "group"}},
                     {"operationScopes", {"ims", "source"}},
                     {"options", {{"MaxResults", 20}, {"MinResults", 5}}},
                     {"properties", {"DisplayName", "SignInAddress", "SubjectDescriptor"}},
                     {"query", query}};
  std::vector<models::AzureIdentity> out;
  if (auto v = call(pat, picker)) {
    const json& results = at(*v, "results");
    if (results.is_array() && !results.empty()) {
      if (const json& ids = at(results[0], "identities"); ids.is_array()) {
        for (const auto& x : ids) {
          if (const json& active = at(x, "active"); active.is_boolean() && !active.get<bool>())
            continue;
          auto unique = opt_text(x, "signInAddress");
          if (!unique) unique = opt_text(x, "mail");
          out.push_back(
              identity(text(x, "localId", text(x, "entityId")), text(x, "displayName"), unique));
        }
      }
    }
  }
  if (!out.empty()) return out;
  Request fallback;
  fallback.url = base_url(Provider::AzureIdentity) + "/" + segment(organization) +
                 "/_apis/identities?searchFilter=General&filterValue=" + segment(query) +
                 "&queryMembership=None&api-version=7.1";
  auto v = call(pat, fallback);
  if (!v) return err(v.error());
  // The identities come wrapped as {count, value}; a bare array is read the same way.
  const json& list = v->is_array() ? *v : at(*v, "value");
  if (list.is_array()) {
    for (const auto& x : list) {
      if (out.size() >= kIdentityLimit) break;
      if (const json& active = at(x, "isActive"); active.is_boolean() && !active.get<bool>())
        continue;
      out.push_back(identity(text(x, "id"), text(x, "providerDisplayName", text(x, "displayName")),
                             opt_text(at(at(x, "properties"), "Account"), "$value")));
    }
  }
  return out;
}

}  // namespace sarovel::services::hosting::azure
