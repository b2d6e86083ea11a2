#pragma once
// The program's store as the commands find it at start-up: a real sarovel.db in the test's
// application-data folder, managed as "db" in the harness's state.
#include <memory>
#include <stdexcept>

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

}  // namespace sarovel::test
