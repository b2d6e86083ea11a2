#pragma once
// The work-item half of the loopback Azure DevOps: work items with `fields` and `relations`
// (hierarchy both ways, artifact links to pull requests), types with their allowed states,
// iterations, boards and columns, teams and members (paged by $top and $skip, 100 without
// them), the identity picker and the identities of the identity host. It evaluates the WIQL it
// is sent (comparisons and CONTAINS joined by AND, the macros @Me and @project, the latter the
// project of the query's address, ORDER BY, the hierarchy link query) over the items of every
// project, as the service does, and answers any other query with 400; it applies JSON Patch
// (Content-Type exactly application/json-patch+json; an unknown field or a state the type does
// not allow is a 400) and refuses batch reads of more than 200 ids; an id it does not hold fails
// the batch with TF401232, or is answered as null when errorPolicy is Omit.
#include <httplib.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace sarovel::test {

// One parsed WIQL query, as the fake understood it.
struct WiqlQuery {
  enum class Kind { Literal, Number, Macro };
  struct Clause {
    std::string field;  // "System.State", or "Source.System.Id" in a link query
    std::string op;     // "=", "<>", ">=", "<=", ">", "<", "CONTAINS"
    Kind kind = Kind::Literal;
    std::string value;  // the literal's text with its quotes undone, the digits, or "@Me"
    bool operator==(const Clause&) const = default;
  };
  bool links = false;  // FROM WorkItemLinks
  std::vector<Clause> clauses;
  std::string order_by;  // a field, or empty
  bool descending = false;
};

// The query, or the reason it is refused.
std::optional<WiqlQuery> parse_wiql(const std::string& text, std::string* why = nullptr);

// The slice of `items` that a list's $top and $skip ask for; without $top the service's first
// page of 100.
nlohmann::json skip_top(const nlohmann::json& items, const httplib::Request& q);

class AzureWorkItemFake {
 public:
  using json = nlohmann::json;
  AzureWorkItemFake();

  // Answers a request of the work-item routes; false when the path is none of them.
  bool handle(const std::string& method, const httplib::Request& q, httplib::Response& r);

  // A work item with the given fields (WorkItemType, State, TeamProject "My Project", AreaPath
  // and dates filled in when missing). `parent` makes the hierarchy links both ways.
  json& add_item(uint64_t id, json fields, std::optional<uint64_t> parent = std::nullopt);
  json& item(uint64_t id) { return items_.at(id); }
  bool has_item(uint64_t id) const { return items_.count(id) > 0; }
  void remove_item(uint64_t id) { items_.erase(id); }
  void remove_all_items() { items_.clear(); }
  // An artifact link of a work item, as the service keeps it.
  void link(uint64_t id, const std::string& url, const std::string& rel = "ArtifactLink");

  // The display name that @Me stands for.
  std::string me = "Me Myself";
  // Types as the type list answers them; `allowed` per type name is the System.State field's
  // allowed values (also what a patch may set).
  json types;
  std::map<std::string, std::vector<std::string>> allowed;
  json iterations;
  std::vector<std::pair<std::string, json>> boards;  // name, columns
  json teams;                                        // [{id, name}]
  std::map<std::string, json> members;               // team id → member list
  json picker_identities;                            // the picker's identities
  json identities;                                   // the identity host's identities

 private:
  json with_relations(const json& item, bool relations) const;
  void seed();
  std::map<uint64_t, json> items_;
};

}  // namespace sarovel::test
