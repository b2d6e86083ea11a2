// Git LFS through the dispatcher with Debian's git-lfs: a file:// remote carries the objects
// (no LFS server is needed for it), and the locks go to a fake of the locking API on 127.0.0.1
// that records what git-lfs asks.
#include <gtest/gtest.h>

#include <mutex>

#include "commands/remotes/repo_tools_fixture.h"
#include "services/remotes/lfs.h"
#include "support/local_server.h"

namespace sarovel {
namespace {

namespace fs = std::filesystem;
using test::cq;
using test::GitRepo;

class Lfs : public test::RepoToolsFixture {};

TEST_F(Lfs, TrackCommitPushCloneListPullPrune) {
  src_.commit_file("readme.txt", "r\n", "start");
  auto id = add_row(src_);
  ASSERT_TRUE(call("install_lfs", id).ok);
  EXPECT_EQ(test::trim(src_.git("config", "--global", "filter.lfs.clean")), "git-lfs clean -- %f");
  ASSERT_TRUE(call("track_lfs_pattern", id, ",\"pattern\":\"*.bin\"").ok);
  EXPECT_EQ(last_log().command, "git lfs track");
  EXPECT_EQ(last_log().args, (std::vector<std::string>{"*.bin"}));
  EXPECT_EQ(test::trim(src_.git("check-attr", "filter", "--", "a.bin")), "a.bin: filter: lfs");

  const std::string one(3000, '\x01'), two = "second \x02 object";
  src_.write_file("a.bin", one);
  src_.write_file("x - y.bin", two);
  src_.git("add", "--", ".gitattributes", "a.bin", "x - y.bin");
  src_.commit_all("binaries");

  auto st = ok("get_lfs_status", id);
  EXPECT_EQ(st["installed"], true);
  EXPECT_EQ(st["tracked_patterns"], json::Value::parse("[\"*.bin\"]"));
  ASSERT_EQ(st["files"].size(), 2u) << st.dump();

  GitRepo bare = GitRepo::bare();
  const std::string url = "file://" + bare.path().string();
  src_.git("push", "-q", url, "main");

  fs::path dest = work_.path() / "copy";
  platform::ProcessOptions skip;
  skip.set("GIT_LFS_SKIP_SMUDGE", "1");
  auto cloned = src_.run({"clone", "-q", "--", url, dest.string()}, skip);
  ASSERT_TRUE(cloned.success()) << cloned.err;
  auto copy_id = add_row_at(dest);

  // With a remote, git-lfs names its endpoint.
  EXPECT_EQ(ok("get_lfs_status", copy_id)["initialized"], true);
  auto files = ok("list_lfs_files", copy_id);
  ASSERT_EQ(files.size(), 2u) << files.dump();
  std::map<std::string, json::Value> by_path;
  for (const auto& f : files) by_path[f["path"]] = f;
  ASSERT_TRUE(by_path.count("x - y.bin")) << files.dump();
  EXPECT_EQ(by_path["a.bin"]["cached"], false);
  EXPECT_EQ(by_path["x - y.bin"]["cached"], false);
  EXPECT_EQ(by_path["a.bin"]["oid"].get<std::string>().size(), 64u);
  EXPECT_NE(slurp(dest / "a.bin"), one) << "still a pointer";

  auto pulled = call("lfs_pull", copy_id);
  ASSERT_TRUE(pulled.ok) << pulled.body;
  EXPECT_EQ(slurp(dest / "a.bin"), one);
  EXPECT_EQ(slurp(dest / "x - y.bin"), two);
  for (const auto& f : ok("list_lfs_files", copy_id)) EXPECT_EQ(f["cached"], true) << f.dump();

  auto pruned = call("lfs_prune", id);
  EXPECT_TRUE(pruned.ok) << pruned.body;
  EXPECT_EQ(last_log().command, "git lfs prune");
}

TEST_F(Lfs, PatternsAndPathsThatPassForOptionsAreRefused) {
  src_.commit_file("readme.txt", "r\n", "start");
  src_.write_file(".gitattributes", "*.dat filter=lfs diff=lfs merge=lfs -text\n");
  src_.commit_all("attrs");
  auto id = add_row(src_);
  struct Case {
    const char* command;
    std::string args;
    const char* lead;
  };
  const Case cases[] = {
      {"track_lfs_pattern", ",\"pattern\":\"--lockable\"",
       "Error tracking LFS pattern: LFS pattern must not begin"},
      {"track_lfs_pattern", ",\"pattern\":" + cq("*.x\n*.y filter=evil"),
       "Error tracking LFS pattern: LFS pattern must not hold"},
      {"untrack_lfs_pattern", ",\"pattern\":\"-x\"",
       "Error untracking LFS pattern: LFS pattern must not begin"},
      {"lock_lfs_file", ",\"path\":\"-x\"", "Error locking LFS file: Lock path must not begin"},
      {"unlock_lfs_file", ",\"path\":\"-x\"", "Error unlocking LFS file: Lock path must not begin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto r = call(c.command, id, c.args);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.body.rfind(c.lead, 0), 0u) << r.body;
    EXPECT_EQ(last_log().error, r.body);
    EXPECT_EQ(src_.read_file(".gitattributes"), "*.dat filter=lfs diff=lfs merge=lfs -text\n");
  }
}

// The locking API as git-lfs speaks it: list, create, unlock (with force) and verify.
class FakeLocks {
 public:
  FakeLocks() {
    auto& s = server_.server();
    s.Get("/locks", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      std::lock_guard lock(mu_);
      json::Value list = json::Value::array();
      for (const auto& l : locks_)
        if ((!req.has_param("path") || l["path"] == req.get_param_value("path")) &&
            (!req.has_param("id") || l["id"] == req.get_param_value("id")))
          list.push_back(l);
      reply(res, 200, {{"locks", list}});
    });
    s.Post("/locks", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      auto body = json::Value::parse(req.body);
      std::lock_guard lock(mu_);
      json::Value l = {{"id", std::to_string(++next_)},
                       {"path", body["path"]},
                       {"locked_at", "2026-12-31T12:00:00Z"},
                       {"owner", {{"name", "Alice"}}}};
      locks_.push_back(l);
      reply(res, 201, {{"lock", l}});
    });
    s.Post("/locks/verify", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      reply(res, 200, {{"ours", json::Value::array()}, {"theirs", json::Value::array()}});
    });
    s.Post(R"(/locks/(\d+)/unlock)", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      std::lock_guard lock(mu_);
      for (auto it = locks_.begin(); it != locks_.end(); ++it)
        if ((*it)["id"] == req.matches[1].str()) {
          json::Value l = *it;
          locks_.erase(it);
          reply(res, 200, {{"lock", l}});
          return;
        }
      reply(res, 404, {{"message", "no such lock"}});
    });
  }
  std::string url() const { return server_.base(); }
  std::vector<std::string> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::string last_body(const std::string& start) {
    std::lock_guard lock(mu_);
    for (auto it = requests_.rbegin(); it != requests_.rend(); ++it)
      if (it->rfind(start, 0) == 0) return bodies_[requests_.rend() - it - 1];
    return {};
  }

 private:
  void record(const httplib::Request& req) {
    std::lock_guard lock(mu_);
    std::string line = req.method + " " + req.path;
    if (req.has_param("path")) line += "?path=" + req.get_param_value("path");
    if (req.has_param("id")) line += "?id=" + req.get_param_value("id");
    requests_.push_back(line);
    bodies_.push_back(req.body);
  }
  static void reply(httplib::Response& res, int status, const json::Value& body) {
    res.status = status;
    res.set_content(body.dump(), "application/vnd.git-lfs+json");
  }
  test::LocalServer server_;
  std::mutex mu_;
  std::vector<json::Value> locks_;
  std::vector<std::string> requests_, bodies_;
  int next_ = 0;
};

TEST_F(Lfs, LocksAgainstTheLockingApi) {
  FakeLocks fake;
  src_.commit_file("readme.txt", "r\n", "start");
  auto id = add_row(src_);
  ASSERT_TRUE(call("install_lfs", id).ok);
  ASSERT_TRUE(call("track_lfs_pattern", id, ",\"pattern\":\"*.bin\"").ok);
  src_.write_file("a.bin", "a");
  src_.write_file("b.bin", "b");
  src_.git("add", "--", ".gitattributes", "a.bin", "b.bin");
  src_.commit_all("binaries");
  src_.git("config", "lfs.url", fake.url());

  auto lock = ok("lock_lfs_file", id, ",\"path\":\"a.bin\"");
  EXPECT_EQ(lock["id"], "1");
  EXPECT_EQ(lock["path"], "a.bin");
  EXPECT_EQ(lock["owner"], "Alice");
  EXPECT_EQ(lock["locked_at"], "2026-12-31T12:00:00Z");
  EXPECT_EQ(json::Value::parse(fake.last_body("POST /locks"))["path"], "a.bin");
  ok("lock_lfs_file", id, ",\"path\":\"b.bin\"");

  auto locks = ok("get_lfs_locks", id);
  ASSERT_EQ(locks.size(), 2u) << locks.dump();
  // The text listing that the fallback reads gives the same locks, without the time.
  auto text = src_.git("lfs", "locks");
  std::vector<models::LfsLock> from_text;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (auto l = services::parse_lfs_lock_line(text.substr(start, end - start)))
      from_text.push_back(*l);
    start = end == std::string::npos ? text.size() : end + 1;
  }
  ASSERT_EQ(from_text.size(), 2u) << text;
  for (std::size_t i = 0; i < 2; ++i) {
    bool found = false;
    for (const auto& j : locks)
      found |= j["id"] == from_text[i].id && j["path"] == from_text[i].path &&
               j["owner"] == from_text[i].owner;
    EXPECT_TRUE(found) << from_text[i].path;
    EXPECT_EQ(from_text[i].locked_at, "");
  }

  // By path: git-lfs finds the id of the path's lock and asks without force.
  ASSERT_TRUE(call("unlock_lfs_file", id, ",\"path\":\"a.bin\",\"id\":\"2\"").ok);
  EXPECT_EQ(json::Value::parse(fake.last_body("POST /locks/1/unlock")).value("force", false),
            false);
  // Forced, by id: the path only names the console entry.
  ASSERT_TRUE(call("unlock_lfs_file", id, ",\"path\":\"b.bin\",\"force\":true,\"id\":\"2\"").ok);
  EXPECT_EQ(json::Value::parse(fake.last_body("POST /locks/2/unlock"))["force"], true);
  EXPECT_EQ(last_log().command, "git lfs unlock");
  EXPECT_EQ(last_log().args, (std::vector<std::string>{"b.bin"}));
  EXPECT_EQ(ok("get_lfs_locks", id).size(), 0u);
  auto asked = fake.requests();
  EXPECT_NE(std::find(asked.begin(), asked.end(), "GET /locks?path=a.bin"), asked.end())
      << testing::PrintToString(asked);
}

TEST(LfsParsing, Lines) {
  const std::string oid(64, 'e');
  struct FileCase {
    std::string line;
    bool parsed;
    std::string path;
    bool cached;
  };
  const FileCase files[] = {
      {oid + " * a.bin", true, "a.bin", true},
      {oid + " - a.bin\n", true, "a.bin", false},
      {oid + " * x - y.bin", true, "x - y.bin", true},
      {oid + " - dir/ * star.bin", true, "dir/ * star.bin", false},
      {oid + " ? a.bin", false, "", false},
      {"nothing here", false, "", false},
      {"", false, "", false},
  };
  for (const auto& c : files) {
    SCOPED_TRACE(c.line);
    auto f = services::parse_lfs_file_line(c.line);
    ASSERT_EQ(f.has_value(), c.parsed);
    if (!f) continue;
    EXPECT_EQ(f->oid, oid);
    EXPECT_EQ(f->path, c.path);
    EXPECT_EQ(f->cached, c.cached);
  }
  const std::pair<const char*, std::optional<std::string>> patterns[] = {
      {"Listing tracked patterns", std::nullopt},
      {"    *.bin (.gitattributes)", "*.bin"},
      {"    a (b).psd (sub/.gitattributes)", "a (b).psd"},
      {"  *.iso", "*.iso"},
      {"   ", std::nullopt},
  };
  for (const auto& [line, want] : patterns)
    EXPECT_EQ(services::parse_tracked_pattern_line(line), want) << line;

  struct LockCase {
    const char* line;
    std::optional<std::string> id, path, owner;
  };
  const LockCase locks[] = {
      {"a.bin   \tAlice\tID:12", "12", "a.bin", "Alice"},
      {"a.bin\tAlice\t7", "7", "a.bin", "Alice"},
      {"a.bin\tAlice", std::nullopt, std::nullopt, std::nullopt},
      {"a.bin Alice ID:3", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : locks) {
    SCOPED_TRACE(c.line);
    auto l = services::parse_lfs_lock_line(c.line);
    ASSERT_EQ(l.has_value(), c.id.has_value());
    if (!l) continue;
    EXPECT_EQ(l->id, *c.id);
    EXPECT_EQ(l->path, *c.path);
    EXPECT_EQ(l->owner, *c.owner);
    EXPECT_EQ(l->locked_at, "");
  }
  // Without locked_at the JSON listing is unreadable, so the text listing is read instead; an
  // extra key is passed over.
  EXPECT_FALSE(services::parse_lfs_locks_json(R"([{"id":"1","path":"a","owner":{"name":"A"}}])"));
  auto extra = services::parse_lfs_locks_json(
      R"([{"id":"1","path":"a","owner":{"name":"A"},"locked_at":"t","unlocked_at":"u"}])");
  ASSERT_TRUE(extra) << extra.error();
  EXPECT_EQ((*extra)[0].owner, "A");
}

}  // namespace
}  // namespace sarovel
