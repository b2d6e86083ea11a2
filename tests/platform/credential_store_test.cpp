// The credential store: the in-memory back end, the warning lines, and the real Secret
// Service (run the suite through scripts/with-keyring for the latter).
#include <gtest/gtest.h>

#include <cstdlib>

#include "db/ids.h"
#include "platform/credential_store.h"
#include "platform/process.h"
#include "support/store_fixture.h"

namespace sarovel::test {
namespace {

using platform::MemoryCredentialStore;

// Puts a store in place for one test and restores the previous one.
class SwapStore {
 public:
  explicit SwapStore(std::shared_ptr<platform::CredentialStore> s) : previous_(platform::set_credential_store(s)) {}
  ~SwapStore() { platform::set_credential_store(previous_); }

 private:
  std::shared_ptr<platform::CredentialStore> previous_;
};

TEST(CredentialMemory, EntriesAreNamedByServiceAndAccount) {
  MemoryCredentialStore s;
  ASSERT_TRUE(s.write("svc", "acct", "one").ok());
  ASSERT_TRUE(s.write("svc", "other", "two").ok());
  ASSERT_TRUE(s.write("svc2", "acct", "three").ok());
  ASSERT_TRUE(s.write("svc", "acct", "replaced").ok());
  EXPECT_EQ(s.read("svc", "acct").value(), "replaced");
  EXPECT_EQ(s.read("svc2", "acct").value(), "three");
  EXPECT_EQ(s.read("svc", "nobody").error(), "No matching entry found in secure storage");
  ASSERT_TRUE(s.remove("svc", "acct").ok());
  EXPECT_EQ(s.remove("svc", "acct").error(), "No matching entry found in secure storage");
  EXPECT_EQ(s.size(), 2u);

  s.fail(MemoryCredentialStore::Op::Read, "Platform secure storage failure: down");
  EXPECT_EQ(s.read("svc", "other").error(), "Platform secure storage failure: down");
  EXPECT_TRUE(s.write("svc", "new", "x").ok());
  s.fail(MemoryCredentialStore::Op::Read, std::nullopt);
  EXPECT_EQ(s.read("svc", "other").value(), "two");
}

TEST(CredentialWarnings, FailedWritesAndDeletesPrintOneLineAndGoOn) {
  auto mem = std::make_shared<MemoryCredentialStore>();
  SwapStore swap(mem);

  testing::internal::CaptureStderr();
  EXPECT_TRUE(platform::write_secret_or_warn("sarovel", "p1", "tok-123"));
  EXPECT_TRUE(platform::remove_secret_or_warn("sarovel", "p1"));
  EXPECT_FALSE(platform::remove_secret_or_warn("sarovel", "p1"));
  mem->fail(MemoryCredentialStore::Op::Write, "Couldn't access platform secure storage: locked");
  EXPECT_FALSE(platform::write_secret_or_warn("sarovel", "p1", "tok-123"));
  auto err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "[Sarovel] Warning: failed to delete credential from keyring: No matching entry found in secure storage\n"
            "[Sarovel] Warning: failed to save credential to keyring: Couldn't access platform secure storage: locked\n");
  EXPECT_EQ(err.find("tok-123"), std::string::npos);

  EXPECT_EQ(platform::read_secret("sarovel", "p1"), std::nullopt);
  mem->put("sarovel-azure", "p1", "az");
  EXPECT_EQ(platform::get_azure_token("p1"), "az");
}

TEST(CredentialSecretService, RefusesNamesThatAreNotText) {
  platform::SecretServiceStore s;
  auto r = s.read("svc", std::string("a\0b", 3));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("Platform secure storage failure: ", 0), 0u) << r.error();
  EXPECT_FALSE(s.write("\xff", "acct", "x").ok());
}

// A real keyring: what one part of the program writes under (service, account) is what
// another part, or another program, reads under the same pair.
class CredentialKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus == nullptr || *bus == '\0')
      GTEST_SKIP() << "no session bus; run the tests through scripts/with-keyring";
  }
  // Unique per run, so that entries of earlier runs never answer for this one.
  const std::string service_ = "sarovel-test-" + db::new_uuid();
};

TEST_F(CredentialKeyring, WrittenEntriesAreReadBackAcrossInstancesAndPrograms) {
  const std::string account = db::new_uuid();
  const std::string secret = "tök€n with spaces \n and a line break";
  {
    platform::SecretServiceStore writer;
    ASSERT_TRUE(writer.write(service_, account, secret).ok());
    ASSERT_TRUE(writer.write(service_, account + "-b", "other").ok());
  }
  platform::SecretServiceStore reader;
  auto got = reader.read(service_, account);
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_TRUE(*got == secret);
  EXPECT_EQ(reader.read(service_, account + "-b").value(), "other");
  EXPECT_EQ(reader.read(service_ + "-x", account).error(), "No matching entry found in secure storage");

  // The attributes are plain `service` and `account`: another client finds the same item.
  if (auto tool = platform::find_program("secret-tool")) {
    auto lookup = platform::run_process({*tool, "lookup", "service", service_, "account", account});
    ASSERT_TRUE(lookup.ok()) << lookup.error();
    EXPECT_TRUE(lookup->success()) << lookup->err;
    EXPECT_TRUE(lookup->out == secret);
  }

  ASSERT_TRUE(reader.write(service_, account, "second").ok());
  EXPECT_EQ(reader.read(service_, account).value(), "second");
  ASSERT_TRUE(reader.remove(service_, account).ok());
  EXPECT_EQ(reader.read(service_, account).error(), "No matching entry found in secure storage");
  EXPECT_EQ(reader.remove(service_, account).error(), "No matching entry found in secure storage");
  ASSERT_TRUE(reader.remove(service_, account + "-b").ok());
}

class CredentialKeyringCommands : public StoreFixture {
 protected:
  void SetUp() override {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (bus == nullptr || *bus == '\0') GTEST_SKIP() << "no session bus; run the tests through scripts/with-keyring";
    StoreFixture::SetUp();
    platform::set_credential_store(std::make_shared<platform::SecretServiceStore>());
  }
};

TEST_F(CredentialKeyringCommands, ProfileCommandsSeeAndRemoveWhatOthersStored) {
  auto id = create_profile("Work");
  platform::SecretServiceStore other_subsystem;
  ASSERT_TRUE(other_subsystem.write("sarovel-int-gitlab", id, "gl-token").ok());
  ASSERT_TRUE(other_subsystem.write("sarovel-azure", id, "az-token").ok());

  auto p = ok("get_profile", R"({"id":")" + id + "\"}");
  EXPECT_TRUE(p["has_gitlab_token"].get<bool>());
  EXPECT_TRUE(p["has_azure_token"].get<bool>());
  EXPECT_FALSE(p["has_github_token"].get<bool>());
  EXPECT_EQ(ok("get_azure_token", R"({"profileId":")" + id + "\"}"), "az-token");

  testing::internal::CaptureStderr();
  EXPECT_TRUE(ok("delete_profile", R"({"id":")" + id + "\"}").get<bool>());
  auto warnings = testing::internal::GetCapturedStderr();
  EXPECT_EQ(warnings.find("token"), std::string::npos);
  EXPECT_FALSE(other_subsystem.read("sarovel-int-gitlab", id).ok());
  EXPECT_FALSE(other_subsystem.read("sarovel-azure", id).ok());
}

}  // namespace
}  // namespace sarovel::test
