// A long commit graph over the real loopback server: sent in chunks while its rows are laid
// out, it is byte for byte the text that is built whole; the connection carries the next request
// after it; a client that does not read holds back only its own answer; and a commit that turns
// out damaged after the first rows went out breaks the answer instead of cutting it short.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "db/database.h"
#include "ipc/json.h"
#include "services/history/commit_index.h"
#include "services/history/graph_builder.h"
#include "services/history/graph_cache.h"
#include "services/history/pack_reader.h"
#include "services/repository/git_service.h"
#include "shell/loopback_fixture.h"
#include "support/git_repo.h"
#include "support/temp_env.h"

namespace sarovel::shell {
namespace {

namespace fs = std::filesystem;

constexpr int kCommits = 10000;
const std::string kWhole = "100000";

// A history made by git: a main line with a side branch merged back every fifty commits,
// annotated and lightweight tags, a stash, a few loose commits on top of the packed ones, and
// git's commit-graph file.
void make_history(test::GitRepo& repo) {
  std::string s;
  for (int v = 0; v < kCommits; ++v) {
    const bool side = v % 50 >= 40;
    s += std::string("commit refs/heads/") + (side ? "side" : "main") + "\n";
    s += "author Ann <ann@example.com> " + std::to_string(1600000000 + v * 60) + " +0100\n";
    s += "committer Cy <cy@example.com> " + std::to_string(1600000000 + v * 60) + " +0000\n";
    std::string msg = "change " + std::to_string(v) + (v % 3 ? "\n\nbody \"quoted\" line\nand another\n" : "\n");
    s += "data " + std::to_string(msg.size()) + "\n" + msg;
    if (v % 50 == 40) s += "from refs/heads/main\n";
    if (v % 50 == 0 && v) s += "merge refs/heads/side\n";
    s += "M 100644 inline f" + std::to_string(v % 7) + ".txt\ndata <<EOM\n" + std::to_string(v) + "\nEOM\n\n";
    if (v % 1000 == 0)
      s += "tag v" + std::to_string(v) + "\nfrom refs/heads/main\ntagger T <t@example.com> 1600000000 +0000\ndata 2\nt\n\n";
  }
  platform::ProcessOptions in;
  in.stdin_data = s;
  ASSERT_TRUE(repo.run({"fast-import", "--quiet"}, in).success());
  repo.git("reset", "-q", "--hard", "main");
  repo.git("tag", "light", "main~3");
  repo.git("commit-graph", "write", "--reachable");
  for (int i = 0; i < 3; ++i) {
    repo.write_file("top.txt", std::to_string(i) + "\n");
    repo.git("add", "top.txt");
    repo.git("commit", "-q", "-m", "loose " + std::to_string(i));
  }
  repo.write_file("f1.txt", "stashed\n");
  repo.git("stash", "-q");
}

// The body of a chunked answer, or nullopt when it does not end with its last chunk.
std::optional<std::string> unchunk(std::string_view body) {
  std::string out;
  for (;;) {
    size_t eol = body.find("\r\n");
    if (eol == std::string_view::npos) return std::nullopt;
    size_t n = std::stoul(std::string(body.substr(0, eol)), nullptr, 16);
    body.remove_prefix(eol + 2);
    if (n == 0) return body == "\r\n" ? std::optional<std::string>(out) : std::nullopt;
    if (body.size() < n + 2 || body.substr(n, 2) != "\r\n") return std::nullopt;
    out.append(body.substr(0, n));
    body.remove_prefix(n + 2);
  }
}

class LoopbackGraphStream : public LoopbackTest {
 protected:
  LoopbackOptions options() override {
    LoopbackOptions o;
    o.limits.max_answer_backlog = 64u << 10;  // a client that does not read holds its answer soon
    return o;
  }
  void SetUp() override {
    make_history(repo);
    auto db = db::Database::open(env.data_home() / "app");
    ASSERT_TRUE(db.ok()) << db.error();
    db_ = *db;
    models::Repository r;
    r.id = "graph";
    r.name = "graph";
    r.path = repo.path().string();
    r.is_open = true;
    auto stored = db_->upsert_repository(r);
    ASSERT_TRUE(stored.ok()) << stored.error();
    repo_id = stored->id;
    state_.manage<db::Database>("db", db_);
    state_.manage<services::RepoCache>("cache", cache);
    LoopbackTest::SetUp();
  }

  std::string graph_call(const std::string& max_commits) const {
    std::string body = R"({"repoId":")" + repo_id + R"(","maxCommits":)" + max_commits + "}";
    return "POST /ipc/get_commit_graph HTTP/1.1\r\nHost: " + host_ + "\r\nOrigin: " + origin_ +
           "\r\nX-Sarovel-Session: " + session_ + "\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  // The text built whole, in this process, as a reply that is not streamed carries it.
  Result<std::string> whole_text(uint32_t max_commits) {
    services::CommitIndex::forget_all();
    auto svc = services::GitService::open(repo.path().string());
    if (!svc) return Err{svc.error()};
    return services::build_commit_graph_json(svc->raw(), max_commits);
  }

  test::TempEnv env;
  test::GitRepo repo;
  std::shared_ptr<db::Database> db_;
  // Graphs of 1,000 rows and more are streamed.
  std::shared_ptr<services::RepoCache> cache =
      std::make_shared<services::RepoCache>(services::GraphCacheLimits{64, size_t(256) << 20, 1000});
  std::string repo_id;
};

TEST_F(LoopbackGraphStream, StreamedGraphIsTheWholeTextAndTheConnectionGoesOn) {
  auto expected = whole_text(100000);
  ASSERT_TRUE(expected) << expected.error();
  {
    // the same text as the records give
    auto svc = services::GitService::open(repo.path().string());
    ASSERT_TRUE(svc);
    auto built = services::build_commit_graph(svc->raw(), 100000);
    ASSERT_TRUE(built) << built.error();
    ASSERT_EQ(built->nodes.size(), size_t(kCommits + 3));
    ASSERT_EQ(*expected, json::to_json(*built));
  }
  auto c = client();
  c.set_keep_alive(true);
  for (int round = 0; round < 2; ++round) {
    // The first is streamed; its text is small enough to be kept, and the second is the kept one.
    SCOPED_TRACE(round);
    auto r = c.Post("/ipc/get_commit_graph", good(), R"({"repoId":")" + repo_id + R"(","maxCommits":)" + kWhole + "}",
                    "application/json");
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    ASSERT_EQ(r->status, 200) << r->body.substr(0, 200);
    EXPECT_EQ(r->get_header_value("Transfer-Encoding"), round == 0 ? "chunked" : "");
    EXPECT_EQ(r->has_header("Content-Length"), round == 1);
    EXPECT_TRUE(r->body == *expected) << "streamed " << r->body.size() << " bytes, whole " << expected->size();
    // A short graph on the same connection, answered whole.
    auto shorter = c.Post("/ipc/get_commit_graph", good(), R"({"repoId":")" + repo_id + R"(","maxCommits":500})",
                          "application/json");
    ASSERT_TRUE(shorter) << httplib::to_string(shorter.error());
    ASSERT_EQ(shorter->status, 200);
    EXPECT_TRUE(shorter->has_header("Content-Length"));
    auto expected_short = whole_text(500);
    ASSERT_TRUE(expected_short);
    EXPECT_TRUE(shorter->body == *expected_short);
  }
}

TEST_F(LoopbackGraphStream, AnHttp10ClientIsAnsweredWhole) {
  auto expected = whole_text(100000);
  ASSERT_TRUE(expected) << expected.error();
  RawConnection c(port());
  std::string request = graph_call(kWhole);
  request.replace(request.find("HTTP/1.1"), 8, "HTTP/1.0");
  ASSERT_TRUE(c.send_all(request));
  auto r = c.read_response(60s);
  ASSERT_TRUE(r);
  size_t head_end = r->find("\r\n\r\n");
  EXPECT_EQ(r->substr(0, head_end).find("chunked"), std::string::npos);
  EXPECT_TRUE(r->substr(head_end + 4) == *expected);
}

TEST_F(LoopbackGraphStream, AClientThatDoesNotReadHoldsOnlyItsOwnAnswer) {
  auto expected = whole_text(100000);
  ASSERT_TRUE(expected) << expected.error();
  RawConnection slow(port());
  ASSERT_TRUE(slow.connected());
  int small = 4096;
  ::setsockopt(slow.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_TRUE(slow.send_all(graph_call(kWhole)));
  // The answer has begun, and waits for this client.
  std::string got = slow.receive_once(30s);
  ASSERT_FALSE(got.empty());
  // Meanwhile other requests are answered.
  for (int i = 0; i < 3; ++i) {
    auto c = client();
    auto r = c.Post("/ipc/get_commit_graph", good(), R"({"repoId":")" + repo_id + R"(","maxCommits":500})",
                    "application/json");
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, 200);
    auto ready = c.Post("/ipc/app_ready", good(), "{}", "application/json");
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->status, 200);
  }
  // It goes away without reading: its answer is dropped, and the next one is made whole.
  { RawConnection gone = std::move(slow); }
  auto c = client();
  auto r = c.Post("/ipc/get_commit_graph", good(), R"({"repoId":")" + repo_id + R"(","maxCommits":)" + kWhole + "}",
                  "application/json");
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  ASSERT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Transfer-Encoding"), "chunked");
  EXPECT_TRUE(r->body == *expected) << r->body.size() << " bytes against " << expected->size();
}

TEST_F(LoopbackGraphStream, ClientsThatNeverReadHoldNoWorker) {
  // More clients than the program has workers for its asynchronous commands, each asking for a
  // graph of its own (so that each is made for it, not taken from the cache) and reading only
  // its first bytes.
  constexpr int kSlow = 66;
  constexpr int kReader = 7;
  auto expected = whole_text(100000);  // every graph here holds the whole history
  ASSERT_TRUE(expected) << expected.error();
  std::vector<RawConnection> slow;
  std::vector<std::string> first(kSlow);
  slow.reserve(kSlow);
  for (int i = 0; i < kSlow; ++i) {
    slow.emplace_back(port());
    ASSERT_TRUE(slow.back().connected());
    // One of them reads at last, through a window of the usual size.
    int small = 4096;
    if (i != kReader) ::setsockopt(slow.back().fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(slow.back().send_all(graph_call(std::to_string(100000 + i))));
    first[i] = slow.back().receive_once(30s);
    ASSERT_FALSE(first[i].empty()) << i;
  }
  // Asynchronous commands still answer, whole graphs included, to a client that reads.
  auto c = client();
  c.set_read_timeout(20, 0);
  auto r = c.Post("/ipc/get_commit_graph", good(), R"({"repoId":")" + repo_id + R"(","maxCommits":)" + kWhole + "}",
                  "application/json");
  ASSERT_TRUE(r) << "no answer while clients that do not read held " << kSlow << " graphs";
  ASSERT_EQ(r->status, 200);
  EXPECT_TRUE(r->body == *expected) << r->body.size() << " bytes against " << expected->size();
  auto shorter = c.Post("/ipc/get_commit_graph", good(), R"({"repoId":")" + repo_id + R"(","maxCommits":500})",
                        "application/json");
  ASSERT_TRUE(shorter);
  EXPECT_EQ(shorter->status, 200);
  // A slow client that reads at last takes its whole graph.
  RawConnection& reader = slow[kReader];
  std::string got = first[kReader];
  ASSERT_TRUE(eventually_true(
      [&] {
        got += reader.receive_once(1s);
        return got.size() >= 5 && got.compare(got.size() - 5, 5, "0\r\n\r\n") == 0;
      },
      60s))
      << got.size() << " bytes against " << expected->size() << ": ..." << got.substr(got.size() - std::min<size_t>(got.size(), 40));
  const std::size_t head_end = got.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  auto body = unchunk(std::string_view(got).substr(head_end + 4));
  ASSERT_TRUE(body);
  EXPECT_TRUE(*body == *expected) << body->size() << " bytes against " << expected->size();
}

TEST_F(LoopbackGraphStream, ADamagedCommitAfterTheFirstRowsBreaksTheAnswer) {
  // A commit far down the history, whose bytes in the pack are overwritten; the commit-graph
  // file still names it, so nothing reads it before its row.
  const std::string damaged = repo.git("rev-list", "--topo-order", "--date-order", "--branches", "--skip=9000", "-n1");
  ASSERT_EQ(damaged.size() >= 40, true);
  const std::string id = damaged.substr(0, 40);
  fs::path pack;
  for (const auto& e : fs::directory_iterator(repo.path() / ".git" / "objects" / "pack"))
    if (e.path().extension() == ".idx") pack = e.path();
  ASSERT_FALSE(pack.empty());
  platform::ProcessOptions in;
  {
    std::ifstream f(pack, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    in.stdin_data = ss.str();
  }
  auto index = repo.run({"show-index"}, in);
  ASSERT_TRUE(index.success()) << index.err;
  std::istringstream lines(index.out);
  uint64_t offset = 0, next = UINT64_MAX, o;
  std::string oid, rest;
  std::vector<uint64_t> offsets;
  while (lines >> o >> oid) {
    std::getline(lines, rest);
    offsets.push_back(o);
    if (oid == id) offset = o;
  }
  ASSERT_NE(offset, 0u);
  for (uint64_t x : offsets)
    if (x > offset) next = std::min(next, x);
  ASSERT_NE(next, UINT64_MAX);
  fs::path pack_file = pack;
  pack_file.replace_extension(".pack");
  fs::permissions(pack_file, fs::perms::owner_write, fs::perm_options::add);
  {
    std::fstream f(pack_file, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(offset + (next - offset) / 2));
    const std::string junk(8, '\xa5');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
  services::PackSet::forget_all();
  // git fails on it too
  EXPECT_FALSE(repo.run({"log", "--branches", "--format=%H %s"}).success());
  auto whole = whole_text(100000);
  ASSERT_FALSE(whole);
  EXPECT_NE(whole.error().find("Cannot read commit " + id), std::string::npos) << whole.error();

  RawConnection c(port());
  ASSERT_TRUE(c.send_all(graph_call(kWhole)));
  std::string got;
  ASSERT_TRUE(c.closed_by_server(60s, &got));
  size_t head_end = got.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  ASSERT_EQ(got.rfind("HTTP/1.1 200 OK", 0), 0u) << got.substr(0, 200);
  EXPECT_FALSE(unchunk(std::string_view(got).substr(head_end + 4))) << "a broken graph ended like a whole one";

  // The rows above the damage are still served.
  auto shorter = client().Post("/ipc/get_commit_graph", good(), R"({"repoId":")" + repo_id + R"(","maxCommits":500})",
                               "application/json");
  ASSERT_TRUE(shorter);
  EXPECT_EQ(shorter->status, 200);
}

TEST_F(LoopbackGraphStream, AMissingCommitFailsBeforeTheAnswerBegins) {
  // The history packed again without one commit far down; the commit-graph file still names it.
  const std::string id =
      repo.git("rev-list", "--topo-order", "--date-order", "--branches", "--skip=9000", "-n1").substr(0, 40);
  std::string objects = repo.git("rev-list", "--objects", "--all");
  std::string kept;
  std::istringstream lines(objects);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(id, 0) != 0) kept += line.substr(0, 40) + "\n";
  fs::path pack_dir = repo.path() / ".git" / "objects" / "pack";
  std::vector<fs::path> old;
  for (const auto& e : fs::directory_iterator(pack_dir)) old.push_back(e.path());
  platform::ProcessOptions in;
  in.stdin_data = kept;
  ASSERT_TRUE(repo.run({"pack-objects", "-q", (pack_dir / "pack").string()}, in).success());
  for (const auto& p : old) fs::remove(p);
  services::PackSet::forget_all();
  EXPECT_FALSE(repo.run({"log", "--branches", "--format=%H %s"}).success());
  auto whole = whole_text(100000);
  ASSERT_FALSE(whole);

  auto c = client();
  auto r = c.Post("/ipc/get_commit_graph", good(), R"({"repoId":")" + repo_id + R"(","maxCommits":)" + kWhole + "}",
                  "application/json");
  ASSERT_TRUE(r) << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, json::to_json("Error building graph: " + whole.error()));
  EXPECT_NE(r->body.find("Cannot read commit " + id), std::string::npos) << r->body;
}

}  // namespace
}  // namespace sarovel::shell
