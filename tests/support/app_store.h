#pragma once
// The program's store as the commands find it at start-up: a real sarovel.db in the test's
// application-data folder, managed as "db" in the harness's state.
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "db/database.h"
#include "support/harness.h"
#include "support/temp_env.h"

namespace sarovel::test {

// Opens the store and hands it to the harness's commands; throws when it does not open.
inline std::shared_ptr<db::Database> open_app_store(const TempEnv& env, Harness& h) {
  auto opened = db::Database::open(env.data_home() / "com.sarovel.dev");
  if (!opened.ok()) throw std::runtime_error("the store did not open: " + opened.error());
  auto db = std::move(opened).value();
  h.state().manage<db::Database>("db", db);
  return db;
}

// The profile `p` and a repository row `row_id` of the folder `repo` under it, stored as the
// profile dialog and the opening of a repository store them; the row's id. Throws when the
// store refuses either.
inline std::string add_repo_with_profile(db::Database& db, const models::Profile& p,
                                         const std::string& row_id,
                                         const std::filesystem::path& repo) {
  auto s = db.insert_profile(p);
  if (!s) throw std::runtime_error(s.error());
  models::Repository row;
  row.id = row_id;
  row.name = "r";
  row.path = repo.string();
  row.profile_id = p.id;
  auto up = db.upsert_repository(row);
  if (!up) throw std::runtime_error(up.error());
  return up->id;
}

}  // namespace sarovel::test
