// Repository list and tab commands.
#include "app/command_families.h"
#include "db/database.h"
#include "models/store.h"
#include "services/history/graph_cache.h"

namespace {

using sarovel::db::Database;
using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
namespace ipc = sarovel::ipc;
namespace json = sarovel::json;

// Exposes the repository list and its tabs as commands, mostly as thin wrappers in which one
// Database call feeds an `answer` overload. Two commands do more: removing a repository also
// clears its cached data, and storing the tab order first checks the page's list element by
// element. Bad arguments there are reported by throwing ipc::ArgError, whereas database errors
// come back as failed outcomes.
template <class T>
Outcome answer(const sarovel::Result<T>& r, const char* lead) {
  if (!r) return ipc::fail(lead + r.error());
  return ipc::ok(r.value());
}

// Overload for database calls that report success without a value; the page then gets an empty
// success. The return type of the call decides which `answer` is used.
Outcome answer(const sarovel::Status& s, const char* lead) {
  if (!s) return ipc::fail(lead + s.error());
  return ipc::ok();
}

// Never returns, which read_tab_orders relies on: after a failed check it goes on to index or
// unwrap the value without a further test.
[[noreturn]] void bad_orders(Call& c, const std::string& message) {
  throw ipc::ArgError("invalid args `repoOrders` for command `" + std::string(c.command()) + "`: " + message);
}

// `repoOrders`: [[id, position], ...]; every element is checked before anything is stored.
// The messages follow the reader's for a two-element tuple.
std::vector<std::pair<std::string, int32_t>> read_tab_orders(Call& c) {
  // Taken as raw JSON so that each element can be checked with its own message.
  auto raw = c.arg<json::Value>("repoOrders");
  auto bad = [&](const std::string& message) { bad_orders(c, message); };
  if (!raw.is_array()) bad(json::invalid_type(raw, "a sequence"));
  std::vector<std::pair<std::string, int32_t>> out;
  out.reserve(raw.size());
  for (const auto& e : raw) {
    if (!e.is_array()) bad(json::invalid_type(e, "a tuple of size 2"));
    // The size is settled before e[0] and e[1] are read. ["a"] gives "invalid length 1, expected a
    // tuple of size 2", and ["a", 1, 2] gives "invalid length 3, expected fewer elements in
    // array".
    if (e.size() < 2) bad("invalid length " + std::to_string(e.size()) + ", expected a tuple of size 2");
    if (e.size() > 2) bad("invalid length " + std::to_string(e.size()) + ", expected fewer elements in array");
    auto id = json::from_value<std::string>(e[0]);
    if (!id) bad(id.error());
    // Positions must convert to a 32-bit integer. One bad position rejects the whole list, even if
    // the elements before it were fine.
    auto pos = json::from_value<int32_t>(e[1]);
    if (!pos) bad(pos.error());
    // For [["a", 0], ["b", 1]] the result is the pairs (a, 0) and (b, 1) in input order. Repeated
    // ids or positions are not filtered out, and an empty array gives an empty list.
    out.emplace_back(std::move(id).value(), *pos);
  }
  return out;
}

void register_repositories(ipc::Registry& r) {
  r.sync("get_all_repositories", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    return answer(db.get_all_repositories(), "Error getting repositories: ");
  });

  r.sync("get_repositories", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    // Returns only the open repositories; get_all_repositories is the command that includes closed
    // ones.
    return answer(db.get_open_repositories(), "Error getting repositories: ");
  });

  r.sync("get_repositories_by_profile", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto profile_id = c.arg<std::string>("profileId");
    return answer(db.get_open_repositories_by_profile(profile_id), "Error getting repositories: ");
  });

  r.sync("get_repository", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto id = c.arg<std::string>("id");
    return answer(db.get_repository(id), "Error getting repository: ");
  });

  r.sync("close_repository", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto id = c.arg<std::string>("id");
    return answer(db.close_repository(id), "Error closing repository: ");
  });

  r.sync("reopen_repository", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto id = c.arg<std::string>("id");
    return answer(db.reopen_repository(id), "Error reopening repository: ");
  });

  r.sync("update_repo_last_opened", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto id = c.arg<std::string>("id");
    return answer(db.touch_repository(id), "Error updating repository: ");
  });

  r.sync("remove_repository", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto id = c.arg<std::string>("id");
    // The row goes first: if that fails, the repository still exists and its cached data is kept.
    auto deleted = db.delete_repository(id);
    if (!deleted) return ipc::fail("Error deleting repository: " + deleted.error());
    // Nothing asks for a removed id again: what the cache holds for it would only take room.
    c.state<sarovel::services::RepoCache>("cache").forget_repository(id);
    return ipc::ok();
  });

  r.sync("set_repo_profile", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    // May be left out by the page; the empty optional is passed on to the database call.
    auto profile_id = c.opt<std::string>("profileId");
    return answer(db.set_repository_profile(repo_id, profile_id), "Error assigning profile: ");
  });

  r.sync("update_tab_order", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    // A malformed list throws here, before set_tab_order is called, so the stored order stays as
    // it was.
    auto orders = read_tab_orders(c);
    return answer(db.set_tab_order(orders), "Error updating tab order: ");
  });

  r.sync("set_issue_tracker", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    auto tracker = c.opt<std::string>("tracker");
    // The lead is empty, so the page sees the error text of set_issue_tracker without any prefix.
    return answer(db.set_issue_tracker(repo_id, tracker), "");
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_repositories)
