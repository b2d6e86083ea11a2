#pragma once
// Azure DevOps work items, boards, iterations, teams and people, over the request layer of
// azure.h: WIQL queries built by one helper, batch reads of at most 200 ids, JSON-patch
// writes, and the readers of work items, types, iterations and identities. Every error text
// starts with "Azure DevOps API error: " and never carries the PAT.
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/result.h"
#include "models/azure.h"

namespace sarovel::services::hosting::azure {

// The one way a value enters a WIQL query: a text literal in single quotes with every quote
// doubled, a number written from a parsed integer, or the macros @Me and @project (the project
// of the query's address). Nothing else can be made.
class WiqlValue {
 public:
  static WiqlValue text(std::string_view s);
  static WiqlValue number(uint64_t n);
  static WiqlValue me();
  static WiqlValue project();
  const std::string& wiql() const { return wiql_; }

 private:
  explicit WiqlValue(std::string w) : wiql_(std::move(w)) {}
  std::string wiql_;
};

// "{field} {op} {value}"; `field` and `op` are the program's own constants.
std::string wiql_clause(std::string_view field, std::string_view op, const WiqlValue& value);
// "SELECT [System.Id] FROM WorkItems[ WHERE c1 AND c2 ...] ORDER BY [System.ChangedDate] DESC".
std::string wiql_select_ids(const std::vector<std::string>& clauses);

// The clauses of the listing's query for a filter (none given: the user's open items), the
// first naming the project: a query sent to a project's address still searches the whole
// organisation unless it says otherwise.
std::vector<std::string> work_item_filter_clauses(
    const std::optional<models::AzureWorkItemFilter>& filter);

// Digits with at most one leading "+", fitting 64 bits; else none.
std::optional<uint64_t> parse_decimal_id(std::string_view s);

// At most this many ids go into one batch read: the service refuses more.
inline constexpr std::size_t kBatchSize = 200;

// ---- Readers: they never fail. -------------------------------------------------------------
models::AzureWorkItem read_work_item(const nlohmann::json& v, const std::string& organization,
                                     const std::string& project);
bool is_listed_work_item_type(const nlohmann::json& v);
models::AzureWorkItemType read_work_item_type(const nlohmann::json& v);
models::AzureIteration read_iteration(const nlohmann::json& v);

// ---- Operations ----------------------------------------------------------------------------
struct Project {
  std::string organization;
  std::string project;
};

Result<std::vector<models::AzureWorkItem>> list_work_items(
    const std::string& pat, const Project& p,
    const std::optional<models::AzureWorkItemFilter>& filter);
Result<std::vector<models::AzureWorkItem>> search_work_items(const std::string& pat,
                                                             const Project& p,
                                                             const std::string& query);
Result<models::AzureWorkItem> get_work_item(const std::string& pat, const Project& p, uint64_t id);

struct NewWorkItem {
  std::string type;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> assigned_to;
  std::optional<std::string> iteration_path;
  std::optional<uint32_t> priority;
  std::optional<uint64_t> parent_id;
};
Result<models::AzureWorkItem> create_work_item(const std::string& pat, const Project& p,
                                               const NewWorkItem& in);
Result<models::AzureWorkItem> update_work_item(const std::string& pat, const Project& p,
                                               uint64_t id,
                                               const std::map<std::string, nlohmann::json>& fields);
Status update_work_item_state(const std::string& pat, const Project& p, uint64_t id,
                              const std::string& state);

Result<std::vector<models::AzureWorkItem>> child_work_items(const std::string& pat,
                                                            const Project& p, uint64_t parent_id);
Result<std::vector<models::AzurePullRequest>> linked_pull_requests(const std::string& pat,
                                                                   const Project& p, uint64_t id);

Result<std::vector<models::AzureWorkItemType>> list_work_item_types(const std::string& pat,
                                                                    const Project& p);
Result<std::vector<models::AzureIteration>> list_iterations(const std::string& pat,
                                                            const Project& p);
Result<std::vector<std::string>> board_columns(const std::string& pat, const Project& p);
Result<std::vector<models::AzureIdentity>> team_members(const std::string& pat, const Project& p);
Result<std::vector<models::AzureIdentity>> search_identities(const std::string& pat,
                                                             const std::string& organization,
                                                             const std::string& query);

}  // namespace sarovel::services::hosting::azure
