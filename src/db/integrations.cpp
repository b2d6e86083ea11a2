/*
 * Keeps the integration rows, the link table that shares them between profiles, and the lookup
 * from a repository's remote to an integration. Each function runs its SQL in a lambda given to
 * Database::with_connection, so the file's helpers take a raw connection and count on the lock
 * being held already. Reads go through one column list and one row reader, and shared-with lists
 * are filled in by a second query. Inserting, deleting and unsharing take several statements and
 * go through in_transaction. The single-statement updates run without it.
 */
#include "db/integrations.h"

#include "db/ids.h"
#include "db/statement.h"

namespace sarovel::db {
namespace {

using detail::change;
using detail::exec;
using detail::Stmt;

// read_row picks columns by position, so this order and its indexes 0 to 9 must change together.
// The "i." prefix means that each query using the list has to alias integrations as i.
constexpr const char* kColumns =
    "i.id, i.integration_type, i.owner_profile_id, i.username, i.organization, i.auth_method, "
    "i.ssh_key_path, "
    "i.gpg_sign_commits, i.gpg_key_id, i.base_url";

// Leaves shared_with empty; callers that need it run fill_shares afterwards. The fields are moved
// into the record only once all ten columns have been read, so a column that fails gives an error
// and not a half-filled record.
Result<models::Integration> read_row(const Stmt& s) {
  models::Integration it;
  SAROVEL_DB_GET(id, s.text(0));
  SAROVEL_DB_GET(type, s.text(1));
  SAROVEL_DB_GET(owner, s.text(2));
  SAROVEL_DB_GET(username, s.opt_text(3));
  SAROVEL_DB_GET(organization, s.opt_text(4));
  SAROVEL_DB_GET(method, s.opt_text(5));
  SAROVEL_DB_GET(key_path, s.opt_text(6));
  SAROVEL_DB_GET(sign, s.i64(7));
  SAROVEL_DB_GET(gpg_key, s.opt_text(8));
  SAROVEL_DB_GET(base_url, s.opt_text(9));
  it.id = std::move(id);
  it.integration_type = std::move(type);
  it.owner_profile_id = std::move(owner);
  it.username = std::move(username);
  it.organization = std::move(organization);
  // A NULL auth_method reaches the converter as empty text, so the converter alone decides which
  // method a row without one gets.
  it.auth_method = models::auth_method_from_text(method.value_or(""));
  it.ssh_key_path = std::move(key_path);
  it.gpg_sign_commits = sign != 0;
  it.gpg_key_id = std::move(gpg_key);
  it.base_url = std::move(base_url);
  return it;
}

// The linked profiles other than the owner.
Result<std::vector<std::string>> shared_with(sqlite3* conn, const models::Integration& it) {
  // The owner has a link row too, written by insert_integration, so it is filtered out here. With
  // owner A and links A, B and C the result is B, C. Ordering by rowid keeps the list stable
  // between reads.
  SAROVEL_DB_GET(
      s, Stmt::prepare(conn,
                       "SELECT profile_id FROM profile_integrations WHERE integration_id = ? AND "
                       "profile_id != ? ORDER BY rowid"));
  SAROVEL_TRY(s.bind(it.id, it.owner_profile_id));
  std::vector<std::string> out;
  for (;;) {
    SAROVEL_DB_GET(row, s.step());
    if (!row) break;
    SAROVEL_DB_GET(id, s.text(0));
    out.push_back(std::move(id));
  }
  return out;
}

// Runs a statement of its own on the same connection, so call it only inside with_connection. The
// record's old list stays as it was if the query fails.
Status fill_shares(sqlite3* conn, models::Integration& it) {
  SAROVEL_DB_GET(list, shared_with(conn, it));
  it.shared_with = std::move(list);
  return {};
}

// Gives the text written to the auth_method column, so changing a word here also affects rows
// already stored. The switch has no default, which lets the compiler warn when a new enumerator is
// not handled; such a value would be written as https_token.
const char* method_text(models::AuthMethod m) {
  switch (m) {
    case models::AuthMethod::SshAgent:
      return "ssh_agent";
    case models::AuthMethod::SshKey:
      return "ssh_key";
    case models::AuthMethod::HttpsToken:
      break;
  }
  return "https_token";
}

// Runs `body` inside one transaction: committed when it succeeds, rolled back when it fails.
template <class F>
auto in_transaction(sqlite3* conn, F&& body) -> decltype(body()) {
  // IMMEDIATE takes SQLite's write lock at the start, so waiting for another writer happens here
  // and not halfway through the body. A transaction that began with a read could otherwise be
  // refused when it came to its first write. SQLite does not nest BEGIN, so a body must not call
  // in_transaction again.
  SAROVEL_TRY(exec(conn, "BEGIN IMMEDIATE"));
  auto r = body();
  if (!r.ok()) {
    (void)exec(conn, "ROLLBACK");
    return r;
  }
  // A COMMIT that fails, for instance because the database is busy, can leave the transaction
  // open. The connection is shared, so without the rollback the next BEGIN would fail. The caller
  // gets the error of the COMMIT, not that of the rollback.
  if (auto s = exec(conn, "COMMIT"); !s.ok()) {
    (void)exec(conn, "ROLLBACK");
    return s.take_error();
  }
  return r;
}

}  // namespace

Result<std::optional<std::string>> get_remote_integration_id(Database& db, std::string_view repo_id,
                                                             std::string_view remote_name) {
  return db.with_connection([&](sqlite3* conn) -> Result<std::optional<std::string>> {
    SAROVEL_DB_GET(
        s, Stmt::prepare(conn,
                         "SELECT integration_id FROM remote_integrations WHERE repo_id = ? AND "
                         "remote_name = ?"));
    SAROVEL_TRY(s.bind(repo_id, remote_name));
    SAROVEL_DB_GET(row, s.step());
    // No mapping is a successful result holding an empty optional, which callers must tell apart
    // from a failed query.
    if (!row) return std::optional<std::string>{};
    SAROVEL_DB_GET(id, s.text(0));
    return std::optional<std::string>(std::move(id));
  });
}

Result<std::optional<models::Integration>> get_integration(Database& db, std::string_view id) {
  return db.with_connection([&](sqlite3* conn) -> Result<std::optional<models::Integration>> {
    SAROVEL_DB_GET(s, Stmt::prepare(conn, std::string("SELECT ") + kColumns +
                                              " FROM integrations i WHERE i.id = ?"));
    SAROVEL_TRY(s.bind(id));
    SAROVEL_DB_GET(row, s.step());
    if (!row) return std::optional<models::Integration>{};
    SAROVEL_DB_GET(it, read_row(s));
    SAROVEL_TRY(fill_shares(conn, it));
    return std::optional<models::Integration>(std::move(it));
  });
}

Result<std::vector<models::Integration>> find_integration_by_type_no_shares(
    Database& db, std::string_view profile_id, std::string_view integration_type) {
  // The IN subquery is used instead of a join so that a profile that both owns an integration and
  // has a link to it gets the row once. The id in the ordering settles ties between rows created
  // in the same second.
  return db.with_connection([&](sqlite3* conn) -> Result<std::vector<models::Integration>> {
    // Owned rows count even where the owner's link row is missing.
    SAROVEL_DB_GET(
        s, Stmt::prepare(conn, std::string("SELECT ") + kColumns +
                                   " FROM integrations i WHERE i.integration_type = ? AND "
                                   "(i.owner_profile_id = ? OR i.id IN (SELECT integration_id FROM "
                                   "profile_integrations WHERE profile_id = ?)) "
                                   "ORDER BY i.created_at, i.id"));
    SAROVEL_TRY(s.bind(integration_type, profile_id, profile_id));
    std::vector<models::Integration> out;
    for (;;) {
      SAROVEL_DB_GET(row, s.step());
      if (!row) break;
      SAROVEL_DB_GET(it, read_row(s));
      out.push_back(std::move(it));
    }
    return out;
  });
}

// The lock is a plain std::mutex and the search takes it itself, so the search has to finish
// before with_connection is entered again for the list. Nesting the two would deadlock. Only the
// oldest match has its list read.
Result<std::optional<models::Integration>> get_profile_integration(
    Database& db, std::string_view profile_id, std::string_view integration_type) {
  auto all = find_integration_by_type_no_shares(db, profile_id, integration_type);
  if (!all) return all.take_error();
  if (all->empty()) return std::optional<models::Integration>{};
  models::Integration first = std::move(all->front());
  auto filled = db.with_connection([&](sqlite3* conn) { return fill_shares(conn, first); });
  if (!filled) return filled.take_error();
  return std::optional<models::Integration>(std::move(first));
}

Result<std::vector<models::Integration>> get_profile_integrations(Database& db,
                                                                  std::string_view profile_id) {
  return db.with_connection([&](sqlite3* conn) -> Result<std::vector<models::Integration>> {
    SAROVEL_DB_GET(
        s, Stmt::prepare(conn, std::string("SELECT ") + kColumns +
                                   " FROM integrations i WHERE i.owner_profile_id = ? OR i.id IN "
                                   "(SELECT integration_id FROM profile_integrations WHERE "
                                   "profile_id = ?) ORDER BY i.created_at, i.id"));
    SAROVEL_TRY(s.bind(profile_id, profile_id));
    std::vector<models::Integration> out;
    for (;;) {
      SAROVEL_DB_GET(row, s.step());
      if (!row) break;
      SAROVEL_DB_GET(it, read_row(s));
      out.push_back(std::move(it));
    }
    // The lists are read after the main query has been stepped to its end, one query per
    // integration: three integrations take four statements. The first list that fails makes the
    // whole call fail.
    for (auto& it : out) SAROVEL_TRY(fill_shares(conn, it));
    return out;
  });
}

Status insert_integration(Database& db, const models::Integration& it) {
  return db.with_connection([&](sqlite3* conn) -> Status {
    // The integration and its owner's link are written together or not at all. The integration
    // goes first because the link row refers to its id.
    return in_transaction(conn, [&]() -> Status {
      SAROVEL_TRY(
          change(conn,
                 "INSERT INTO integrations (id, integration_type, owner_profile_id, username, "
                 "organization, auth_method, ssh_key_path, gpg_sign_commits, gpg_key_id, base_url, "
                 "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                 it.id, it.integration_type, it.owner_profile_id, it.username, it.organization,
                 method_text(it.auth_method), it.ssh_key_path, it.gpg_sign_commits, it.gpg_key_id,
                 it.base_url, now_seconds()));
      SAROVEL_TRY(change(
          conn, "INSERT INTO profile_integrations (profile_id, integration_id) VALUES (?, ?)",
          it.owner_profile_id, it.id));
      return {};
    });
  });
}

Status update_integration(Database& db, const models::Integration& it) {
  return db.with_connection([&](sqlite3* conn) -> Status {
    SAROVEL_TRY(change(conn,
                       "UPDATE integrations SET username = ?, organization = ?, auth_method = ?, "
                       "ssh_key_path = ?, "
                       "gpg_sign_commits = ?, gpg_key_id = ?, base_url = ? WHERE id = ?",
                       it.username, it.organization, method_text(it.auth_method), it.ssh_key_path,
                       it.gpg_sign_commits, it.gpg_key_id, it.base_url, it.id));
    return {};
  });
}

Result<bool> delete_integration(Database& db, std::string_view id) {
  return db.with_connection([&](sqlite3* conn) -> Result<bool> {
    return in_transaction(conn, [&]() -> Result<bool> {
      SAROVEL_TRY(change(conn, "DELETE FROM profile_integrations WHERE integration_id = ?", id));
      // The result comes from this count and not from the links removed above: an integration with
      // three links gives n = 1 and true, an unknown id gives 0 and false.
      SAROVEL_DB_GET(n, change(conn, "DELETE FROM integrations WHERE id = ?", id));
      return n > 0;
    });
  });
}

Status share_integration(Database& db, std::string_view integration_id,
                         std::string_view profile_id) {
  return db.with_connection([&](sqlite3* conn) -> Status {
    // OR IGNORE skips a row that would break a uniqueness rule, but in SQLite it does not cover
    // foreign keys, so a violation of one is still returned as an error.
    SAROVEL_TRY(change(
        conn,
        "INSERT OR IGNORE INTO profile_integrations (profile_id, integration_id) VALUES (?, ?)",
        profile_id, integration_id));
    return {};
  });
}

Result<bool> unshare_integration(Database& db, std::string_view integration_id,
                                 std::string_view profile_id) {
  return db.with_connection([&](sqlite3* conn) -> Result<bool> {
    // The owner check and the delete share one transaction, so no other connection can change the
    // owner between them.
    return in_transaction(conn, [&]() -> Result<bool> {
      SAROVEL_DB_GET(s,
                     Stmt::prepare(conn, "SELECT owner_profile_id FROM integrations WHERE id = ?"));
      SAROVEL_TRY(s.bind(integration_id));
      SAROVEL_DB_GET(row, s.step());
      // With no such integration there is no owner to protect, and the delete below simply reports
      // whether a link was there.
      if (row) {
        SAROVEL_DB_GET(owner, s.text(0));
        // Returning an error makes in_transaction roll back, and the owner's link stays.
        if (owner == profile_id) return Err{std::string(detail::kNoRows)};
      }
      SAROVEL_DB_GET(
          n, change(conn,
                    "DELETE FROM profile_integrations WHERE profile_id = ? AND integration_id = ?",
                    profile_id, integration_id));
      return n > 0;
    });
  });
}

Status set_integration_gpg_config(Database& db, std::string_view integration_id,
                                  bool gpg_sign_commits,
                                  const std::optional<std::string>& gpg_key_id) {
  return db.with_connection([&](sqlite3* conn) -> Status {
    // Both columns are overwritten on each call, so a caller changing just the signing flag must
    // pass the current key id as well.
    SAROVEL_TRY(change(conn,
                       "UPDATE integrations SET gpg_sign_commits = ?, gpg_key_id = ? WHERE id = ?",
                       gpg_sign_commits, gpg_key_id, integration_id));
    return {};
  });
}

}  // namespace sarovel::db
