// GPG signing and verification with the real gpg in a throwaway home, keys made in the test, and
// a signing row in the test's store.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../desktop/desktop_fixture.h"
#include "services/repository/undo_service.h"
#include "services/system_git/command_log.h"
#include "services/system_git/gpg.h"
#include "support/store_fixture.h"

namespace sarovel {
namespace {

namespace fs = std::filesystem;
using test::GitRepo;

// Checks commit signing from two sides: parsers fed literal gpg output, and application commands
// invoked with JSON arguments against a real gpg. Each fixture test runs in its own key home, so
// the keys found there are the ones it generated. The usual path is to generate a key, store a
// repository row whose profile names that key for signing, commit through a command, then compare
// the reported status with git's own verdict. The helper here turns a string into a JSON literal,
// quotes included, so values can be spliced into argument text.
std::string q(const std::string& s) { return json::to_json(s); }

// No gpg runs here. A valid verdict takes both GOODSIG and VALIDSIG with no failing status beside
// them; the signer is reported separately and may accompany a false verdict.
TEST(GpgStatus, OnlyExactStatusKeywordsVerify) {
  const std::string good = "[GNUPG:] GOODSIG AAAA1111BBBB2222 Ann Example <ann@example.com>\n";
  const std::string valid = "[GNUPG:] VALIDSIG FPR 2026-01-01 0 4 0 22 10 00 FPR\n";
  struct Case {
    const char* what;
    std::string status;
    bool valid;
    std::optional<std::string> signer;
  };
  // User ids are free text. The Mallory row carries both good keywords inside a BADSIG line, so a
  // substring search would accept it, while the word right after the status prefix says BADSIG. In
  // the ERRSIG row a later error overturns a complete good pair, yet the signer stays.
  std::vector<Case> cases = {
      {"good and valid", "[GNUPG:] NEWSIG\n" + good + valid + "[GNUPG:] TRUST_UNDEFINED 0 pgp\n",
       true, "Ann Example <ann@example.com>"},
      {"good without valid", good, false, "Ann Example <ann@example.com>"},
      {"bad signature by a user id naming GOODSIG",
       "[GNUPG:] BADSIG AAAA1111BBBB2222 Mallory GOODSIG VALIDSIG <m@example.com>\n", false,
       "Mallory GOODSIG VALIDSIG <m@example.com>"},
      {"an error after a good one",
       good + valid + "[GNUPG:] ERRSIG AAAA1111BBBB2222 22 10 00 1 9\n", false,
       "Ann Example <ann@example.com>"},
      {"keywords outside status lines", "gpg: GOODSIG\nGOODSIG x y\n[GNUPG:]GOODSIG x\n", false,
       std::nullopt},
      {"nothing", "", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto o = gpg::read_verify_status(c.status);
    EXPECT_EQ(o.valid, c.valid);
    EXPECT_EQ(o.signer, c.signer);
  }
}

TEST(GpgStatus, SecretKeyListing) {
  // Colon-separated records: a sec line opens a key, and the fpr, uid and ssb lines after it
  // belong to that key. Two sec lines yield one result; the dropped key lists only encryption
  // (eE), the kept one also s for signing.
  const std::string listing =
      "sec:u:255:22:AAAA1111BBBB2222:1700000000::::::scESC:::+:::ed25519:::0:\n"
      "fpr:::::::::FPRPRIMARY0000000000AAAA1111BBBB2222:\n"
      "grp:::::::::KEYGRIP:\n"
      "uid:u::::1700000000::HASH::No Brackets::::::::::0:\n"
      "uid:u::::1700000000::HASH::  Ann Example   <ann@example.com>::::::::::0:\n"
      "ssb:u:255:18:CCCC3333DDDD4444:1700000000::::::e:::+:::cv25519::\n"
      "fpr:::::::::FPRSUBKEY:\n"
      "sec:u:255:22:EEEE5555FFFF6666:x:1800000000:::::eE:::+:::ed25519:::0:\n"
      "uid:u::::::HASH::Enc Only <enc@example.com>::::::::::0:\n";
  auto keys = gpg::parse_secret_keys(listing);
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].key_id, "AAAA1111BBBB2222");
  // Taken from the fpr record after sec; the later FPRSUBKEY belongs to the ssb record and must
  // not replace it.
  EXPECT_EQ(keys[0].fingerprint, "FPRPRIMARY0000000000AAAA1111BBBB2222");
  EXPECT_EQ(keys[0].name, "Ann Example");
  EXPECT_EQ(keys[0].email, "ann@example.com");
  // 1700000000 seconds is 22:13:20 UTC on this day; a conversion in a zone two hours ahead would
  // already give the 15th.
  EXPECT_EQ(keys[0].created, "2023-11-14");
  EXPECT_FALSE(keys[0].expires.has_value());
}

class Gpg : public test::DesktopFixture {
 protected:
  void SetUp() override {
    DesktopFixture::SetUp();
    h_.state().manage<services::UndoService>("undoService",
                                             std::make_shared<services::UndoService>());
    // A short home: the agent's socket path must fit in a socket address.
    char tmpl[] = "/tmp/sgpgXXXXXX";
    // mkdtemp overwrites the X's in place, so the array must be writable and holds the real path
    // afterwards. The directory is created with access for its owner only.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    // Must precede the first key generation: gpg and its agent take their home from the inherited
    // environment.
    env_.set("GNUPGHOME", home_.string());
    command_log::clear_command_log();
  }
  void TearDown() override {
    // The agent outlives the gpg run that started it and keeps its socket in the home, so it is
    // stopped before the folder is removed.
    std::system(
        ("GNUPGHOME=" + home_.string() + " gpgconf --kill gpg-agent >/dev/null 2>&1").c_str());
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
  // Generates a key through the command and returns its id. Without a passphrase the argument is
  // JSON null, not an empty string.
  std::string key(const std::string& name, const std::string& email,
                  const std::optional<std::string>& pass) {
    auto args = "{\"name\":" + q(name) + ",\"email\":" + q(email) +
                ",\"passphrase\":" + (pass ? q(*pass) : "null") + "}";
    auto k = h_.ok_json("generate_gpg_key", args);
    return k["key_id"].get<std::string>();
  }
  // A repository row of a profile whose github integration signs with `key_id`.
  std::string signing_repo(const GitRepo& r, const std::string& key_id) {
    // The profile is stored first because the integration and repository rows both refer to p1.
    // The ids are constant, so a test calls this once.
    models::Profile p;
    p.id = "p1";
    p.name = "Work";
    p.git_name = "Signer";
    p.git_email = "signer@example.com";
    EXPECT_TRUE(db_->insert_profile(p).ok());
    test::Sql sql(db_->file());
    sql.exec(
        "INSERT INTO integrations (id, integration_type, owner_profile_id, gpg_sign_commits, "
        "gpg_key_id, "
        "created_at) VALUES ('i1', 'github', 'p1', 1, '" +
        key_id + "', 0)");
    models::Repository row;
    row.id = "signed";
    row.name = "signed";
    row.path = r.path().string();
    row.profile_id = "p1";
    row.is_open = true;
    // EXPECT is used because the ASSERT macros return without a value and cannot compile in a
    // function that returns a string.
    auto stored = db_->upsert_repository(row);
    EXPECT_TRUE(stored.ok());
    return stored->id;
  }
  json::Value status_of(const std::string& repo, const std::string& oid) {
    return h_.ok_json("verify_commit_signature",
                      "{\"repoId\":" + q(repo) + ",\"commitOid\":" + q(oid) + "}");
  }
  fs::path home_;
};

TEST_F(Gpg, CommitsMadeHereAreSignedAndVerify) {
  auto k = key("Ann Example", "ann@example.com", std::nullopt);
  GitRepo r;
  r.commit_file("a.txt", "a\n", "unsigned");
  auto repo = signing_repo(r, k);
  EXPECT_EQ(status_of(repo, r.head())["status"], "none");

  r.write_file("a.txt", "b\n");
  r.git("add", "a.txt");
  auto made = h_.invoke("create_commit", "{\"repoId\":" + q(repo) + R"(,"message":"signed"})");
  ASSERT_TRUE(made.ok) << made.body;
  // git checks the signature by itself here, so a pass doesn't depend on the application's own
  // reading of it.
  EXPECT_EQ(r.run({"verify-commit", "HEAD"}).exit_code, 0);
  auto st = status_of(repo, r.head());
  EXPECT_EQ(st["status"], "verified");
  // The signer is the user id of the key, not the profile's git name and address.
  EXPECT_EQ(st["signer"], "Ann Example <ann@example.com>");

  // Amending writes a new commit object that the old signature no longer covers, so it has to be
  // signed again.
  ASSERT_TRUE(
      h_.invoke("amend_commit", "{\"repoId\":" + q(repo) + R"(,"message":"signed, amended"})").ok);
  EXPECT_EQ(r.run({"verify-commit", "HEAD"}).exit_code, 0);
  r.write_file("a.txt", "c\n");
  r.git("add", "a.txt");
  ASSERT_TRUE(h_.invoke("create_fixup_commit",
                        "{\"repoId\":" + q(repo) + R"(,"targetMessage":"signed, amended"})")
                  .ok);
  EXPECT_EQ(r.run({"verify-commit", "HEAD"}).exit_code, 0);

  // The same signature over other contents.
  auto raw = r.git("cat-file", "commit", "HEAD");
  auto at = raw.find("fixup! ");
  ASSERT_NE(at, std::string::npos);
  // Both strings are seven bytes long and differ only in case. The signature header stays byte for
  // byte the same while the signed text changes.
  raw.replace(at, 7, "FIXUP! ");
  auto path = r.path() / "tampered";
  std::ofstream(path, std::ios::binary) << raw;
  // Stores the altered commit as a loose object and prints its id; no branch moves to it. The
  // newline git prints after the id is dropped next.
  auto forged = r.git("hash-object", "-t", "commit", "-w", path.string());
  forged.pop_back();
  EXPECT_NE(r.run({"verify-commit", forged}).exit_code, 0);
  EXPECT_EQ(status_of(repo, forged)["status"], "invalid");
}

TEST_F(Gpg, AKeyWithAPassphraseSignsOnceTheAgentHoldsIt) {
  const std::string secret = "correct horse battery";
  auto k = key("Pat Phrase", "pat@example.com", secret);
  GitRepo r;
  r.commit_file("a.txt", "a\n", "first");
  auto repo = signing_repo(r, k);
  r.write_file("a.txt", "b\n");
  r.git("add", "a.txt");
  auto head = r.head();
  auto refused = h_.invoke("create_commit", "{\"repoId\":" + q(repo) + R"(,"message":"needs it"})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.body, std::string("Error creating commit: ") + gpg::kPassphraseRequired);
  EXPECT_EQ(r.head(), head);

  // The wrong passphrase goes first, before the right one has been cached, so a cached success
  // can't hide the refusal.
  auto wrong =
      h_.invoke("cache_gpg_passphrase", "{\"repoId\":" + q(repo) + R"(,"passphrase":"wrong one"})");
  EXPECT_EQ(wrong.body, gpg::kWrongPassphrase);
  auto right = h_.invoke("cache_gpg_passphrase",
                         "{\"repoId\":" + q(repo) + ",\"passphrase\":" + q(secret) + "}");
  ASSERT_TRUE(right.ok) << right.body;
  // No new add is needed: the change staged before the refused attempt is still in the index.
  auto made = h_.invoke("create_commit", "{\"repoId\":" + q(repo) + R"(,"message":"now signed"})");
  ASSERT_TRUE(made.ok) << made.body;
  EXPECT_EQ(status_of(repo, r.head())["status"], "verified");

  // Nothing the program keeps holds the passphrase.
  for (auto& e : command_log::get_command_log()) {
    // The whole entry is serialized, so a passphrase in any serialized field would be found.
    EXPECT_EQ(json::to_json(e).find(secret), std::string::npos);
  }
  for (auto& [event, payload] : h_.app().events())
    EXPECT_EQ(payload.find(secret), std::string::npos) << event;
  EXPECT_EQ(wrong.body.find("wrong one"), std::string::npos);
}

TEST_F(Gpg, APassphraseNeverReachesGpgsArguments) {
  const std::string secret = "s3cret-in-argv?";
  auto k = key("Arg Watch", "argv@example.com", secret);
  // Resolved before PATH changes; afterwards the lookup would find the wrapper, which would then
  // exec itself.
  auto real = gpg::find_gpg_path();
  ASSERT_TRUE(real);
  auto bin = env_.root() / "wrapbin";
  fs::create_directories(bin);
  auto log = env_.root() / "argv.log";
  // The wrapper logs each argument on its own line, then execs the real gpg, which inherits the
  // open descriptors, so a passphrase sent through one still arrives.
  std::ofstream(bin / "gpg") << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " << log.string() << "\nexec "
                             << *real << " \"$@\"\n";
  ::chmod((bin / "gpg").c_str(), 0755);
  env_.set("PATH", bin.string() + ":" + std::getenv("PATH"));
  auto ok = h_.invoke("cache_gpg_passphrase",
                      "{\"keyId\":" + q(k) + ",\"passphrase\":" + q(secret) + "}");
  ASSERT_TRUE(ok.ok) << ok.body;
  auto test =
      h_.invoke("test_gpg_signing", "{\"keyId\":" + q(k) + ",\"passphrase\":" + q(secret) + "}");
  ASSERT_TRUE(test.ok) << test.body;
  std::ifstream in(log);
  std::string seen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Shows that the wrapper was used. With an empty log the search for the secret below would pass
  // without proving anything.
  EXPECT_NE(seen.find("--passphrase-fd"), std::string::npos);
  EXPECT_EQ(seen.find(secret), std::string::npos);
}

TEST_F(Gpg, KeysAreFoundByTheRunThatMadeThemAndExportedSafely) {
  // Both keys share one address, so looking up a new key by email could return the older one.
  auto first = key("Old Key", "same@example.com", std::nullopt);
  auto second = key("New Key", "same@example.com", std::nullopt);
  EXPECT_NE(first, second);
  auto info = h_.ok_json("get_gpg_key_info", "{\"keyId\":" + q(second) + "}");
  EXPECT_EQ(info["name"], "New Key");
  auto listed = h_.ok_json("detect_gpg_keys");
  EXPECT_EQ(listed.size(), 2u);
  auto pub = h_.ok_json("get_gpg_public_key", "{\"keyId\":" + q(second) + "}").get<std::string>();
  EXPECT_NE(pub.find("BEGIN PGP PUBLIC KEY BLOCK"), std::string::npos);
  // gpg would read an argument starting with dashes as an option; here the text is treated as a
  // key id that doesn't exist.
  auto dashed = h_.invoke("get_gpg_public_key", R"({"keyId":"--output=/tmp/x"})");
  EXPECT_FALSE(dashed.ok);
  EXPECT_EQ(dashed.body, "Key not found: --output=/tmp/x");
  // In the raw string \r stays a JSON escape, so the passphrase arrives with a carriage return,
  // which is refused like a line feed.
  auto nl =
      h_.invoke("generate_gpg_key", R"({"name":"a","email":"b@example.com","passphrase":"x\ry"})");
  EXPECT_EQ(nl.body, "Error executing GPG: passphrase must not contain newlines");
}

TEST_F(Gpg, AUserIdNamingTheGoodKeywordsDoesNotMakeABadSignatureGood) {
  auto k = key("Mallory GOODSIG VALIDSIG", "mallory@example.com", std::nullopt);
  auto sig = gpg::gpg_sign("the signed words\n", k);
  ASSERT_TRUE(sig.ok()) << sig.error();
  // The outer result tells whether verification could run, the inner flag what it found. A bad
  // signature is therefore an ok result with valid false.
  auto good = gpg::verify_signature("the signed words\n", *sig);
  ASSERT_TRUE(good.ok()) << good.error();
  EXPECT_TRUE(good->valid);
  auto bad = gpg::verify_signature("other words\n", *sig);
  ASSERT_TRUE(bad.ok()) << bad.error();
  EXPECT_FALSE(bad->valid);
  EXPECT_EQ(bad->signer.value_or(""), "Mallory GOODSIG VALIDSIG <mallory@example.com>");
}

TEST_F(Gpg, AnIdThatDoesNotParseIsLibgit2sTextWithItsClass) {
  GitRepo r;
  r.commit_file("a.txt", "a\n", "first");
  auto repo = add_repo(r.path());
  auto reply = h_.invoke("verify_commit_signature",
                         "{\"repoId\":" + q(repo) + ",\"commitOid\":\"zz-not-an-id\"}");
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(reply.body, "unable to parse OID - contains invalid characters; class=Invalid (3)");
}

TEST_F(Gpg, WithoutGpgTheCommandsSaySo) {
  GitRepo r;
  r.commit_file("a.txt", "a\n", "first");
  auto repo = add_repo(r.path());
  auto empty = env_.root() / "nogpg";
  fs::create_directories(empty);
  // git stays reachable; gpg does not.
  fs::create_symlink("/usr/bin/git", empty / "git");
  env_.set("PATH", empty.string());
  // Queries answer false, null or an empty list when gpg is absent, while the commands below that
  // need it fail with one common text.
  EXPECT_EQ(h_.ok_json("is_gpg_available"), false);
  EXPECT_TRUE(h_.ok_json("get_gpg_version").is_null());
  EXPECT_EQ(h_.ok_json("detect_gpg_keys").size(), 0u);
  for (auto [command, args] : std::vector<std::pair<const char*, std::string>>{
           {"generate_gpg_key", R"({"name":"a","email":"b@example.com"})"},
           {"get_gpg_key_info", R"({"keyId":"AB"})"},
           {"test_gpg_signing", R"({"keyId":"AB"})"},
           {"get_gpg_public_key", R"({"keyId":"AB"})"},
           {"cache_gpg_passphrase", R"({"keyId":"AB","passphrase":"p"})"}}) {
    EXPECT_EQ(h_.invoke(command, args).body, gpg::kNotAvailable) << command;
  }
  // An unsigned commit is still reported as none when gpg can't be found.
  EXPECT_EQ(status_of(repo, r.head())["status"], "none");
}

}  // namespace
}  // namespace sarovel
