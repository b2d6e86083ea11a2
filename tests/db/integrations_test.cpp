// Integration rows in a real store: how stored values read back, the links of sharing, and
// what deleting and unsharing report.
#include "db/integrations.h"

#include <gtest/gtest.h>

#include <set>

#include "support/store_fixture.h"

namespace sarovel::test {
namespace {

class IntegrationRows : public StoreFixture {
 protected:
  models::Integration make(const std::string& id, const std::string& owner,
                           const std::string& type = "github") {
    models::Integration it;
    it.id = id;
    it.owner_profile_id = owner;
    it.integration_type = type;
    it.username = "u";
    EXPECT_TRUE(db::insert_integration(*db_, it).ok());
    return it;
  }
};

TEST_F(IntegrationRows, StoredValuesReadBackAsTheirMethodAndFlag) {
  auto a = create_profile("A");
  make("i1", a);
  struct Case {
    const char* method_sql;
    const char* sign_sql;
    models::AuthMethod method;
    bool sign;
  };
  for (const Case& c : {Case{"'ssh_key'", "0", models::AuthMethod::SshKey, false},
                        Case{"'ssh_agent'", "1", models::AuthMethod::SshAgent, true},
                        Case{"'SSH_KEY'", "2", models::AuthMethod::HttpsToken, true},
                        Case{"'ssh-key'", "-1", models::AuthMethod::HttpsToken, true},
                        Case{"''", "0", models::AuthMethod::HttpsToken, false}}) {
    SCOPED_TRACE(c.method_sql);
    sql_->exec(std::string("UPDATE integrations SET auth_method = ") + c.method_sql +
               ", gpg_sign_commits = " + c.sign_sql + " WHERE id = 'i1'");
    auto got = db::get_integration(*db_, "i1");
    ASSERT_TRUE(got.ok() && got->has_value()) << got.error();
    EXPECT_EQ((*got)->auth_method, c.method);
    EXPECT_EQ((*got)->gpg_sign_commits, c.sign);
  }
}

TEST_F(IntegrationRows, LinksDeletesAndUnsharesReportWhatHappened) {
  auto a = create_profile("A"), b = create_profile("B"), c = create_profile("C");
  make("i1", a);
  ASSERT_TRUE(db::share_integration(*db_, "i1", b).ok());
  ASSERT_TRUE(db::share_integration(*db_, "i1", c).ok());
  ASSERT_TRUE(db::share_integration(*db_, "i1", c).ok());  // again: no error, one link
  auto got = db::get_integration(*db_, "i1");
  ASSERT_TRUE(got.ok() && got->has_value());
  EXPECT_EQ(std::set<std::string>((*got)->shared_with.begin(), (*got)->shared_with.end()),
            (std::set<std::string>{b, c}));
  auto seen_by_b = db::get_profile_integrations(*db_, b);
  ASSERT_TRUE(seen_by_b.ok());
  ASSERT_EQ(seen_by_b->size(), 1u);
  EXPECT_EQ((*seen_by_b)[0].shared_with.size(), 2u);

  struct Unshare {
    std::string integration, profile;
    bool ok;
    bool removed;
  };
  for (const auto& u : {Unshare{"i1", a, false, false}, Unshare{"i1", b, true, true},
                        Unshare{"i1", b, true, false}, Unshare{"nope", c, true, false}}) {
    auto r = db::unshare_integration(*db_, u.integration, u.profile);
    EXPECT_EQ(r.ok(), u.ok);
    if (!r.ok())
      EXPECT_EQ(r.error(), "Query returned no rows");
    else
      EXPECT_EQ(*r, u.removed);
  }
  EXPECT_EQ(sql_->value("SELECT COUNT(*) FROM profile_integrations WHERE integration_id = 'i1'"),
            "2");

  // A failed insert (owner without a row) leaves nothing; the owner's link comes with a good one.
  models::Integration orphan;
  orphan.id = "i2";
  orphan.owner_profile_id = "no-profile";
  orphan.integration_type = "gitlab";
  EXPECT_FALSE(db::insert_integration(*db_, orphan).ok());
  EXPECT_EQ(sql_->value("SELECT COUNT(*) FROM integrations WHERE id = 'i2'"), "0");

  EXPECT_EQ(db::delete_integration(*db_, "nope").value(), false);
  EXPECT_EQ(db::delete_integration(*db_, "i1").value(), true);
  EXPECT_EQ(sql_->value("SELECT COUNT(*) FROM profile_integrations"), "0");
  EXPECT_TRUE(db::get_profile_integrations(*db_, c)->empty());
}

TEST_F(IntegrationRows, UpdatesWriteTheirColumnsOnly) {
  auto a = create_profile("A");
  auto it = make("i1", a);
  it.username = std::nullopt;
  it.organization = "org";
  it.auth_method = models::AuthMethod::SshKey;
  it.ssh_key_path = "/k";
  it.base_url = "https://ghe.example";
  it.owner_profile_id = "ignored";
  it.integration_type = "ignored";
  ASSERT_TRUE(db::update_integration(*db_, it).ok());
  ASSERT_TRUE(db::set_integration_gpg_config(*db_, "i1", true, std::string("KEY")).ok());
  EXPECT_EQ(
      sql_->rows(
          "SELECT COALESCE(username,'NULL'), organization, auth_method, ssh_key_path, base_url, "
          "gpg_sign_commits, gpg_key_id, integration_type, owner_profile_id = '" +
          a + "' FROM integrations")[0],
      (std::vector<std::string>{"NULL", "org", "ssh_key", "/k", "https://ghe.example", "1", "KEY",
                                "github", "1"}));
  ASSERT_TRUE(db::set_integration_gpg_config(*db_, "i1", false, std::nullopt).ok());
  EXPECT_EQ(sql_->value("SELECT COALESCE(gpg_key_id, 'NULL') FROM integrations"), "NULL");
}

}  // namespace
}  // namespace sarovel::test
