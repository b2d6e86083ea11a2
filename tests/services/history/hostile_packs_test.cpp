// Repositories whose packs no `git index-pack` ever checked: entries that claim sizes they do not
// hold, deltas that claim results they do not make, corrupt entries no reference reaches, a pack
// cut short, big files stored as small deltas. Each history read the page makes either equals
// git's answer on the same repository or fails with a text, the process stays up, and its
// memory stays within a bound. The hostile packs are written byte by byte with valid checksums.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "commands/history/history_command_fixture.h"
#include "services/history/pack_reader.h"

namespace sarovel {
namespace {

using test::GitRepo;
namespace fs = std::filesystem;

std::string sha1(const std::string& data) {
  unsigned char out[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
  return std::string(reinterpret_cast<const char*>(out), sizeof out);
}
std::string hex(const std::string& raw) {
  static const char d[] = "0123456789abcdef";
  std::string h;
  for (unsigned char c : raw) h += d[c >> 4], h += d[c & 15];
  return h;
}
std::string unhex(const std::string& h) {
  std::string raw;
  for (size_t i = 0; i + 1 < h.size(); i += 2) raw += char(std::stoi(h.substr(i, 2), nullptr, 16));
  return raw;
}
std::string deflated(const std::string& data) {
  uLongf n = compressBound(data.size());
  std::string out(n, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(data.data()),
           data.size());
  out.resize(n);
  return out;
}
std::string be32(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
std::string varint(uint64_t v) {
  std::string s;
  do {
    unsigned char c = v & 0x7f;
    v >>= 7;
    if (v) c |= 0x80;
    s += char(c);
  } while (v);
  return s;
}

// A pack and its version-2 index as git writes them, with whatever entries a test wants: the
// ids are the test's to choose, the sizes in the headers too.
struct PackWriter {
  struct Entry {
    std::string id;  // raw
    std::string bytes;
    uint64_t offset;
  };
  std::string pack = "PACK" + be32(2) + be32(0);
  std::vector<Entry> entries;

  // A whole object (type 1..4) or an offset delta (6) on the entry at `base`, its header
  // claiming `size`; `stream` is what follows the header (deflated data, or anything).
  uint64_t add(const std::string& id, int type, uint64_t size, const std::string& stream,
               uint64_t base = 0) {
    std::string h;
    unsigned char c = static_cast<unsigned char>((type << 4) | (size & 15));
    size >>= 4;
    while (size) {
      h += char(c | 0x80);
      c = size & 0x7f;
      size >>= 7;
    }
    h += char(c);
    const uint64_t at = pack.size();
    if (type == 6) {
      uint64_t ofs = at - base;
      std::string d(1, char(ofs & 127));
      while (ofs >>= 7) d.insert(d.begin(), char(128 | (--ofs & 127)));
      h += d;
    }
    entries.push_back({id, h + stream, at});
    pack += h + stream;
    return at;
  }
  // A real object: its id is the hash of what it holds.
  std::string add_object(const char* type_name, int type, const std::string& data) {
    std::string id = sha1(std::string(type_name) + " " + std::to_string(data.size()) + '\0' + data);
    add(id, type, data.size(), deflated(data));
    return id;
  }
  // Writes pack-<hash>.pack and .idx into the objects folder.
  void write(const fs::path& objects) {
    std::string p = pack;
    p.replace(8, 4, be32(static_cast<uint32_t>(entries.size())));
    const std::string trailer = sha1(p);
    p += trailer;
    auto sorted = entries;
    std::sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.id < b.id; });
    std::string idx = "\377tOc" + be32(2);
    for (int b = 0; b < 256; ++b) {
      uint32_t n = 0;
      for (auto& e : sorted) n += static_cast<unsigned char>(e.id[0]) <= b;
      idx += be32(n);
    }
    for (auto& e : sorted) idx += e.id;
    for (auto& e : sorted)
      idx += be32(static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.bytes.data()),
                                              static_cast<uInt>(e.bytes.size()))));
    for (auto& e : sorted) idx += be32(static_cast<uint32_t>(e.offset));
    idx += trailer;
    idx += sha1(idx);
    const fs::path dir = objects / "pack";
    fs::create_directories(dir);
    const std::string name = "pack-" + hex(trailer);
    std::ofstream(dir / (name + ".pack"), std::ios::binary) << p;
    std::ofstream(dir / (name + ".idx"), std::ios::binary) << idx;
  }
};

// Under the sanitizers freed memory is held back in quarantine and every byte has its shadow:
// resident memory says nothing of what a read needed, and the bounds are not checked there.
#ifdef SAROVEL_SANITIZE
constexpr bool kMemoryBounds = false;
#else
constexpr bool kMemoryBounds = true;
#endif

// The peak of this process's resident memory, reset first: what a read needed at most.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }
uint64_t status_kb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(std::strlen(key)));
  return 0;
}

std::vector<std::string> all_matches(const std::string& text, const std::regex& re) {
  std::vector<std::string> out;
  for (std::sregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it)
    out.push_back((*it)[1].str());
  return out;
}
uint64_t sum_of(const std::string& text, const char* field) {
  uint64_t n = 0;
  for (auto& v : all_matches(text, std::regex(std::string("\"") + field + "\":([0-9]+)")))
    n += std::stoull(v);
  return n;
}

// The page's reads with git's answer to each: what the reply must hold when both answer.
struct Answer {
  bool ok = false;
  std::vector<std::string> oids;  // in order, or sorted for the graph
  uint64_t added = 0, removed = 0;
};

Answer git_numstat(const GitRepo& r, const std::vector<std::string>& args) {
  Answer a;
  auto run = r.run(args);
  a.ok = run.success();
  if (!a.ok) return a;
  for (auto& line : test::split_fields(run.out, '\n')) {
    if (line.size() == 40) {
      a.oids.push_back(line);
    } else if (!line.empty()) {
      auto cols = test::split_fields(line, '\t');
      a.added += cols.at(0) == "-" ? 0 : std::stoull(cols.at(0));
      a.removed += cols.at(1) == "-" ? 0 : std::stoull(cols.at(1));
    }
  }
  return a;
}

struct Fixture : test::HistoryCommandFixture {
  std::string head;
  Fixture() : HistoryCommandFixture("hostile") {
    std::string text;
    for (int i = 1; i <= 4; ++i) {
      text += "line " + std::to_string(i) + "\n";
      repo.write_file("f.txt", text);
      repo.write_file("d/g.txt", "g" + std::to_string(i) + "\n");
      head = repo.commit_all("change " + std::to_string(i));
    }
    repo.git("repack", "-adq");
  }
  fs::path objects() const { return repo.path() / ".git" / "objects"; }
  fs::path loose(const std::string& id) const { return objects() / id.substr(0, 2) / id.substr(2); }
  // A new commit whose f.txt is a blob only the hostile pack will hold, as an entry `write`
  // makes for its id.
  void commit_blob_in_hostile_pack(const std::function<void(PackWriter&, const std::string&)>& write) {
    repo.write_file("f.txt", "line 1\nline 2\nline 3\nline 4\nline 5 from a hostile pack\n");
    head = repo.commit_all("change 5");
    const std::string blob = repo.rev_parse("HEAD:f.txt");
    fs::remove(loose(blob));
    PackWriter w;
    write(w, unhex(blob));
    w.write(objects());
  }
};

// Each read as the page sends it and as git reads the same history.
struct Read {
  const char* name;
  // get_file_at_commit reads the blob through libgit2, which fills as much memory as an
  // entry's header claims before it inflates: not held to the bound here
  bool bounded;
  std::function<ipc::Reply(Fixture&)> send;
  std::function<Answer(Fixture&)> git;
  std::function<Answer(const std::string&)> reply;
};

std::vector<Read> reads() {
  static const std::regex oid_re("\"oid\":\"([0-9a-f]{40})\"");
  return {
      {"graph", true, [](Fixture& f) { return f.h.invoke("get_commit_graph", f.args()); },
       [](Fixture& f) {
         Answer a = git_numstat(f.repo, {"log", "--branches", "--format=%H"});
         std::sort(a.oids.begin(), a.oids.end());
         return a;
       },
       [](const std::string& body) {
         Answer a{true, all_matches(body, oid_re)};
         std::set<std::string> s(a.oids.begin(), a.oids.end());
         a.oids.assign(s.begin(), s.end());
         return a;
       }},
      {"file history", true,
       [](Fixture& f) { return f.h.invoke("get_file_history", f.args(R"(,"filePath":"f.txt")")); },
       [](Fixture& f) {
         return git_numstat(f.repo, {"log", "--format=%H", "--numstat", "--no-renames", "--", "f.txt"});
       },
       [](const std::string& body) {
         return Answer{true, all_matches(body, oid_re), sum_of(body, "additions"),
                       sum_of(body, "deletions")};
       }},
      {"statistics", true, [](Fixture& f) { return f.h.invoke("get_repo_stats", f.args()); },
       [](Fixture& f) {
         Answer a = git_numstat(f.repo, {"log", "--format=%H", "--numstat", "--no-renames", "HEAD"});
         a.oids = {std::to_string(a.oids.size())};
         return a;
       },
       [](const std::string& body) {
         auto total = all_matches(body, std::regex("\"total_commits\":([0-9]+)"));
         return Answer{true, {total.empty() ? "" : total[0]}, sum_of(body, "insertions"),
                       sum_of(body, "deletions")};
       }},
      {"file at a commit", false,
       [](Fixture& f) {
         return f.h.invoke("get_file_at_commit",
                           f.args(R"(,"commitOid":")" + f.head + R"(","filePath":"f.txt")"));
       },
       [](Fixture& f) {
         Answer a;
         a.ok = f.repo.run({"cat-file", "blob", f.head + ":f.txt"}).success();
         return a;
       },
       [](const std::string&) {
         Answer a;
         a.ok = true;
         return a;
       }},
  };
}

TEST(HostilePacks, EveryReadEqualsGitOrFailsWithATextInBoundedMemory) {
  constexpr uint64_t kGiB = uint64_t(1) << 30;
  struct Case {
    const char* name;
    std::function<void(Fixture&)> make;
    // Whether every read must answer as git does; otherwise one may fail with a text where
    // git answers (git streams a blob of a size past its big-file size, unchecked), but none
    // may answer where git fails.
    bool as_git = false;
  };
  const std::vector<Case> cases{
      {"a delta claiming a result of 2^62 bytes",
       [](Fixture& f) {
         f.commit_blob_in_hostile_pack([](PackWriter& w, const std::string& blob) {
           const std::string base = "base\n";
           w.add_object("blob", 3, base);
           const std::string delta = varint(base.size()) + varint(uint64_t(1) << 62) + "\x01x";
           w.add(blob, 6, delta.size(), deflated(delta), w.entries.back().offset);
         });
       }},
      {"a delta whose copies run past its base",
       [](Fixture& f) {
         f.commit_blob_in_hostile_pack([](PackWriter& w, const std::string& blob) {
           const std::string base = "base\n";
           w.add_object("blob", 3, base);
           // copy 0x10000 bytes (no size bytes) from offset 0 of a five-byte base
           const std::string delta = varint(base.size()) + varint(0x10000) + "\x80";
           w.add(blob, 6, delta.size(), deflated(delta), w.entries.back().offset);
         });
       }},
      {"an entry claiming 2 GiB",
       [&](Fixture& f) {
         f.commit_blob_in_hostile_pack([&](PackWriter& w, const std::string& blob) {
           w.add(blob, 3, 2 * kGiB, deflated("hello\n"));
         });
       }},
      {"unreachable corrupt entries",
       [&](Fixture& f) {
         PackWriter w;
         const std::string parent_missing =
             "tree " + f.repo.rev_parse("HEAD^{tree}") + "\nparent " + std::string(40, 'e') +
             "\nauthor A <a@x> 1 +0000\ncommitter A <a@x> 1 +0000\n\nlost\n";
         w.add_object("commit", 1, parent_missing);
         // thousands of commits that claim 2 GiB each, read by the commit index on every thread
         for (int i = 0; i < 3000; ++i)
           w.add(sha1("claims " + std::to_string(i)), 1, 2 * kGiB, deflated("tree x\n"));
         w.add(sha1("not zlib"), 1, 200, "not a zlib stream at all");
         w.add(sha1("cut"), 1, 200, deflated(std::string(200, 'a')).substr(0, 20));
         w.write(f.objects());
       },
       true},
      {"a pack cut short",
       [](Fixture& f) {
         for (auto& e : fs::directory_iterator(f.objects() / "pack"))
           if (e.path().extension() == ".pack")
             fs::resize_file(e.path(), fs::file_size(e.path()) - 30);
       }},
  };
  for (const auto& c : cases) {
    Fixture f;
    c.make(f);
    services::PackSet::forget_all();
    for (const auto& r : reads()) {
      SCOPED_TRACE(std::string(c.name) + ", " + r.name);
      const Answer want = r.git(f);
      reset_peak();
      const uint64_t before = status_kb("VmRSS:");
      auto reply = r.send(f);
      const uint64_t peak = status_kb("VmHWM:");
      if (r.bounded && kMemoryBounds) {
        EXPECT_LT(peak > before ? peak - before : 0, uint64_t(256) << 10) << "KiB more at the peak";
      }
      if (c.as_git || !want.ok) {
        EXPECT_EQ(reply.ok, want.ok) << reply.body.substr(0, 300);
      }
      if (!reply.ok) {
        EXPECT_FALSE(reply.body.empty());
        continue;
      }
      if (!want.ok) continue;
      const Answer got = r.reply(reply.body);
      EXPECT_EQ(got.oids, want.oids);
      EXPECT_EQ(got.added, want.added);
      EXPECT_EQ(got.removed, want.removed);
    }
  }
}

// Twelve versions of a large text, each a small delta on the one before: past the big-file
// size (here the repository's core.bigFileThreshold, 512 MiB unless set) no version is rebuilt
// for a line count, as git counts none; below it, every count equals git's.
TEST(HostilePacks, BigFilesAsSmallDeltasAreNotRebuilt) {
 for (const char* threshold : {"1m", ""}) {
  SCOPED_TRACE(std::string("core.bigFileThreshold=") + threshold);
  Fixture f;
  std::string text;
  for (int i = 0; text.size() < (size_t(16) << 20); ++i) text += "a line of the big text " + std::to_string(i) + "\n";
  for (int v = 0; v < 12; ++v) {
    text.insert(text.size() / 2, "version " + std::to_string(v) + "\n");
    f.repo.write_file("big.txt", text);
    f.repo.write_file("f.txt", "small " + std::to_string(v) + "\n");
    f.head = f.repo.commit_all("version " + std::to_string(v));
  }
  std::string().swap(text);
  f.repo.git("repack", "-adfq", "--window=5", "--depth=20");
  // the versions are deltas: the pack holds far less than one of them
  uintmax_t packed = 0;
  for (auto& e : fs::directory_iterator(f.objects() / "pack")) packed += fs::file_size(e.path());
  ASSERT_LT(packed, uintmax_t(8) << 20);
  {
    if (*threshold) f.repo.git("config", "core.bigFileThreshold", threshold);
    services::PackSet::forget_all();
    const Answer stats = git_numstat(f.repo, {"log", "--format=%H", "--numstat", "--no-renames", "HEAD"});
    const Answer history =
        git_numstat(f.repo, {"log", "--format=%H", "--numstat", "--no-renames", "--", "big.txt"});
    ASSERT_TRUE(stats.ok && history.ok);
    for (bool file_history : {true, false}) {
      reset_peak();
      const uint64_t before = status_kb("VmRSS:");
      auto reply = file_history ? f.h.invoke("get_file_history", f.args(R"(,"filePath":"big.txt")"))
                                : f.h.invoke("get_repo_stats", f.args());
      const uint64_t grown = status_kb("VmHWM:") - std::min(before, status_kb("VmHWM:"));
      ASSERT_TRUE(reply.ok) << reply.body.substr(0, 300);
      const Answer& want = file_history ? history : stats;
      EXPECT_EQ(sum_of(reply.body, file_history ? "additions" : "insertions"), want.added);
      EXPECT_EQ(sum_of(reply.body, "deletions"), want.removed);
      // one version whole is 16 MiB
      if (*threshold && kMemoryBounds) {
        EXPECT_LT(grown, uint64_t(10) << 10) << "KiB more at the peak";
      }
    }
  }
 }
}

}  // namespace
}  // namespace sarovel
