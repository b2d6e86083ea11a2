#pragma once
// The one row of AI settings (id 1), made with the schema. Each call takes the store's lock for
// its one statement.
#include "db/database.h"
#include "ipc/result.h"
#include "models/ai.h"

namespace sarovel::db {

// The row as stored; the provider text is not interpreted here. `api_key_stored` is true only
// for the stored value 1.
Result<models::AiSettings> get_ai_settings(Database& db);

// Writes all six columns of the row.
Status update_ai_settings(Database& db, const models::AiSettings& settings);

}  // namespace sarovel::db
