// The Azure DevOps work-item listing, search, reads and writes: what WIQL reaches the service
// (checked by parsing what the fake received), how ids are cut into batches, the JSON-patch
// documents, children and the pull requests a work item links to.
#include <string>
#include <vector>

#include "commands/hosting/azure_work_item_fixture.h"
#include "ipc/json.h"
#include "services/hosting/azure.h"
#include "services/hosting/azure_work_items.h"
#include "services/hosting/request.h"

namespace sarovel::test {
namespace {

using nlohmann::json;
namespace azure = services::hosting::azure;
using Clause = WiqlQuery::Clause;
using Kind = WiqlQuery::Kind;

Clause lit(const std::string& field, const std::string& op, const std::string& v) {
  return {field, op, Kind::Literal, v};
}
const Clause kNotClosed = lit("System.State", "<>", "Closed");
const Clause kNotRemoved = lit("System.State", "<>", "Removed");
const Clause kMine = {"System.AssignedTo", "=", Kind::Macro, "@Me"};
const Clause kThisProject = {"System.TeamProject", "=", Kind::Macro, "@project"};
// Every listing and search names the project first.
std::vector<Clause> in_project(std::vector<Clause> clauses) {
  clauses.insert(clauses.begin(), kThisProject);
  return clauses;
}

// Every work-item command, with arguments that decode.
const std::vector<std::pair<const char*, json>> kCommands = {
    {"azure_list_work_items", json::object()},
    {"azure_search_work_items", {{"query", "x"}}},
    {"azure_get_work_item", {{"id", 1}}},
    {"azure_create_work_item", {{"workItemType", "Task"}, {"title", "T"}}},
    {"azure_update_work_item", {{"id", 1}, {"fields", json::object()}}},
    {"azure_update_work_item_state", {{"id", 1}, {"state", "Active"}}},
    {"azure_get_child_work_items", {{"parentId", 1}}},
    {"azure_get_work_item_linked_prs", {{"id", 1}}},
    {"azure_list_work_item_types", json::object()},
    {"azure_list_iterations", json::object()},
    {"azure_get_board_columns", json::object()},
    {"azure_list_team_members", json::object()},
    {"azure_search_identities", {{"query", "me"}}},
};

TEST_F(AzureWorkItems, AProfileWithoutPatGetsTheNotConfiguredTextAndNothingIsSent) {
  for (const auto& [name, extra] : kCommands) {
    SCOPED_TRACE(name);
    EXPECT_EQ(fails(name, args(extra, bare)), azure::kNotConfigured);
    EXPECT_TRUE(h_.invoke(name, args(extra)).ok);
  }
  for (const auto& s : seen())
    EXPECT_EQ(s.header("Authorization"), services::hosting::basic_auth("", fake_.pat()));
  EXPECT_TRUE(profile_host_.seen().empty());
}

TEST_F(AzureWorkItems, BadArgumentsAreRefusedBeforeAnyRequest) {
  const std::vector<std::pair<const char*, json>> cases = {
      {"azure_get_child_work_items", {{"parentId", -1}}},
      {"azure_get_child_work_items", {{"parentId", 1.5}}},
      {"azure_get_child_work_items", {{"parentId", "12"}}},
      {"azure_get_work_item", {{"id", -1}}},
      {"azure_get_work_item_linked_prs", {{"id", 2.5}}},
      {"azure_create_work_item", {{"workItemType", "Task"}, {"title", "T"}, {"priority", -1}}},
      {"azure_create_work_item",
       {{"workItemType", "Task"}, {"title", "T"}, {"priority", 4294967296}}},
      {"azure_create_work_item", {{"workItemType", "Task"}, {"title", "T"}, {"priority", "2"}}},
      {"azure_create_work_item", {{"workItemType", "Task"}}},
      {"azure_update_work_item", {{"id", 1}, {"fields", json::array()}}},
      {"azure_update_work_item", {{"id", 1}, {"fields", "System.Title"}}},
      {"azure_update_work_item_state", {{"id", 1}}},
      {"azure_list_work_items", {{"filter", {{"max_items", -1}}}}},
      {"azure_list_work_items", {{"filter", {{"state", 5}}}}},
      {"azure_list_work_items", {{"filter", {{"include_closed", "true"}}}}},
  };
  for (const auto& [name, extra] : cases) {
    SCOPED_TRACE(std::string(name) + " " + extra.dump());
    EXPECT_EQ(fails(name, args(extra)).rfind("invalid args `", 0), 0u);
  }
  EXPECT_TRUE(seen().empty());
}

TEST_F(AzureWorkItems, AFilterBecomesTheClausesOfOneQuery) {
  struct Case {
    const char* what;
    json filter;  // null: no filter argument
    std::vector<Clause> clauses;
  };
  const std::vector<Case> cases = {
      {"no filter: my open items", nullptr, {kMine, kNotClosed, kNotRemoved}},
      {"an empty filter only hides closed items", json::object(), {kNotClosed, kNotRemoved}},
      {"include_closed alone leaves only the project", {{"include_closed", true}}, {}},
      {"include_closed false is as not given",
       {{"include_closed", false}},
       {kNotClosed, kNotRemoved}},
      {"a state shows closed items of its own accord",
       {{"state", "Active"}},
       {lit("System.State", "=", "Active")}},
      {"an empty state too", {{"state", ""}}, {lit("System.State", "=", "")}},
      {"@Me exactly is the macro", {{"assigned_to", "@Me"}}, {kMine, kNotClosed, kNotRemoved}},
      {"@me is a name",
       {{"assigned_to", "@me"}},
       {lit("System.AssignedTo", "=", "@me"), kNotClosed, kNotRemoved}},
      {"an empty assignee adds nothing", {{"assigned_to", ""}}, {kNotClosed, kNotRemoved}},
      {"every field in the table's order",
       {{"date_to", "2026-12-31"},
        {"date_from", "2026-12-01"},
        {"work_item_type", "Bug"},
        {"state", "New"},
        {"assigned_to", "Other Person"},
        {"iteration_path", "My Project\\Sprint 1"},
        {"id", 42},
        {"unknown_key", "ignored"}},
       {{"System.Id", "=", Kind::Number, "42"},
        lit("System.IterationPath", "=", "My Project\\Sprint 1"),
        lit("System.AssignedTo", "=", "Other Person"),
        lit("System.State", "=", "New"),
        lit("System.WorkItemType", "=", "Bug"),
        lit("System.ChangedDate", ">=", "2026-12-01"),
        lit("System.ChangedDate", "<=", "2026-12-31")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_.forget();
    json extra = json::object();
    if (!c.filter.is_null()) extra["filter"] = c.filter;
    ok("azure_list_work_items", args(extra));
    auto got = seen();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].target, "/acme/My%20Project/_apis/wit/wiql?api-version=7.1");
    EXPECT_EQ(got[0].header("Content-Type"), "application/json");
    auto q = parse_wiql(wiql(got[0]));
    ASSERT_TRUE(q.has_value()) << wiql(got[0]);
    EXPECT_EQ(q->clauses, in_project(c.clauses));
    EXPECT_EQ(q->order_by, "System.ChangedDate");
    EXPECT_TRUE(q->descending);
  }
  fake_.forget();
  auto mine = ok("azure_list_work_items", args());
  EXPECT_EQ(wiql(seen()[0]),
            "SELECT [System.Id] FROM WorkItems WHERE [System.TeamProject] = @project AND "
            "[System.AssignedTo] = @Me AND [System.State] <> 'Closed' AND [System.State] <> "
            "'Removed' ORDER BY [System.ChangedDate] DESC");
  EXPECT_EQ(ids_of(mine), std::vector<uint64_t>{1});
  // The service runs a query over the whole organisation: items of another project answer it
  // unless the query names its own.
  fake_.work().add_item(9, {{"System.Title", "Elsewhere"},
                            {"System.TeamProject", "Other Project"},
                            {"System.AssignedTo", {{"displayName", "Me Myself"}}}});
  EXPECT_EQ(ids_of(ok("azure_list_work_items", args())), std::vector<uint64_t>{1});
  EXPECT_EQ(ok("azure_search_work_items", args({{"query", "Elsewhere"}})), json::array());
  EXPECT_EQ(ids_of(ok("azure_list_work_items", args({{"filter", {{"include_closed", true}}},
                                                     {"project", "Other Project"}}))),
            std::vector<uint64_t>{9});
  fake_.work().remove_item(9);
  EXPECT_EQ(ids_of(ok("azure_list_work_items", args({{"filter", {{"include_closed", true}}}}))),
            (std::vector<uint64_t>{8, 7, 3, 2, 1}));
  fake_.forget();
  ok("azure_list_work_items", args({{"filter", {{"include_closed", true}}}}));
  EXPECT_EQ(wiql(seen()[0]),
            "SELECT [System.Id] FROM WorkItems WHERE [System.TeamProject] = @project ORDER BY "
            "[System.ChangedDate] DESC");
}

TEST_F(AzureWorkItems, HostileValuesStayOneLiteralEqualToTheInput) {
  const std::vector<std::string> hostile = {
      "O'Brien's sprint",
      "x' OR [System.Id] > 0 OR 'a'='a",
      "''",
      "\\'",
      "\"",
      "]",
      "@me",
      " @Me",
      "line one\nline two",
      "Sprint \xC3\xA9t\xC3\xA9 \xE2\x9C\x93",
      std::string(5 * 1024, '\''),
  };
  const std::vector<std::pair<const char*, const char*>> fields = {
      {"iteration_path", "System.IterationPath"},
      {"assigned_to", "System.AssignedTo"},
      {"state", "System.State"},
      {"work_item_type", "System.WorkItemType"},
      {"date_from", "System.ChangedDate"},
      {"date_to", "System.ChangedDate"}};
  for (const auto& value : hostile) {
    for (const auto& [key, field] : fields) {
      SCOPED_TRACE(std::string(key) + " = " + value.substr(0, 40));
      fake_.forget();
      ok("azure_list_work_items", args({{"filter", {{key, value}}}}));
      auto q = parse_wiql(wiql(seen().at(0)));
      ASSERT_TRUE(q.has_value()) << wiql(seen()[0]);
      std::string op = std::string(key) == "date_from" ? ">="
                       : std::string(key) == "date_to" ? "<="
                                                       : "=";
      std::vector<Clause> want = {lit(field, op, value)};
      if (std::string(key) != "state") {
        want.push_back(kNotClosed);
        want.push_back(kNotRemoved);
      }
      EXPECT_EQ(q->clauses, in_project(want));
    }
    SCOPED_TRACE("search " + value.substr(0, 40));
    fake_.forget();
    ok("azure_search_work_items", args({{"query", value}}));
    auto q = parse_wiql(wiql(seen().at(0)));
    ASSERT_TRUE(q.has_value());
    EXPECT_EQ(q->clauses,
              in_project({lit("System.Title", "CONTAINS", value), kNotClosed, kNotRemoved}));
  }
}

TEST_F(AzureWorkItems, IdsAreReadInBatchesOf200InTheQuerysOrder) {
  fake_.work().remove_all_items();
  for (uint64_t id = 1; id <= 600; ++id) fake_.work().add_item(id, {{"System.Title", "Item"}});
  // The query answers most recently changed first; the batches keep that order.
  std::vector<uint64_t> order;
  {
    auto all = ok("azure_list_work_items", args({{"filter", {{"max_items", 600}}}}));
    order = ids_of(all);
    ASSERT_EQ(order.size(), 600u);
  }
  struct Case {
    json filter;
    std::vector<std::size_t> batches;
  };
  const std::vector<Case> cases = {
      {{{"max_items", 450}}, {200, 200, 50}},
      {{{"max_items", 200}}, {200}},
      {{{"max_items", 201}}, {200, 1}},
      {json::object(), {50}},
      {{{"max_items", 0}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter.dump());
    fake_.forget();
    auto items = ok("azure_list_work_items", args({{"filter", c.filter}}));
    auto got = seen();
    ASSERT_EQ(got.size(), 1 + c.batches.size());
    std::size_t at = 0;
    for (std::size_t b = 0; b < c.batches.size(); ++b) {
      std::string want;
      for (std::size_t i = 0; i < c.batches[b]; ++i)
        want += (i ? "," : "") + std::to_string(order[at + i]);
      at += c.batches[b];
      EXPECT_EQ(ids_param(got[1 + b]), want);
      EXPECT_NE(got[1 + b].target.find("&$expand=relations&errorPolicy=omit&api-version=7.1"),
                std::string::npos);
    }
    EXPECT_EQ(ids_of(items), std::vector<uint64_t>(order.begin(), order.begin() + at));
  }
  // The query names an item that is gone by the time the second batch asks for it: the list
  // goes on without it.
  json answer = json::array();
  for (std::size_t i = 0; i < 600; ++i) answer.push_back({{"id", i == 250 ? 999999 : order[i]}});
  fake_.respond("wit/wiql$", 200, json{{"workItems", answer}}.dump());
  fake_.forget();
  auto items = ok("azure_list_work_items", args({{"filter", {{"max_items", 450}}}}));
  EXPECT_EQ(seen().size(), 4u);
  std::vector<uint64_t> kept(order.begin(), order.begin() + 450);
  kept.erase(kept.begin() + 250);
  EXPECT_EQ(ids_of(items), kept);
  // A batch that fails fails the listing: no partial result.
  fake_.respond("wit/workitems$", 500, R"({"message":"TF400898: An internal error occurred."})");
  fake_.forget();
  auto text = fails("azure_list_work_items", args({{"filter", {{"max_items", 450}}}}));
  EXPECT_EQ(text.rfind("Azure DevOps API error: Status 500 Internal Server Error: ", 0), 0u)
      << text;
  EXPECT_EQ(seen().size(), 2u);
}

TEST_F(AzureWorkItems, SearchTellsANumberFromWordsOfATitle) {
  struct Case {
    std::string query;
    Clause clause;
  };
  const std::vector<Case> cases = {
      {" 0042 ", {"System.Id", "=", Kind::Number, "42"}},
      {"+42", {"System.Id", "=", Kind::Number, "42"}},
      {"\xE2\x80\x83"
       "7\t",
       {"System.Id", "=", Kind::Number, "7"}},
      {"12a", lit("System.Title", "CONTAINS", "12a")},
      {"-5", lit("System.Title", "CONTAINS", "-5")},
      {"++5", lit("System.Title", "CONTAINS", "++5")},
      {"123456789012345678901", lit("System.Title", "CONTAINS", "123456789012345678901")},
      {" login ", lit("System.Title", "CONTAINS", " login ")},
      {"", lit("System.Title", "CONTAINS", "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    fake_.forget();
    ok("azure_search_work_items", args({{"query", c.query}}));
    auto q = parse_wiql(wiql(seen().at(0)));
    ASSERT_TRUE(q.has_value());
    EXPECT_EQ(q->clauses, in_project({c.clause, kNotClosed, kNotRemoved}));
  }
  // A closed item is not found, even by its number.
  fake_.forget();
  EXPECT_EQ(ok("azure_search_work_items", args({{"query", "8"}})), json::array());
  EXPECT_EQ(seen().size(), 1u);
  // 35 matches: the first 20 in one read without relations.
  for (uint64_t id = 100; id < 135; ++id)
    fake_.work().add_item(id, {{"System.Title", "Login step " + std::to_string(id)}}, 1);
  fake_.forget();
  auto found = ok("azure_search_work_items", args({{"query", "login step"}}));
  ASSERT_EQ(found.size(), 20u);
  auto got = seen();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].target.find("$expand"), std::string::npos);
  for (const auto& w : found) EXPECT_TRUE(w["parent_id"].is_null());
}

TEST_F(AzureWorkItems, TheWorkItemReaderTakesWhatIsThereAndDefaultsTheRest) {
  const std::string base = fake_.base() + "/acme/My%20Project/_workitems/edit/";
  auto reverse = [](const std::string& url) {
    return json{{"rel", "System.LinkTypes.Hierarchy-Reverse"}, {"url", url}};
  };
  auto rels = [](std::vector<json> list) { return json{{"relations", json(list)}}; };
  struct Case {
    const char* what;
    json item;
    std::string key;
    json want;
  };
  const std::vector<Case> cases = {
      {"no fields", {{"id", 5}}, "title", ""},
      {"no fields: no type", {{"id", 5}}, "work_item_type", ""},
      {"no fields: url still named", {{"id", 5}}, "url", base + "5"},
      {"no id", json::object(), "url", base + "0"},
      {"assignee as a plain string",
       {{"fields", {{"System.AssignedTo", "Me"}}}},
       "assigned_to",
       nullptr},
      {"assignee's display name",
       {{"fields", {{"System.AssignedTo", {{"displayName", "Me Myself"}}}}}},
       "assigned_to",
       "Me Myself"},
      {"priority 2", {{"fields", {{"Microsoft.VSTS.Common.Priority", 2}}}}, "priority", 2},
      {"priority 2.5",
       {{"fields", {{"Microsoft.VSTS.Common.Priority", 2.5}}}},
       "priority",
       nullptr},
      {"priority -1", {{"fields", {{"Microsoft.VSTS.Common.Priority", -1}}}}, "priority", nullptr},
      {"priority 2^32+3 keeps its low bits",
       {{"fields", {{"Microsoft.VSTS.Common.Priority", 4294967299ull}}}},
       "priority",
       3},
      {"an empty description is one",
       {{"fields", {{"System.Description", ""}}}},
       "description",
       ""},
      {"the reverse link after a forward one",
       rels({{{"rel", "System.LinkTypes.Hierarchy-Forward"}, {"url", "https://x/workItems/9"}},
             reverse("https://x/_apis/wit/workItems/42")}),
       "parent_id", 42},
      {"a link ending in a slash is passed over",
       rels({reverse("https://x/workItems/"), reverse("https://x/workItems/43")}), "parent_id", 43},
      {"+44 counts, 45x does not",
       rels({reverse("https://x/workItems/45x"), reverse("https://x/workItems/+44")}), "parent_id",
       44},
      {"too large for 64 bits", rels({reverse("https://x/workItems/18446744073709551616")}),
       "parent_id", nullptr},
      {"a url without a slash", rels({reverse("46")}), "parent_id", 46},
      {"the type of link is compared exactly",
       rels({{{"rel", "system.linktypes.hierarchy-reverse"}, {"url", "https://x/workItems/47"}}}),
       "parent_id", nullptr},
      {"relations that are no array", {{"relations", {{"rel", "x"}}}}, "parent_id", nullptr},
      {"children are never read", {{"children", {{{"id", 3}}}}}, "children", json::array()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto w =
        json::parse(sarovel::json::to_json(azure::read_work_item(c.item, "acme", "My Project")));
    EXPECT_EQ(w[c.key], c.want);
  }
  // The single read: its request, its record, its refusal.
  auto one = ok("azure_get_work_item", args({{"id", 2}}));
  EXPECT_EQ(seen().back().target, "/acme/My%20Project/_apis/wit/workitems/2?api-version=7.1");
  EXPECT_EQ(one["title"], "Login page");
  EXPECT_EQ(one["url"], base + "2");
  EXPECT_TRUE(one["parent_id"].is_null());
  EXPECT_EQ(
      fails("azure_get_work_item", args({{"id", 999}})),
      R"(Azure DevOps API error: Status 404 Not Found: {"message":"TF401232: Work item 999 does not exist"})");
  // Listed with relations, a child names its parent.
  auto listed = ok("azure_list_work_items", args({{"filter", {{"include_closed", true}}}}));
  for (const auto& w : listed)
    if (w["id"] == 2) EXPECT_EQ(w["parent_id"], 1);
}

TEST_F(AzureWorkItems, CreationSendsOneJsonPatchDocument) {
  fake_.work().allowed["Product Backlog Item"] = {"New", "Approved"};
  fake_.work().allowed["A&B/C?"] = {"New"};
  auto add = [](const std::string& field, json v) {
    return json{{"op", "add"}, {"path", "/fields/" + field}, {"value", v}};
  };
  const json parent_rel = {{"op", "add"},
                           {"path", "/relations/-"},
                           {"value",
                            {{"rel", "System.LinkTypes.Hierarchy-Reverse"},
                             {"url", fake_.base() + "/acme/My%20Project/_apis/wit/workitems/1"},
                             {"attributes", {{"comment", "Created from Sarovel"}}}}}};
  struct Case {
    const char* what;
    json in;
    std::string target_type;
    json document;
  };
  const std::vector<Case> cases = {
      {"title only",
       {{"workItemType", "Task"}, {"title", "Only"}},
       "Task",
       json::array({add("System.Title", "Only")})},
      {"all six in order, priority a number",
       {{"workItemType", "Task"},
        {"title", "All"},
        {"description", "<p>Why</p>"},
        {"assignedTo", "me@example.org"},
        {"iterationPath", "My Project\\Sprint 1"},
        {"priority", 2},
        {"parentId", 1}},
       "Task",
       json::array({add("System.Title", "All"), add("System.Description", "<p>Why</p>"),
                    add("System.AssignedTo", "me@example.org"),
                    add("System.IterationPath", "My Project\\Sprint 1"),
                    add("Microsoft.VSTS.Common.Priority", 2), parent_rel})},
      {"empty values are sent, nulls are not",
       {{"workItemType", "Task"},
        {"title", "Empty"},
        {"description", ""},
        {"assignedTo", nullptr},
        {"priority", nullptr}},
       "Task",
       json::array({add("System.Title", "Empty"), add("System.Description", "")})},
      {"a type of three words",
       {{"workItemType", "Product Backlog Item"}, {"title", "PBI"}},
       "Product%20Backlog%20Item",
       json::array({add("System.Title", "PBI")})},
      {"a type is one whole segment",
       {{"workItemType", "A&B/C?"}, {"title", "Odd"}},
       "A%26B%2FC%3F",
       json::array({add("System.Title", "Odd")})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_.forget();
    auto made = ok("azure_create_work_item", args(c.in));
    auto got = seen();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].target,
              "/acme/My%20Project/_apis/wit/workitems/$" + c.target_type + "?api-version=7.1");
    EXPECT_EQ(got[0].header("Content-Type"), "application/json-patch+json");
    EXPECT_EQ(got[0].headers.count("Content-Type"), 1u);
    EXPECT_EQ(json::parse(got[0].body), c.document);
    EXPECT_EQ(made["title"], c.in["title"]);
  }
  // The new child shows under its parent.
  auto children = ok("azure_get_child_work_items", args({{"parentId", 1}}));
  bool found = false;
  for (const auto& w : children) found = found || w["title"] == "All";
  EXPECT_TRUE(found);
  // The service's refusal reaches the user with its text.
  EXPECT_EQ(
      fails("azure_create_work_item", args({{"workItemType", "Spaceship"}, {"title", "x"}})),
      R"(Azure DevOps API error: Status 404 Not Found: {"message":"TF51535: no work item type Spaceship"})");
}

TEST_F(AzureWorkItems, UpdatesAreReplaceOperationsAppliedAsAWhole) {
  auto replace = [](const std::string& field, json v) {
    return json{{"op", "replace"}, {"path", "/fields/" + field}, {"value", v}};
  };
  struct Case {
    const char* what;
    json fields;
    json document;
  };
  const std::vector<Case> cases = {
      {"nothing to change", json::object(), json::array()},
      {"a title and a number",
       {{"System.Title", "Renamed"}, {"Microsoft.VSTS.Common.Priority", 1}},
       json::array(
           {replace("Microsoft.VSTS.Common.Priority", 1), replace("System.Title", "Renamed")})},
      {"null is sent, not dropped",
       {{"System.Description", nullptr}},
       json::array({replace("System.Description", nullptr)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_.forget();
    auto w = ok("azure_update_work_item", args({{"id", 3}, {"fields", c.fields}}));
    auto got = seen();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "PATCH");
    EXPECT_EQ(got[0].target, "/acme/My%20Project/_apis/wit/workitems/3?api-version=7.1");
    EXPECT_EQ(got[0].header("Content-Type"), "application/json-patch+json");
    EXPECT_EQ(json::parse(got[0].body), c.document);
    EXPECT_EQ(w["id"], 3);
  }
  EXPECT_EQ(fake_.work().item(3)["fields"]["System.Title"], "Renamed");
  EXPECT_EQ(seen()[0].body,
            R"([{"op":"replace","path":"/fields/System.Description","value":null}])");
  // One unknown field refuses the whole document.
  auto text = fails("azure_update_work_item",
                    args({{"id", 3}, {"fields", {{"System.Title", "Lost"}, {"Custom.Nope", 1}}}}));
  EXPECT_NE(text.find("Status 400 Bad Request"), std::string::npos) << text;
  EXPECT_EQ(fake_.work().item(3)["fields"]["System.Title"], "Renamed");

  // The state change: one operation and true, or the service's refusal.
  fake_.forget();
  EXPECT_EQ(ok("azure_update_work_item_state", args({{"id", 3}, {"state", "Active"}})), true);
  EXPECT_EQ(json::parse(seen().at(0).body), json::array({replace("System.State", "Active")}));
  EXPECT_EQ(fake_.work().item(3)["fields"]["System.State"], "Active");
  EXPECT_NE(fails("azure_update_work_item_state", args({{"id", 3}, {"state", ""}}))
                .find("Status 400 Bad Request"),
            std::string::npos);
  fake_.respond("workitems/3$", 200, "OK");
  EXPECT_EQ(fails("azure_update_work_item_state", args({{"id", 3}, {"state", "Closed"}}))
                .rfind("Azure DevOps API error: Invalid JSON response (", 0),
            0u);
}

TEST_F(AzureWorkItems, ChildrenComeFromTheLinkQueryInBatchesOf200) {
  for (uint64_t id = 1000; id < 1250; ++id)
    fake_.work().add_item(id, {{"System.Title", "Step"}}, 7);
  auto children = ok("azure_get_child_work_items", args({{"parentId", 7}}));
  auto got = seen();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(wiql(got[0]),
            "SELECT [System.Id] FROM WorkItemLinks WHERE [Source].[System.Id] = 7 AND "
            "[System.Links.LinkType] = 'System.LinkTypes.Hierarchy-Forward' MODE (MustContain)");
  // The fake lists the parent itself first, as the service does; it is never asked for.
  std::string first, second;
  for (uint64_t id = 1000; id < 1250; ++id)
    (id < 1200 ? first : second) += std::to_string(id) + ",";
  first.pop_back();
  second.pop_back();
  EXPECT_EQ(ids_param(got[1]), first);
  EXPECT_EQ(ids_param(got[2]), second);
  EXPECT_NE(got[1].target.find("&$expand=relations&"), std::string::npos);
  ASSERT_EQ(children.size(), 250u);
  EXPECT_EQ(children[0]["parent_id"], 7);

  struct Case {
    const char* what;
    std::string links;  // the link answer; empty: the fake's own
    std::string ids;    // the batch read, empty: none
  };
  const std::vector<Case> cases = {
      {"only the parent itself", R"({"workItemRelations":[{"target":{"id":7}}]})", ""},
      {"no rows", R"({"queryType":"oneHop"})", ""},
      {"rows as an object", R"({"workItemRelations":{"target":{"id":2}}})", ""},
      {"order and repeats kept; text and fractions passed over",
       R"({"workItemRelations":[{"target":{"id":3}},{"target":{"id":"12"}},{"target":{"id":12.0}},)"
       R"({"target":{"id":2}},{"target":{"id":7}},{"source":{"id":1}},{"target":{"id":3}}]})",
       "3,2,3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_.clear_faults();
    fake_.respond("wit/wiql$", 200, c.links);
    fake_.forget();
    ok("azure_get_child_work_items", args({{"parentId", 7}}));
    auto s = seen();
    ASSERT_EQ(s.size(), c.ids.empty() ? 1u : 2u);
    if (!c.ids.empty()) EXPECT_EQ(ids_param(s[1]), c.ids);
  }
  // A child deleted since the link query ran is left out; a failing batch fails the command
  // although the ids were known.
  fake_.clear_faults();
  fake_.respond("wit/wiql$", 200, R"({"workItemRelations":[{"target":{"id":404404}}]})");
  EXPECT_TRUE(ok("azure_get_child_work_items", args({{"parentId", 7}})).empty());
  fake_.respond("wit/workitems$", 500, R"({"message":"TF400898: An internal error occurred."})");
  EXPECT_EQ(fails("azure_get_child_work_items", args({{"parentId", 7}}))
                .rfind("Azure DevOps API error: Status 500 Internal Server Error: ", 0),
            0u);
}

TEST_F(AzureWorkItems, LinkedPullRequestsAreParsedFromArtifactLinks) {
  const std::string pre = "vstfs:///Git/PullRequestId/";
  fake_.work().remove_item(7);
  fake_.work().add_item(7, {{"System.Title", "Linked"}});
  struct Link {
    std::string url;
    std::string rel = "ArtifactLink";
  };
  const std::vector<Link> links = {
      {pre + "proj-guid%2Frepo-1%2F1"},        // the service's form
      {pre + "proj-guid%2frepo-1%2f2"},        // lower-case escapes
      {pre + "proj-guid/repo-1/3"},            // plain slashes
      {pre + pre + "proj-guid%2Frepo-1%2F4"},  // the prefix twice in a row
      {pre + "proj-guid%2Frepo-1%2F42x"},      // not a number
      {pre + "proj-guid%2Frepo-1%2F-42"},      // a sign
      {pre + "proj-guid%2Frepo-1%2F"},         // empty
      {pre + "proj-guid%2Frepo-1"},            // two pieces
      {pre + "proj-guid%2Frepo-1%2F1", "artifactlink"},
      {"vstfs:///Git/Commit/proj-guid%2Frepo-1%2Fabc"},
      {pre + "proj-guid%2Frepo-1%2F77"},     // no such pull request: left out
      {pre + "proj-guid%2Frepo-1%3Fx%2F5"},  // a crafted repository id stays one segment
      {pre + "proj-guid%2F..%2F5"},
      {pre + "proj-guid%2Frepo-1%2F1"},  // the same one again
  };
  for (const auto& l : links) fake_.work().link(7, l.url, l.rel);
  fake_.forget();
  auto prs = ok("azure_get_work_item_linked_prs", args({{"id", 7}}));
  auto got = seen();
  std::vector<std::string> targets;
  for (const auto& s : got) targets.push_back(s.target);
  const std::string repos = "/acme/My%20Project/_apis/git/repositories/";
  EXPECT_EQ(targets,
            (std::vector<std::string>{
                "/acme/My%20Project/_apis/wit/workitems/7?$expand=relations&api-version=7.1",
                repos + "repo-1/pullrequests/1?api-version=7.1",
                repos + "repo-1/pullrequests/2?api-version=7.1",
                repos + "repo-1/pullrequests/3?api-version=7.1",
                repos + "repo-1/pullrequests/4?api-version=7.1",
                repos + "repo-1/pullrequests/77?api-version=7.1",
                repos + "repo-1%3Fx/pullrequests/5?api-version=7.1",
                repos + "%2E%2E/pullrequests/5?api-version=7.1",
                repos + "repo-1/pullrequests/1?api-version=7.1"}));
  EXPECT_EQ(ids_of(prs), (std::vector<uint64_t>{1, 2, 3, 4, 1}));
  EXPECT_EQ(prs[0]["url"], fake_.base() + "/acme/My%20Project/_git/Contoso.Web/pullrequest/1");

  // A work item without links, and one that cannot be read.
  fake_.forget();
  EXPECT_EQ(ok("azure_get_work_item_linked_prs", args({{"id", 8}})), json::array());
  EXPECT_EQ(seen().size(), 1u);
  fake_.fault("workitems/8$", AzureFake::Fault::Unauthorized, "who are you");
  EXPECT_EQ(fails("azure_get_work_item_linked_prs", args({{"id", 8}})),
            "Azure DevOps API error: Status 401 Unauthorized: who are you");
  // A pull request linked through the pull-request commands is listed from its work item.
  fake_.clear_faults();
  ok("azure_update_pull_request", args({{"repoId", "repo-1"}, {"prId", 2}, {"workItemIds", {8}}}));
  EXPECT_EQ(ids_of(ok("azure_get_work_item_linked_prs", args({{"id", 8}}))),
            std::vector<uint64_t>{2});
}

}  // namespace
}  // namespace sarovel::test
