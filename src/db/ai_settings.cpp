#include "db/ai_settings.h"

#include "db/statement.h"

namespace sarovel::db {

using detail::Stmt;

Result<models::AiSettings> get_ai_settings(Database& db) {
  return db.with_connection([&](sqlite3* conn) -> Result<models::AiSettings> {
    SAROVEL_DB_GET(
        s, Stmt::prepare(
               conn,
               "SELECT provider, endpoint_url, model, api_key_stored, max_diff_length, language "
               "FROM ai_settings WHERE id = 1"));
    SAROVEL_DB_GET(row, s.step());
    if (!row) return err(std::string(kNoRowsText));
    models::AiSettings out;
    SAROVEL_DB_GET(provider, s.text(0));
    SAROVEL_DB_GET(endpoint, s.text(1));
    SAROVEL_DB_GET(model, s.text(2));
    SAROVEL_DB_GET(stored, s.i64(3));
    SAROVEL_DB_GET(max_len, s.i32(4));
    SAROVEL_DB_GET(language, s.text(5));
    out.provider = std::move(provider);
    out.endpoint_url = std::move(endpoint);
    out.model = std::move(model);
    out.api_key_stored = stored == 1;
    out.max_diff_length = max_len;
    out.language = std::move(language);
    return out;
  });
}

Status update_ai_settings(Database& db, const models::AiSettings& settings) {
  return db.with_connection([&](sqlite3* conn) -> Status {
    SAROVEL_DB_GET(
        s, Stmt::prepare(conn,
                         "UPDATE ai_settings SET provider = ?, endpoint_url = ?, model = ?, "
                         "api_key_stored = ?, max_diff_length = ?, language = ? WHERE id = 1"));
    SAROVEL_TRY(s.bind(settings.provider, settings.endpoint_url, settings.model,
                       settings.api_key_stored, settings.max_diff_length, settings.language));
    SAROVEL_DB_GET(changed, s.run());
    if (changed == 0) return err(std::string(kNoRowsText));
    return {};
  });
}

}  // namespace sarovel::db
