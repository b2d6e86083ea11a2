#pragma once
// A repository row in a real store, with the shared state the history commands declare, for
// tests that send those commands as the page does.
#include <memory>
#include <stdexcept>
#include <string>

#include "db/database.h"
#include "services/history/graph_cache.h"
#include "services/repository/undo_service.h"
#include "support/git_repo.h"
#include "support/harness.h"
#include "support/temp_env.h"

namespace sarovel::test {

struct HistoryCommandFixture {
  TempEnv env;
  Harness h;
  std::shared_ptr<db::Database> db;
  GitRepo repo;
  std::string id;

  // The row belongs to the profile "p1" and is open, so the profile's searches read it.
  explicit HistoryCommandFixture(const std::string& name = "repo") {
    auto d = db::Database::open(env.data_home() / "com.sarovel.dev");
    if (!d) throw std::runtime_error(d.error());
    db = *d;
    h.state().manage<db::Database>("db", db);
    h.state().manage<services::RepoCache>("cache", std::make_shared<services::RepoCache>());
    h.state().manage<services::UndoService>("undoService",
                                            std::make_shared<services::UndoService>());
    models::Profile p;
    p.id = "p1";
    p.name = "Work";
    if (auto s = db->insert_profile(p); !s) throw std::runtime_error(s.error());
    models::Repository row;
    row.id = "r1";
    row.name = name;
    row.path = repo.path().string();
    row.profile_id = "p1";
    row.is_open = true;
    auto up = db->upsert_repository(row);
    if (!up) throw std::runtime_error(up.error());
    id = up->id;
    repo.use_fixed_dates();
  }
  // The JSON arguments with this row's repoId and `extra` (",\"key\":value" pieces).
  std::string args(const std::string& extra = "") const {
    return R"({"repoId":")" + id + "\"" + extra + "}";
  }
};

}  // namespace sarovel::test
