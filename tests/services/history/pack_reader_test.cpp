#include "services/history/pack_reader.h"

#include <git2.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "services/history/commit_index.h"
#include "services/history/graph_builder.h"
#include "services/repository/git_service.h"
#include "support/git_repo.h"

namespace sarovel {
namespace {

using test::GitRepo;

// Similar files and long similar messages, repacked so that blobs, trees and commits are
// stored as deltas: with offsets to their bases, or with the bases' ids. A file over 64 KiB
// changed in the middle makes git write copies of exactly 0x10000 bytes, whose size a delta
// writes as none.
GitRepo deltified_repo(bool offset_deltas) {
  GitRepo repo;
  repo.use_fixed_dates();
  std::string text;
  for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i) + "\n";
  for (int i = 0; i < 25; ++i) {
    text += "more " + std::to_string(i) + "\n";
    repo.write_file("f.txt", text);
    repo.write_file("d/g.txt", text + "x");
    std::string big;
    for (int k = 0; k < 12000; ++k)
      big += (k == 6000 ? "changed " + std::to_string(i) : "big line " + std::to_string(k)) + "\n";
    repo.write_file("big.txt", big);
    repo.git("add", "-A");
    repo.git("commit", "-q", "-m",
             "A long commit message repeated for the delta search, number " + std::to_string(i) +
                 "\n\nWith a body that repeats as well, so that the pack stores it as a delta.");
  }
  repo.git("-c", std::string("repack.useDeltaBaseOffset=") + (offset_deltas ? "true" : "false"), "repack", "-adf",
           "--window=50", "--depth=20", "-q");
  return repo;
}

TEST(CommitIndexPacks, EveryPackedObjectReadsAsTheLibraryReadsIt) {
  services::ensure_libgit2();
  for (bool offsets : {true, false}) {
    GitRepo repo = deltified_repo(offsets);
    auto svc = services::GitService::open(repo.path().string());
    ASSERT_TRUE(svc.ok()) << svc.error();
    auto packs = services::PackSet::open(std::string(git_repository_commondir(svc->raw())) + "objects/");
    ASSERT_FALSE(packs->empty());
    git_odb* odb = nullptr;
    ASSERT_EQ(git_repository_odb(&odb, svc->raw()), 0);
    std::istringstream ids(repo.git("cat-file", "--batch-all-objects", "--batch-check=%(objectname) %(deltabase)"));
    std::vector<std::string> all;
    std::string id, base;
    size_t objects = 0, deltas = 0;
    while (ids >> id >> base) {
      ++objects;
      if (base != std::string(40, '0')) ++deltas;
      all.push_back(id);
    }
    // The second time round after the maps' pages were given back, as when the process is idle:
    // they come back from the files unchanged.
    for (int round = 0; round < 2; ++round) {
      if (round == 1) packs->drop_pages();
      for (const std::string& id : all) {
        git_oid oid;
        ASSERT_EQ(git_oid_fromstr(&oid, id.c_str()), 0);
        services::RawOid raw;
        std::memcpy(raw.b.data(), oid.id, 20);
        std::string data;
        int type = 0;
        ASSERT_TRUE(packs->read(raw, data, type)) << id;
        git_odb_object* obj = nullptr;
        ASSERT_EQ(git_odb_read(&obj, odb, &oid), 0);
        // the size and type the headers tell, nothing inflated but a delta's own header
        uint64_t told = 0;
        int told_type = 0;
        ASSERT_TRUE(packs->header(raw, told, told_type)) << id;
        EXPECT_EQ(told, git_odb_object_size(obj)) << id;
        EXPECT_EQ(told_type, static_cast<int>(git_odb_object_type(obj))) << id;
        EXPECT_EQ(type, static_cast<int>(git_odb_object_type(obj))) << id;
        EXPECT_EQ(data, std::string(static_cast<const char*>(git_odb_object_data(obj)),
                                    git_odb_object_size(obj)))
            << id;
        git_odb_object_free(obj);
      }
    }
    git_odb_free(odb);
    EXPECT_GT(objects, 70u);
    EXPECT_GT(deltas, 20u) << "the fixture should store deltas";

    // The index scanned from these packs lays out the same graph as the library's walk.
    services::CommitIndex::forget_all();
    auto fast = services::build_commit_graph(svc->raw(), 500);
    auto slow = services::build_commit_graph_revwalk(svc->raw(), 500);
    ASSERT_TRUE(fast.ok() && slow.ok());
    EXPECT_TRUE(*fast == *slow);
    EXPECT_EQ(fast->nodes.size(), 25u);
  }
}

// The maps of this process whose file name holds `part`.
size_t maps_naming(const std::string& part) {
  std::ifstream in("/proc/self/maps");
  std::string line;
  size_t n = 0;
  while (std::getline(in, line)) n += line.find(part) != std::string::npos;
  return n;
}

// Packs that `git repack` removed are let go of, by the shared sets and by a handle they were
// attached to, so that their disk space is freed; the handle goes on reading.
TEST(CommitIndexPacks, RemovedPacksAreLetGoOf) {
  services::ensure_libgit2();
  GitRepo repo = deltified_repo(true);
  const std::filesystem::path pack_dir = repo.path() / ".git" / "objects" / "pack";
  std::string old_pack;
  for (auto& e : std::filesystem::directory_iterator(pack_dir))
    if (e.path().extension() == ".pack") old_pack = e.path().stem().string();
  ASSERT_FALSE(old_pack.empty());
  auto svc = services::GitService::open(repo.path().string());
  ASSERT_TRUE(svc.ok()) << svc.error();
  const std::string objects = std::string(git_repository_commondir(svc->raw())) + "objects/";
  services::PackSet::forget_all();
  ASSERT_TRUE(services::PackSet::attach(services::PackSet::cached(objects), svc->raw()));
  auto read_head = [&] {
    git_oid head;
    EXPECT_EQ(git_reference_name_to_id(&head, svc->raw(), "HEAD"), 0);
    git_commit* c = nullptr;
    EXPECT_EQ(git_commit_lookup(&c, svc->raw(), &head), 0);
    git_commit_free(c);
  };
  read_head();
  EXPECT_GT(maps_naming(old_pack), 0u);

  repo.commit_file("new.txt", "new\n", "after the pack");
  repo.git("repack", "-adq");
  ASSERT_FALSE(std::filesystem::exists(pack_dir / (old_pack + ".pack")));
  services::PackSet::release_stale();
  EXPECT_EQ(maps_naming(old_pack), 0u) << "the removed pack is still mapped";
  // the handle reads on, through libgit2 until a reader attaches the new packs
  read_head();
  ASSERT_TRUE(services::PackSet::attach(services::PackSet::cached(objects), svc->raw()));
  read_head();
  EXPECT_EQ(maps_naming(old_pack), 0u);
}

}  // namespace
}  // namespace sarovel
