// Collection commands.
#include "app/command_families.h"
#include "db/database.h"
#include "models/store.h"

namespace {

using sarovel::db::Database;
using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
namespace ipc = sarovel::ipc;

// Exposes the database's collection operations as commands: list, create, rename, delete, reorder,
// assign a repository and fetch a default. Each handler takes the shared Database from the call,
// reads its arguments and passes the result of one database call to `answer`. That helper turns a
// value into a success and an error into a failure with a lead text naming the operation.
template <class T>
Outcome answer(const sarovel::Result<T>& r, const char* lead) {
  // The lead ends in ": " at the call sites, so the error text is appended directly and gives, for
  // example, "Error creating collection: " followed by the database's message.
  if (!r) return ipc::fail(lead + r.error());
  return ipc::ok(r.value());
}

void register_collections(ipc::Registry& r) {
  r.sync("get_collections", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto profile_id = c.arg<std::string>("profileId");
    return answer(db.get_collections(profile_id), "Error getting collections: ");
  });

  r.sync("create_collection", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto profile_id = c.arg<std::string>("profileId");
    auto name = c.arg<std::string>("name");
    return answer(db.create_collection(profile_id, name), "Error creating collection: ");
  });

  r.sync("update_collection", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto id = c.arg<std::string>("id");
    auto name = c.arg<std::string>("name");
    // The name is the only thing this command changes, despite its broader title.
    return answer(db.rename_collection(id, name), "Error updating collection: ");
  });

  r.sync("delete_collection", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto id = c.arg<std::string>("id");
    return answer(db.delete_collection(id), "Error deleting collection: ");
  });

  r.sync("reorder_collections", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    // The ids travel as one list in the order the page sent them, and that order is what the
    // database call has to go by; no positions are sent.
    auto ids = c.arg<std::vector<std::string>>("collectionIds");
    return answer(db.set_collection_sort_order(ids), "Error reordering collections: ");
  });

  r.sync("set_repository_collection", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto repo_id = c.arg<std::string>("repoId");
    // Read with `opt`, so the page may leave the collection out. The empty optional is handed on
    // as it is, not replaced by an empty string.
    auto collection_id = c.opt<std::string>("collectionId");
    return answer(db.set_repository_collection(repo_id, collection_id), "Error assigning collection: ");
  });

  r.sync("get_repositories_by_collection", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto collection_id = c.arg<std::string>("collectionId");
    return answer(db.get_repositories_by_collection(collection_id), "Error getting repositories: ");
  });

  r.sync("get_or_create_default_collection", [](Call& c) -> Outcome {
    auto& db = c.state<Database>("db");
    auto profile_id = c.arg<std::string>("profileId");
    return answer(db.get_or_create_default_collection(profile_id), "Error getting default collection: ");
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_collections)
