// The Azure DevOps project listings around work items: types and their states, iterations,
// board columns, team members and the identity search with its fallback on the identity host.
// Sub-requests that only add to an answer are passed over when they fail.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "commands/hosting/azure_work_item_fixture.h"

namespace sarovel::test {
namespace {

using nlohmann::json;

json states_of(const json& types, const std::string& name) {
  for (const auto& t : types)
    if (t["name"] == name) return t["states"];
  return nullptr;
}
std::vector<std::string> names(const json& list, const char* key = "name") {
  std::vector<std::string> out;
  for (const auto& x : list) out.push_back(x[key].get<std::string>());
  return out;
}

TEST_F(AzureWorkItems, TypesLeaveOutHiddenOnesAndTakeTheirAllowedStates) {
  auto& w = fake_.work();
  w.types = json::array();
  for (const char* n :
       {"Epic", "Test Case", "Test Plan", "Code Review Request", "Feedback Response",
        "Microsoft.VSTS.WorkItemTypes.SharedStep", "Shared Steps", "SharedSteps", "SharedParameter",
        "Tester", "Task Test", "Task", "User Story", "Bug", "Odd/Type?"})
    w.types.push_back(
        {{"name", n}, {"states", {{{"name", std::string(n) + " listed"}}, {{"name", 5}}}}});
  w.types.push_back({{"description", 3}});  // no name: listed, empty
  w.allowed = {
      {"Epic", {"New", "Active", "Closed"}}, {"Shared Steps", {"Draft"}}, {"Task Test", {"Open"}},
      {"Task", {"To Do", "Done"}},           {"User Story", {}},          {"Odd/Type?", {"Open"}}};
  // Task: its allowed values fail, its states answer; User Story: no allowed values, states
  // empty too; Bug: both fail.
  fake_.fault("workitemtypes/Task/fields/System.State$", AzureFake::Fault::NotFound);
  fake_.fault("workitemtypes/Bug/", AzureFake::Fault::NotFound);
  auto types = ok("azure_list_work_item_types", args());
  EXPECT_EQ(names(types), (std::vector<std::string>{"Epic", "Shared Steps", "Task Test", "Task",
                                                    "User Story", "Bug", "Odd/Type?", ""}));
  EXPECT_EQ(states_of(types, "Epic"), json({"New", "Active", "Closed"}));
  EXPECT_EQ(states_of(types, "Task"), json({"To Do", "Done"}));
  EXPECT_EQ(states_of(types, "User Story"), json({"User Story listed"}));
  EXPECT_EQ(states_of(types, "Bug"), json({"Bug listed"}));
  EXPECT_EQ(types.back()["description"], nullptr);
  EXPECT_EQ(types.back()["icon_url"], nullptr);

  std::vector<std::string> targets;
  for (const auto& s : seen()) targets.push_back(s.target);
  const std::string p = "/acme/My%20Project/_apis/wit/workitemtypes";
  const std::string allowed = "/fields/System.State?$expand=allowedValues&api-version=7.1";
  const std::string states = "/states?api-version=7.1";
  EXPECT_EQ(targets, (std::vector<std::string>{
                         p + "?api-version=7.1",
                         p + "/Epic" + allowed,
                         p + "/Shared%20Steps" + allowed,
                         p + "/Task%20Test" + allowed,
                         p + "/Task" + allowed,
                         p + "/Task" + states,
                         p + "/User%20Story" + allowed,
                         p + "/User%20Story" + states,
                         p + "/Bug" + allowed,
                         p + "/Bug" + states,
                         p + "/Odd%2FType%3F" + allowed,
                         p + "/" + allowed,
                         p + "/" + states,
                     }));

  // Keys in the record's order, absent texts written as null.
  fake_.clear_faults();
  auto raw = h_.invoke("azure_list_work_item_types", args()).body;
  EXPECT_EQ(
      raw.rfind(
          R"([{"name":"Epic","description":null,"icon_url":null,"states":["New","Active","Closed"]})",
          0),
      0u)
      << raw;

  // The type list is what the command rests on.
  fake_.clear_faults();
  fake_.respond("workitemtypes$", 200, R"({"count":0})");
  EXPECT_EQ(ok("azure_list_work_item_types", args()), json::array());
  fake_.clear_faults();
  fake_.fault("workitemtypes$", AzureFake::Fault::Unauthorized, "no");
  EXPECT_EQ(fails("azure_list_work_item_types", args()),
            "Azure DevOps API error: Status 401 Unauthorized: no");
}

TEST_F(AzureWorkItems, IterationsAreReadWithNullDates) {
  fake_.work().iterations.push_back(
      {{"id", "it-3"}, {"name", 7}, {"attributes", {{"startDate", "2027-01-01"}}}});
  auto its = ok("azure_list_iterations", args());
  EXPECT_EQ(seen().at(0).target,
            "/acme/My%20Project/_apis/work/teamsettings/iterations?api-version=7.1");
  ASSERT_EQ(its.size(), 3u);
  EXPECT_EQ(
      h_.invoke("azure_list_iterations", args())
          .body.rfind(
              R"([{"id":"it-1","name":"Sprint 1","path":"My Project\\Sprint 1","start_date":"2026-12-01T00:00:00Z","finish_date":"2026-12-14"},)",
              0),
      0u);
  EXPECT_EQ(its[1]["start_date"], nullptr);
  EXPECT_EQ(its[1]["finish_date"], nullptr);
  EXPECT_EQ(its[2]["name"], "");
  EXPECT_EQ(its[2]["start_date"], "2027-01-01");
  EXPECT_EQ(its[2]["finish_date"], nullptr);
  fake_.respond("iterations$", 200, R"({"value":{}})");
  EXPECT_EQ(ok("azure_list_iterations", args()), json::array());
}

TEST_F(AzureWorkItems, BoardColumnsComeFromTheFirstBoardThatHasAny) {
  auto& w = fake_.work();
  w.boards = {
      {"A", json::array({{{"name", "Never"}}})},
      {"B", json::array()},
      {"Two Words/x", json::array({{{"name", "Doing"}}, {{"id", "no-name"}}, {{"name", "Done"}}})},
      {"D", json::array({{{"name", "Too late"}}})}};
  fake_.fault("boards/A/columns$", AzureFake::Fault::NotFound);
  EXPECT_EQ(ok("azure_get_board_columns", args()), json({"Doing", "Done"}));
  std::vector<std::string> targets;
  for (const auto& s : seen()) targets.push_back(s.target);
  // No team in the path: the project's default team answers.
  const std::string p = "/acme/My%20Project/_apis/work/boards";
  EXPECT_EQ(targets,
            (std::vector<std::string>{p + "?api-version=7.1", p + "/A/columns?api-version=7.1",
                                      p + "/B/columns?api-version=7.1",
                                      p + "/Two%20Words%2Fx/columns?api-version=7.1"}));

  // Every board failing is no error; no boards means no columns request.
  fake_.fault("/columns$", AzureFake::Fault::Malformed);
  EXPECT_EQ(ok("azure_get_board_columns", args()), json::array());
  w.boards.clear();
  fake_.forget();
  EXPECT_EQ(ok("azure_get_board_columns", args()), json::array());
  EXPECT_EQ(seen().size(), 1u);
  // The boards request itself is what the command rests on.
  fake_.fault("boards$", AzureFake::Fault::NotFound);
  EXPECT_EQ(fails("azure_get_board_columns", args()),
            R"(Azure DevOps API error: Status 404 Not Found: {"message":"TF401180: not found"})");
}

TEST_F(AzureWorkItems, TeamMembersAreMergedOncePerPersonAndSortedByName) {
  auto& w = fake_.work();
  auto member = [](json identity) { return json{{"identity", identity}}; };
  w.teams = json::array({{{"id", "team-1"}},
                         {{"name", "no id"}},
                         {{"id", "team 2"}},
                         {{"id", "gone"}},
                         {{"id", "team-3"}}});
  w.members = {
      {"team-1", json::array({member({{"id", "u-b"},
                                      {"displayName", "Bob"},
                                      {"uniqueName", "bob@first"},
                                      {"imageUrl", "https://img/b1"}}),
                              member({{"id", "u-a"}, {"displayName", "alice"}}),
                              member({{"id", ""}, {"displayName", "Empty id"}}),
                              member({{"displayName", "No id"}})})},
      {"team 2",
       json::array(
           {member({{"id", "u-b"}, {"displayName", "Bob again"}, {"uniqueName", "bob@second"}}),
            member({{"id", "u-c"}, {"displayName", "Bob"}}), member({{"id", "u-n"}}),
            member({{"id", "U-B"}, {"displayName", "Zed"}})})},
      {"team-3", json::array({member({{"id", "u-d"}, {"displayName", "Carol"}})})},
  };
  auto people = ok("azure_list_team_members", args());
  EXPECT_EQ(names(people, "id"),
            (std::vector<std::string>{"u-n", "u-b", "u-c", "u-d", "U-B", "u-a"}));
  EXPECT_EQ(people[0]["display_name"], "");
  EXPECT_EQ(people[0]["unique_name"], nullptr);

  std::vector<std::string> targets;
  for (const auto& s : seen()) targets.push_back(s.target);
  const std::string p = "/acme/_apis/projects/My%20Project/teams";
  const std::string q = "?$top=100&$skip=0&api-version=7.1";
  EXPECT_EQ(targets,
            (std::vector<std::string>{p + q, p + "/team-1/members" + q, p + "/team%202/members" + q,
                                      p + "/gone/members" + q, p + "/team-3/members" + q}));
  EXPECT_NE(
      h_.invoke("azure_list_team_members", args())
          .body.find(
              R"({"id":"u-b","display_name":"Bob","unique_name":"bob@first","image_url":"https://img/b1"})"),
      std::string::npos);
  // A project without teams asks for no members; a failing teams request is the error.
  w.teams = json::array();
  fake_.forget();
  EXPECT_EQ(ok("azure_list_team_members", args()), json::array());
  EXPECT_EQ(seen().size(), 1u);
  fake_.fault("teams$", AzureFake::Fault::Conflict);
  EXPECT_EQ(fails("azure_list_team_members", args()),
            R"(Azure DevOps API error: Status 409 Conflict: {"message":"TF401181: conflict"})");
}

TEST_F(AzureWorkItems, TeamsAndMembersAreReadPageByPageUpToTheBound) {
  auto& w = fake_.work();
  auto person = [](int i) {
    char name[16];
    std::snprintf(name, sizeof name, "P%04d", i);
    return json{{"identity", {{"id", std::string("u-") + name}, {"displayName", name}}}};
  };
  auto people = [&](int from, int count) {
    json out = json::array();
    for (int i = from; i < from + count; ++i) out.push_back(person(i));
    return out;
  };
  auto skips_of = [&](const std::string& route) {
    std::vector<std::string> out;
    for (const auto& s : seen())
      if (s.path.size() >= route.size() &&
          s.path.compare(s.path.size() - route.size(), route.size(), route) == 0)
        out.push_back(s.target.substr(s.target.find('?')));
    return out;
  };
  // 105 teams come in two pages; the last one's only member is found all the same.
  w.teams = json::array();
  for (int t = 0; t < 105; ++t) w.teams.push_back({{"id", "t" + std::to_string(t)}});
  w.members = {{"t0", people(0, 250)}, {"t104", people(900, 1)}};
  auto all = ok("azure_list_team_members", args());
  EXPECT_EQ(all.size(), 251u);
  EXPECT_EQ(all.back()["id"], "u-P0900");
  for (const auto& x : all) EXPECT_FALSE(x.contains("list_cut"));
  EXPECT_EQ(skips_of("/teams"), (std::vector<std::string>{"?$top=100&$skip=0&api-version=7.1",
                                                          "?$top=100&$skip=100&api-version=7.1"}));
  EXPECT_EQ(skips_of("/t0/members"),
            (std::vector<std::string>{"?$top=100&$skip=0&api-version=7.1",
                                      "?$top=100&$skip=100&api-version=7.1",
                                      "?$top=100&$skip=200&api-version=7.1"}));

  // At the bound one item more is asked for: only a list that goes on is reported as cut.
  struct Case {
    int members;
    std::size_t listed;
    bool cut;
  };
  for (const Case& c : std::vector<Case>{{1000, 1000, false}, {1001, 1000, true}}) {
    SCOPED_TRACE(c.members);
    w.teams = json::array({{{"id", "t0"}}});
    w.members = {{"t0", people(0, c.members)}};
    fake_.forget();
    auto got = ok("azure_list_team_members", args());
    ASSERT_EQ(got.size(), c.listed);
    EXPECT_EQ(got.back().value("list_cut", false), c.cut);
    EXPECT_FALSE(got.front().contains("list_cut"));
    auto skips = skips_of("/t0/members");
    ASSERT_EQ(skips.size(), 11u);
    EXPECT_EQ(skips[9], "?$top=100&$skip=900&api-version=7.1");
    EXPECT_EQ(skips[10], "?$top=1&$skip=1000&api-version=7.1");
  }
}

TEST_F(AzureWorkItems, IdentitySearchAsksThePickerThenTheIdentityHost) {
  auto& w = fake_.work();
  w.picker_identities =
      json::array({{{"localId", "me-1"},
                    {"entityId", "e-1"},
                    {"displayName", "Me Myself"},
                    {"signInAddress", "me@example.org"}},
                   {{"entityId", "e-2"}, {"displayName", "Mel Group"}, {"mail", "mel@example.org"}},
                   {{"localId", "me-3"}, {"displayName", "Mel Old"}, {"active", false}},
                   {{"displayName", "Mel Bare"}, {"active", "no"}}});
  json many = json::array();
  for (int i = 0; i < 27; ++i)
    many.push_back({{"id", "v-" + std::to_string(i)},
                    {"providerDisplayName", "Vic " + std::to_string(i)},
                    {"isActive", i != 1},
                    {"properties", {{"Account", {{"$value", "vic" + std::to_string(i) + "@x"}}}}}});
  many.push_back({{"id", "v-dn"}, {"displayName", "Vic by display name"}});
  identity_host_.work().identities = many;

  auto found = h_.invoke("azure_search_identities", args({{"query", "me"}})).body;
  EXPECT_EQ(
      found,
      R"([{"id":"me-1","display_name":"Me Myself","unique_name":"me@example.org","image_url":null},)"
      R"({"id":"e-2","display_name":"Mel Group","unique_name":"mel@example.org","image_url":null},)"
      R"({"id":"","display_name":"Mel Bare","unique_name":null,"image_url":null}])");
  ASSERT_EQ(seen().size(), 1u);
  EXPECT_EQ(seen()[0].target, "/acme/_apis/IdentityPicker/Identities?api-version=5.1-preview.1");
  EXPECT_EQ(seen()[0].body,
            R"({"identityTypes":["user","group"],"operationScopes":["ims","source"],)"
            R"("options":{"MaxResults":20,"MinResults":5},)"
            R"("properties":["DisplayName","SignInAddress","SubjectDescriptor"],"query":"me"})");
  EXPECT_TRUE(identity_host_.seen().empty());
  EXPECT_TRUE(profile_host_.seen().empty());

  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string query;
    std::size_t results;
  };
  const std::vector<Case> cases = {
      {"the picker answers 404", [&] { fake_.fault("IdentityPicker", AzureFake::Fault::NotFound); },
       "vic", 20},
      {"the picker answers no JSON",
       [&] { fake_.fault("IdentityPicker", AzureFake::Fault::Malformed); }, "vic", 20},
      {"every picked identity is inactive", [] {}, "mel old", 0},
      {"only the first result counts",
       [&] {
         fake_.respond("IdentityPicker", 200,
                       R"({"results":[{"identities":[]},{"identities":[{"localId":"x"}]}]})");
       },
       "vic", 20},
      {"a space is encoded for the identity host", [] {}, "vic by", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_.clear_faults();
    fake_.forget();
    identity_host_.forget();
    c.arrange();
    auto got = ok("azure_search_identities", args({{"query", c.query}}));
    EXPECT_EQ(got.size(), c.results);
    ASSERT_EQ(identity_host_.seen().size(), 1u);
    std::string encoded = c.query;
    for (std::size_t at; (at = encoded.find(' ')) != std::string::npos;)
      encoded.replace(at, 1, "%20");
    EXPECT_EQ(identity_host_.seen()[0].target,
              "/acme/_apis/identities?searchFilter=General&filterValue=" + encoded +
                  "&queryMembership=None&api-version=7.1");
    for (const auto& x : got) EXPECT_EQ(x["image_url"], nullptr);
  }
  fake_.clear_faults();
  auto vic = ok("azure_search_identities", args({{"query", "vic"}}));
  ASSERT_EQ(vic.size(), 20u);
  // The inactive one does not count towards the twenty.
  EXPECT_EQ(vic[1]["id"], "v-2");
  EXPECT_EQ(vic[0]["unique_name"], "vic0@x");
  // The fallback's failure is the error.
  identity_host_.fault("identities$", AzureFake::Fault::NotFound);
  EXPECT_EQ(fails("azure_search_identities", args({{"query", "vic"}}))
                .rfind("Azure DevOps API error: Status 404 Not Found", 0),
            0u);
}

}  // namespace
}  // namespace sarovel::test
