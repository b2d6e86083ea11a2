// The working-tree loop through the dispatcher, as the page calls it, checked with git itself.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "db/database.h"
#include "services/repository/undo_service.h"
#include "services/repository/working_tree_fixture.h"
#include "services/system_git/command_log.h"
#include "support/app_store.h"
#include "support/harness.h"
#include "support/temp_dir.h"
#include "support/temp_env.h"

namespace sarovel {
namespace {

using test::wt::Repo;

std::string q(const std::string& s) { return json::to_json(s); }

class WorkingTreeCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = test::open_app_store(env_, h_);
    undo_ = std::make_shared<services::UndoService>();
    h_.state().manage<services::UndoService>("undoService", undo_);
    command_log::clear_command_log();
  }

  std::string add(const Repo& r) {
    auto row = h_.ok_json("open_repo", "{\"path\":" + q(r.dir()) + "}");
    return row["id"].get<std::string>();
  }
  ipc::Reply call(const std::string& name, const std::string& repo_id,
                  const std::string& more = "") {
    return h_.invoke(name, "{\"repoId\":" + q(repo_id) + more + "}");
  }
  models::CommandLogEntry last_log() {
    auto log = command_log::get_command_log();
    if (log.empty()) throw std::runtime_error("empty command log");
    return log.back();
  }

  test::TempEnv env_;
  test::Harness h_;
  std::shared_ptr<db::Database> db_;
  std::shared_ptr<services::UndoService> undo_;
};

TEST_F(WorkingTreeCommands, OpenInitAndCheckRepositories) {
  Repo r;
  r.commit_file("a.txt", "a");
  r.git({"remote", "add", "origin", "https://example.invalid/r.git"});
  auto row = h_.ok_json("open_repo", "{\"path\":" + q(r.dir()) + "}");
  EXPECT_EQ(row["name"], "repo");
  EXPECT_EQ(row["path"], db::normalize_repo_path(r.dir()));
  EXPECT_EQ(row["remote_url"], "https://example.invalid/r.git");
  EXPECT_EQ(row["tab_order"], 0);
  EXPECT_TRUE(row["issue_tracker"].is_null());
  EXPECT_TRUE(row["is_open"].get<bool>());
  auto again = h_.ok_json("open_repo", "{\"path\":" + q(r.dir() + "/") + ",\"collectionId\":null}");
  EXPECT_EQ(again["id"], row["id"]);

  // A folder below the work tree's root opens the repository, as the same row.
  auto sub = h_.invoke("open_repo", "{\"path\":" + q((r.path() / "nested").string()) + "}");
  ASSERT_FALSE(sub.ok);
  std::filesystem::create_directories(r.path() / "nested");
  sub = h_.invoke("open_repo", "{\"path\":" + q((r.path() / "nested").string()) + "}");
  ASSERT_TRUE(sub.ok) << sub.body;
  EXPECT_EQ(json::Value::parse(sub.body)["id"], row["id"]);

  for (auto p : {r.path() / "a.txt", r.path() / "missing"})
    EXPECT_EQ(h_.ok_json("check_is_git_repo", "{\"path\":" + q(p.string()) + "}"), false) << p;
  for (auto p : {r.path(), r.path() / "nested"})
    EXPECT_EQ(h_.ok_json("check_is_git_repo", "{\"path\":" + q(p.string()) + "}"), true) << p;

  // init_repo makes missing parents when asked to, names the row after the folder as typed and
  // says so.
  auto target = r.tmp() / "deep" / "er" / "NewRepo";
  auto made =
      h_.ok_json("init_repo", "{\"path\":" + q(target.string()) + ",\"createFolder\":true}");
  EXPECT_EQ(made["name"], "NewRepo");
  EXPECT_TRUE(std::filesystem::exists(target / ".git" / "HEAD"));
  auto events = h_.app().events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().first, "repo_opened");
  EXPECT_EQ(json::Value::parse(events.back().second)["id"], made["id"]);

  // Re-initialising a stored folder keeps its row.
  auto re = h_.ok_json("init_repo", "{\"path\":" + q(r.dir()) + "}");
  EXPECT_EQ(re["id"], row["id"]);
  EXPECT_EQ(test::wt::run({"git", "rev-list", "--count", "HEAD"}, r.path()).out, "1\n");
}

// A folder that does not exist (unless the request asks for it to be made) and the folder of a
// bare repository, or one inside it, get no repository: nothing is created, no row is stored.
TEST_F(WorkingTreeCommands, InitRefusesAMissingFolderAndABareRepository) {
  test::TempDir base;
  auto bare = base.path() / "server.git";
  ASSERT_EQ(test::wt::run({"git", "init", "-q", "--bare", bare.string()}, base.path()).code, 0);
  struct Case {
    const char* name;
    std::filesystem::path target;
    const char* reason;
  };
  const std::vector<Case> cases = {
      {"missing folder", base.path() / "missing" / "NewRepo", "there is no folder at "},
      {"bare repository", bare, "is a bare repository"},
      {"inside a bare repository", bare / "objects", "is a bare repository"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto r = h_.invoke("init_repo", "{\"path\":" + q(k.target.string()) + "}");
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.body.rfind("Error initializing repository: ", 0), 0u) << r.body;
    EXPECT_NE(r.body.find(k.reason), std::string::npos) << r.body;
    EXPECT_FALSE(std::filesystem::exists(k.target / ".git"));
  }
  EXPECT_FALSE(std::filesystem::exists(base.path() / "missing"));
  EXPECT_EQ(test::wt::run({"git", "rev-parse", "--is-bare-repository"}, bare).out, "true\n");
  auto rows = db_->get_all_repositories();
  ASSERT_TRUE(rows.ok());
  EXPECT_TRUE(rows->empty());
  EXPECT_TRUE(h_.app().events().empty());
}

TEST_F(WorkingTreeCommands, InitRefusesATargetThatIsNotAFullPath) {
  // Resolved against the program's own working folder, a relative target would land wherever
  // the program happened to start.
  test::TempDir base;
  auto cwd = base.path() / "cwd";
  std::filesystem::create_directories(cwd);
  test::WorkingFolder in(cwd);
  for (std::string target :
       {"NewRepo", "deep/NewRepo", "./NewRepo", "../NewRepo", "~/NewRepo", ""}) {
    auto r = h_.invoke("init_repo", "{\"path\":" + q(target) + "}");
    EXPECT_FALSE(r.ok) << target;
    EXPECT_EQ(r.body, "The folder must be a full path starting with /, not \"" + target + "\"");
  }
  EXPECT_TRUE(std::filesystem::is_empty(cwd));
  EXPECT_FALSE(std::filesystem::exists(base.path() / "NewRepo"));
  auto rows = db_->get_all_repositories();
  ASSERT_TRUE(rows.ok());
  EXPECT_TRUE(rows->empty());
  EXPECT_TRUE(h_.app().events().empty());
}

TEST_F(WorkingTreeCommands, StatusAnswersTheRecordAndItsFailures) {
  auto missing = call("get_repo_status", "no-such-id");
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.body, "Repository not found");

  Repo r;
  r.conflicted_merge("feature");
  r.write("dir/sub/new file.txt", "n");
  auto id = add(r);
  auto st = call("get_repo_status", id);
  ASSERT_TRUE(st.ok) << st.body;
  auto v = json::Value::parse(st.body);
  EXPECT_EQ(v["has_changes"], true);
  EXPECT_EQ(v["unstaged_count"], 1);
  EXPECT_EQ(v["untracked_count"], 1);
  EXPECT_EQ(v["unstaged_files"][0]["path"], "dir/sub/new file.txt");
  EXPECT_EQ(v["unstaged_files"][0]["filename"], "new file.txt");
  EXPECT_EQ(v["unstaged_files"][0]["status"], "untracked");
  EXPECT_EQ(v["unstaged_files"][1]["status"], "conflicted");
  EXPECT_EQ(v["merge_state"]["is_merging"], true);
  EXPECT_EQ(v["merge_state"]["merge_head"], r.git({"rev-parse", "feature"}).substr(0, 40));

  Repo clean;
  clean.commit_file("a", "a");
  auto cid = add(clean);
  EXPECT_EQ(
      call("get_repo_status", cid).body,
      R"({"has_changes":false,"staged_count":0,"unstaged_count":0,"untracked_count":0,"staged_files":[],)"
      R"("unstaged_files":[],"merge_state":null})");
  std::filesystem::remove_all(clean.path());
  auto gone = call("get_repo_status", cid);
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.body.rfind("Error opening repository: ", 0), 0u) << gone.body;
}

TEST_F(WorkingTreeCommands, StagingCommandsChangeWhatGitSeesAndLogTheirLines) {
  Repo r;
  r.commit_file("a.txt", "a");
  r.commit_file("[id].tsx", "x");
  r.commit_file("i.tsx", "i");
  r.write("a.txt", "changed");
  r.write("[id].tsx", "changed");
  r.write("i.tsx", "changed");
  r.write("naïve.txt", "n");
  auto id = add(r);

  auto staged = call("stage_files", id, R"(,"paths":["a.txt","naïve.txt"])");
  ASSERT_TRUE(staged.ok) << staged.body;
  EXPECT_EQ(staged.body, "true");
  EXPECT_EQ(r.porcelain(),
            (std::vector<std::string>{" M [id].tsx", "M  a.txt", " M i.tsx", "A  naïve.txt"}));
  auto entry = last_log();
  EXPECT_EQ(entry.command, "git add");
  EXPECT_EQ(entry.args, (std::vector<std::string>{"a.txt", "naïve.txt"}));
  EXPECT_EQ(json::to_json(entry.status), "\"success\"");

  ASSERT_TRUE(call("unstage_files", id, R"(,"paths":["naïve.txt"])").ok);
  EXPECT_EQ(last_log().command, "git reset HEAD");
  ASSERT_TRUE(call("discard_changes", id, R"(,"paths":[])").ok);
  EXPECT_EQ(r.read("i.tsx"), "changed");
  ASSERT_TRUE(call("discard_changes", id, R"(,"paths":["[id].tsx"])").ok);
  EXPECT_EQ(last_log().command, "git checkout --");
  EXPECT_EQ(r.read("[id].tsx"), "x");
  EXPECT_EQ(r.read("i.tsx"), "changed");

  ASSERT_TRUE(call("stage_all", id).ok);
  EXPECT_EQ(last_log().args, std::vector<std::string>{"-A"});
  EXPECT_EQ(r.porcelain(), (std::vector<std::string>{"M  a.txt", "M  i.tsx", "A  naïve.txt"}));
  ASSERT_TRUE(call("unstage_all", id).ok);
  EXPECT_EQ(r.porcelain(), (std::vector<std::string>{" M a.txt", " M i.tsx", "?? naïve.txt"}));
  ASSERT_TRUE(call("discard_all_changes", id).ok);
  EXPECT_EQ(last_log().command, "git reset --hard HEAD");
  EXPECT_EQ(r.porcelain(), std::vector<std::string>{"?? naïve.txt"});

  // No row: no log entry. A row whose folder is no repository: the entry failed with the text.
  auto before = command_log::get_command_log().size();
  EXPECT_EQ(call("stage_all", "nope").body, "Repository not found");
  EXPECT_EQ(command_log::get_command_log().size(), before);
  std::filesystem::remove_all(r.path() / ".git");
  auto failed = call("stage_files", id, R"(,"paths":["a.txt"])");
  ASSERT_FALSE(failed.ok);
  EXPECT_EQ(failed.body.rfind("Error opening repository: ", 0), 0u);
  EXPECT_EQ(last_log().error.value_or(""), failed.body);

  Repo fresh;
  fresh.write("x", "x");
  fresh.git({"add", "x"});
  auto fid = add(fresh);
  EXPECT_EQ(call("unstage_all", fid).body.rfind("Error unstaging all files: ", 0), 0u);
}

TEST_F(WorkingTreeCommands, CommitsAmendsFixupsAndTheirUndoEntries) {
  Repo r;
  r.write("a.txt", "a");
  r.git({"add", "a.txt"});
  auto id = add(r);

  auto first = call("create_commit", id, R"(,"message":"first","description":"   \n\t")");
  ASSERT_TRUE(first.ok) << first.body;
  EXPECT_EQ(r.git({"log", "-1", "--format=%B"}), "first\n");
  EXPECT_TRUE(undo_->history(id).empty());  // a first commit has nothing to go back to
  EXPECT_EQ(last_log().args, (std::vector<std::string>{"-m", "first"}));

  r.write("b.txt", "b");
  r.git({"add", "b.txt"});
  std::string subject(48, 's');
  subject += "\xE2\x82\xAC and more";
  auto second = call("create_commit", id,
                     ",\"message\":" + q(subject) + R"(,"description":" body one\nbody two")");
  ASSERT_TRUE(second.ok) << second.body;
  EXPECT_EQ(r.git({"log", "-1", "--format=%B"}), subject + "\n\n body one\nbody two\n");
  auto hist = undo_->history(id);
  ASSERT_EQ(hist.size(), 1u);
  EXPECT_EQ(hist[0].description, "Commit: " + std::string(48, 's'));
  EXPECT_EQ(hist[0].undo_data["previous_head"], json::Value::parse(first.body));
  EXPECT_EQ(hist[0].undo_data["reset_mode"], "mixed");

  auto head = h_.ok_json("get_head_commit", "{\"repoId\":" + q(id) + "}");
  EXPECT_EQ(head["message"], subject);
  EXPECT_EQ(head["description"], " body one\nbody two");
  EXPECT_EQ(head["can_amend"], true);

  auto amended = call("amend_commit", id, R"(,"message":"amended","description":"second line")");
  ASSERT_TRUE(amended.ok);
  EXPECT_EQ(r.git({"log", "-1", "--format=%B"}), "amended\n\nsecond line\n");
  EXPECT_EQ(last_log().args, (std::vector<std::string>{"--amend", "-m", "amended\n\nsecond line"}));
  EXPECT_EQ(undo_->history(id).size(), 1u);

  std::string long_message(120, 'm');
  ASSERT_TRUE(call("edit_commit_message", id, ",\"newMessage\":" + q(long_message)).ok);
  EXPECT_EQ(last_log().command, "git commit --amend");
  EXPECT_EQ(last_log().args[1], std::string(50, 'm'));
  EXPECT_EQ(r.git({"log", "-1", "--format=%B"}), long_message + "\n");

  r.write("c.txt", "c");
  r.git({"add", "c.txt"});
  auto fix = call("create_fixup_commit", id, R"(,"targetMessage":"fix the\nthing")");
  ASSERT_TRUE(fix.ok) << fix.body;
  EXPECT_EQ(r.git({"log", "-1", "--format=%B"}), "fixup! fix the\nthing\n");
  EXPECT_EQ(undo_->history(id)[0].description, "Fixup commit for: fix the\nthing");
  EXPECT_EQ(last_log().command, "git commit (fixup)");

  Repo empty;
  auto eid = add(empty);
  auto no_head = call("get_head_commit", eid);
  EXPECT_FALSE(no_head.ok);
  EXPECT_EQ(no_head.body.rfind("Error getting HEAD info: ", 0), 0u);
  EXPECT_EQ(call("amend_commit", eid, R"(,"message":"x")").body.rfind("Error amending commit: ", 0),
            0u);
}

TEST_F(WorkingTreeCommands, ProfileIdentityAndSigningThatIsNotAvailableRefusesTheCommit) {
  models::Profile p;
  p.id = "p1";
  p.name = "Work";
  p.git_name = "Pro File";
  p.git_email = "pro@example.com";
  ASSERT_TRUE(db_->insert_profile(p).ok());
  Repo r;
  r.commit_file("a.txt", "a");
  auto id = h_.ok_json("open_repo", "{\"path\":" + q(r.dir()) + ",\"profileId\":\"p1\"}")["id"]
                .get<std::string>();
  r.write("b.txt", "b");
  r.git({"add", "b.txt"});
  ASSERT_TRUE(call("create_commit", id, R"(,"message":"by profile")").ok);
  EXPECT_EQ(r.git({"log", "-1", "--format=%an <%ae>"}), "Pro File <pro@example.com>\n");

  sqlite3* conn = nullptr;
  ASSERT_EQ(sqlite3_open(db_->file().c_str(), &conn), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(
          conn,
          "INSERT INTO integrations (id, integration_type, owner_profile_id, gpg_sign_commits, "
          "gpg_key_id, created_at) VALUES ('i1', 'github', 'p1', 1, 'ABCDEF', 0)",
          nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(conn);
  r.write("c.txt", "c");
  r.git({"add", "c.txt"});
  auto head = r.head();
  auto signed_commit = call("create_commit", id, R"(,"message":"must be signed")");
  ASSERT_FALSE(signed_commit.ok);
  // gpg has no key of that id: the commit is refused rather than made unsigned.
  EXPECT_EQ(signed_commit.body.rfind("Error creating commit: Error executing GPG: GPG signing failed: ", 0), 0u)
      << signed_commit.body;
  EXPECT_EQ(r.head(), head);
  EXPECT_EQ(last_log().args, (std::vector<std::string>{"-S", "-m", "must be signed"}));
  EXPECT_EQ(last_log().error.value_or(""), signed_commit.body);
}

TEST_F(WorkingTreeCommands, ResetDeleteHeadAndParent) {
  Repo r;
  r.commit_file("a.txt", "1");
  auto c1 = r.head();
  r.commit_file("a.txt", "2");
  auto c2 = r.head();
  auto id = add(r);

  EXPECT_EQ(call("get_commit_parent", id, ",\"commitOid\":" + q(c1)).body, "null");
  EXPECT_EQ(call("get_commit_parent", id, ",\"commitOid\":" + q(c2)).body, q(c1));
  EXPECT_EQ(call("get_commit_parent", id, R"(,"commitOid":"xyz")")
                .body.rfind("Error getting parent: ", 0),
            0u);

  ASSERT_TRUE(call("reset_to_commit", id, ",\"commitOid\":" + q(c1) + R"(,"mode":"soft")").ok);
  EXPECT_EQ(last_log().args, (std::vector<std::string>{"reset", "--soft", c1.substr(0, 7)}));
  EXPECT_EQ(r.porcelain(), std::vector<std::string>{"M  a.txt"});
  auto e = undo_->history(id).at(0);
  EXPECT_EQ(e.operation, "reset");
  EXPECT_EQ(e.description, "Reset --soft to " + c1.substr(0, 7));
  EXPECT_EQ(e.undo_data["previous_head"], c2);
  EXPECT_EQ(e.undo_data["reset_mode"], "soft");

  auto bad = call("reset_to_commit", id, R"(,"commitOid":"zz","mode":"hard")");
  EXPECT_EQ(bad.body.rfind("Error resetting: ", 0), 0u);

  ASSERT_TRUE(call("reset_to_commit", id, ",\"commitOid\":" + q(c2) + R"(,"mode":"hard")").ok);
  ASSERT_TRUE(call("delete_head_commit", id).ok);
  EXPECT_EQ(r.head(), c1);
  EXPECT_EQ(r.porcelain(), std::vector<std::string>{" M a.txt"});
  auto d = undo_->history(id).at(0);
  EXPECT_EQ(d.operation, "delete_commit");
  EXPECT_EQ(d.description, "Deleted commit " + c2.substr(0, 7));
  EXPECT_EQ(d.undo_data["reset_mode"], "mixed");
  auto root = call("delete_head_commit", id);
  EXPECT_EQ(root.body.rfind("Error deleting commit: ", 0), 0u);
  EXPECT_EQ(undo_->history(id).size(), 3u);
}

// ---------------------------------------------------------------------------------------------

TEST(UndoService, KeepsTwentyNewestFirstPerRepository) {
  services::UndoService u;
  for (int i = 0; i < 21; ++i) {
    services::UndoEntry e;
    e.id = "e" + std::to_string(i);
    e.repo_id = "r1";
    u.push(e);
  }
  services::UndoEntry other;
  other.id = "x";
  other.repo_id = "r2";
  u.push(other);
  auto h = u.history("r1");
  ASSERT_EQ(h.size(), 20u);
  EXPECT_EQ(h.front().id, "e20");
  EXPECT_EQ(h.back().id, "e1");
  EXPECT_FALSE(u.take("r1", "x").has_value());
  EXPECT_EQ(u.take("r1", "e10")->id, "e10");
  EXPECT_EQ(u.history("r1")[10].id, "e9");
  EXPECT_EQ(u.pop_latest("r1")->id, "e20");
  u.clear("r1");
  EXPECT_TRUE(u.history("r1").empty());
  EXPECT_FALSE(u.pop_latest("r1").has_value());
  EXPECT_EQ(u.history("r2").size(), 1u);
  auto id = services::new_uuid_v4();
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
}

TEST_F(WorkingTreeCommands, UndoNeverDestroysUncommittedWork) {
  Repo r;
  r.commit_file("a.txt", "1");
  auto c1 = r.head();
  auto id = add(r);
  r.write("a.txt", "2");
  r.git({"add", "a.txt"});
  ASSERT_TRUE(call("create_commit", id, R"(,"message":"second")").ok);

  // Undo of a commit: a mixed reset; the work stays in the work tree.
  auto undone = call("undo_last_operation", id);
  ASSERT_TRUE(undone.ok) << undone.body;
  EXPECT_EQ(json::Value::parse(undone.body), "Undone: Commit: second");
  EXPECT_EQ(r.head(), c1);
  EXPECT_EQ(r.read("a.txt"), "2");
  EXPECT_EQ(r.porcelain(), std::vector<std::string>{" M a.txt"});
  EXPECT_EQ(last_log().command, "git reset (undo)");
  EXPECT_EQ(last_log().args, (std::vector<std::string>{"--mixed", c1.substr(0, 7)}));
  EXPECT_EQ(call("undo_last_operation", id).body, "Nothing to undo");

  // A hard reset undone while the tree holds changes: refused, and the entry stays.
  r.git({"commit", "-qam", "two"});
  auto c2 = r.head();
  ASSERT_TRUE(call("reset_to_commit", id, ",\"commitOid\":" + q(c1) + R"(,"mode":"hard")").ok);
  r.write("a.txt", "precious");
  auto refused = call("undo_last_operation", id);
  ASSERT_FALSE(refused.ok);
  EXPECT_NE(refused.body.find("uncommitted changes"), std::string::npos) << refused.body;
  EXPECT_EQ(r.read("a.txt"), "precious");
  ASSERT_EQ(undo_->history(id).size(), 1u);
  // An untracked file that the target commit would overwrite counts as work too.
  r.git({"checkout", "--", "a.txt"});
  r.git({"checkout", "-q", "-b", "tmp", c2});
  r.commit_file("only-in-c3.txt", "c3");
  auto c3 = r.head();
  r.git({"checkout", "-q", "main"});
  services::UndoEntry manual = undo_->history(id)[0];
  manual.id = services::new_uuid_v4();
  manual.undo_data["previous_head"] = c3;
  undo_->push(manual);
  r.write("only-in-c3.txt", "mine");
  EXPECT_FALSE(call("undo_specific", id, ",\"entryId\":" + q(manual.id)).ok);
  EXPECT_EQ(r.read("only-in-c3.txt"), "mine");
  std::filesystem::remove(r.path() / "only-in-c3.txt");
  ASSERT_TRUE(call("undo_specific", id, ",\"entryId\":" + q(manual.id)).ok);
  EXPECT_EQ(r.head(), c3);
  r.git({"reset", "-q", "--hard", c1});
  // On a clean tree the hard undo of the hard reset runs.
  auto ok = call("undo_last_operation", id);
  ASSERT_TRUE(ok.ok) << ok.body;
  EXPECT_EQ(r.head(), c2);
  EXPECT_TRUE(r.porcelain().empty());

  // A soft reset is undone softly: staged work stays staged.
  ASSERT_TRUE(call("reset_to_commit", id, ",\"commitOid\":" + q(c1) + R"(,"mode":"soft")").ok);
  r.write("new.txt", "n");
  r.git({"add", "new.txt"});
  ASSERT_TRUE(call("undo_last_operation", id).ok);
  EXPECT_EQ(r.head(), c2);
  EXPECT_EQ(r.porcelain(), std::vector<std::string>{"A  new.txt"});

  EXPECT_EQ(call("undo_specific", id, R"(,"entryId":"nope")").body, "Undo entry not found");
  ASSERT_TRUE(call("clear_undo_history", id).ok);
  EXPECT_EQ(call("get_undo_history", id).body, "[]");
}

TEST_F(WorkingTreeCommands, UndoRecreatesBranchesAndReportsBadEntries) {
  Repo r;
  r.commit_file("a.txt", "1");
  auto id = add(r);
  auto row = db_->get_repository(id);
  auto entry = [&](std::string type, json::Value data) {
    services::UndoEntry e;
    e.id = services::new_uuid_v4();
    e.operation = "branch_delete";
    e.description = "Deleted branch gone";
    e.repo_id = id;
    e.repo_path = (*row)->path;
    e.undo_type = std::move(type);
    e.undo_data = std::move(data);
    undo_->push(e);
    return e.id;
  };
  entry("branch_recreate", {{"branch_name", "gone"}, {"commit_oid", r.head()}});
  auto ok = call("undo_last_operation", id);
  ASSERT_TRUE(ok.ok) << ok.body;
  EXPECT_EQ(r.git({"rev-parse", "gone"}).substr(0, 40), r.head());
  EXPECT_EQ(last_log().command, "git branch (undo delete)");
  entry("branch_recreate", {{"branch_name", "gone"}, {"commit_oid", r.head()}});
  auto exists = call("undo_last_operation", id);
  EXPECT_EQ(exists.body.rfind("Error recreating branch: ", 0), 0u) << exists.body;

  struct Case {
    const char* type;
    json::Value data;
    std::string answer;
  };
  std::vector<Case> cases = {
      {"branch_recreate", json::Value{{"commit_oid", "x"}}, "Missing branch_name in undo data"},
      {"branch_recreate", json::Value{{"branch_name", "b"}}, "Missing commit_oid in undo data"},
      {"reflog", json::Value{{"reset_mode", "mixed"}}, "Missing previous_head in undo data"},
      {"strange", json::Value::object(), "Unknown undo type: strange"},
  };
  for (auto& c : cases) {
    undo_->clear(id);
    entry(c.type, c.data);
    EXPECT_EQ(call("undo_last_operation", id).body, c.answer);
  }
  undo_->clear(id);
  entry("noop", json::Value::object());
  EXPECT_EQ(call("undo_last_operation", id).body,
            q("Operation 'branch_delete' cannot be undone automatically"));

  entry("reflog", {{"previous_head", r.head()}});
  ASSERT_TRUE(db_->delete_repository(id).ok());
  EXPECT_EQ(call("undo_last_operation", id).body, "Repository not found");
}

}  // namespace
}  // namespace sarovel
