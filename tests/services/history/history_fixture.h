#pragma once
// One repository whose history has what trips readers of it up: a merge whose side changed a
// file, a rename, a file deleted and added again, CRLF line endings, bytes that are not UTF-8,
// an author mapped by `.mailmap`, an e-mail written in two letter cases, and an uncommitted
// edit. The expected answers come from the git command line on the same repository.
#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/git_repo.h"

namespace sarovel::test {

struct HistoryFixture {
  GitRepo repo;
  std::string first;         // the root commit
  std::string before_merge;  // main just before the merge
  std::string renamed;       // story.txt became tale.txt here

  HistoryFixture() {
    repo.use_fixed_dates();
    repo.write_file(".mailmap", "Real Name <real@example.com> Old Name <old@example.com>\n");
    repo.write_file("story.txt", "one\ntwo\nthree\nfour\nfive\nsix\n");
    repo.write_file("crlf.txt", "alpha\r\nbeta\r\ngamma\r\n");
    repo.write_file("bytes.txt", std::string("ok\n\xff\xfe broken\nend"));
    repo.write_file("gone.txt", "here\n");
    repo.write_file("a:b.txt", "colon\n");
    first = repo.commit_all("root commit\n\nwith a body");
    as_author("Old Name", "old@example.com", [&] {
      repo.write_file("story.txt", "one\ntwo changed\nthree\nfour\nfive\nsix\n");
      repo.commit_all("old name edits two");
    });
    repo.checkout_new_branch("side");
    repo.write_file("story.txt", "one\ntwo changed\nthree\nfour\nfive on side\nsix\n");
    repo.commit_all("side edits five");
    repo.checkout("main");
    as_author("Tester", "TESTER@EXAMPLE.COM", [&] {
      repo.write_file("story.txt", "one first\ntwo changed\nthree\nfour\nfive\nsix\n");
      repo.write_file("crlf.txt", "alpha\r\nbeta two\r\ngamma\r\n");
      before_merge = repo.commit_all("main edits one");
    });
    repo.git("merge", "--no-ff", "--no-commit", "side");
    repo.commit_all("merge side");
    repo.delete_file("gone.txt");
    repo.commit_all("delete gone");
    repo.write_file("gone.txt", "back\nagain\n");
    repo.commit_all("add gone again");
    repo.git("mv", "story.txt", "tale.txt");
    repo.write_file("tale.txt", "one first\ntwo changed\nthree\nfour\nfive on side\nsix\n++i;\n");
    renamed = repo.commit_all("rename story to tale");
    repo.write_file("tale.txt",
                    "one first\ntwo changed\nthree again\nfour\nfive on side\nsix\n++i;\n");
    repo.commit_all("tale edits three");
    // never committed: no answer may show it
    repo.write_file("tale.txt", "uncommitted\n");
  }

  template <class F>
  void as_author(const char* name, const char* email, F body) {
    repo.git("config", "user.name", name);
    repo.git("config", "user.email", email);
    body();
    repo.git("config", "--unset", "user.name");
    repo.git("config", "--unset", "user.email");
  }

  // Settings a user may have that must change no answer.
  void make_config_hostile() {
    repo.write_file(".git/ignore-these", first + "\n");
    for (auto [k, v] : std::vector<std::pair<const char*, const char*>>{
             {"color.ui", "always"},
             {"log.showSignature", "true"},
             {"log.follow", "true"},
             {"diff.renames", "copies"},
             {"diff.algorithm", "histogram"},
             {"grep.patternType", "perl"},
             {"blame.ignoreRevsFile", ".git/ignore-these"},
             {"log.showRoot", "false"},
             {"core.pager", "false"}})
      repo.git("config", k, v);
  }
};

// A history long enough that the in-process reads share their commits out over several
// threads: 700 commits on main by five authors (one of them in two letter cases), a side branch
// of 60 commits dated between main's that is merged back, files changed at different rates.
struct LongHistory {
  GitRepo repo;

  LongHistory() {
    std::ostringstream s;
    const char* authors[] = {"Ann <ann@example.com>", "Bo <bo@example.com>", "Cy <cy@example.com>",
                             "Di <di@example.com>", "Ann <ANN@example.com>"};
    auto commit = [&](const char* ref, int n, int64_t time, const std::string& message) {
      s << "commit " << ref << "\n"
        << "author " << authors[n % 5] << " " << time << " +0000\n"
        << "committer " << authors[n % 5] << " " << time << " +0000\n"
        << "data " << message.size() << "\n"
        << message << "\n";
    };
    auto file = [&](const char* path, const std::string& body) {
      s << "M 100644 inline " << path << "\ndata " << body.size() << "\n" << body << "\n";
    };
    const int64_t base = 1600000000;
    for (int v = 0; v < 700; ++v) {
      commit("refs/heads/main", v, base + v * 60, "main " + std::to_string(v));
      if (v == 500) s << "merge refs/heads/side\n";
      if (v % 2 == 0) file("a.txt", "a " + std::to_string(v) + "\nsame\n");
      if (v % 3 == 0) file("b.txt", std::string(static_cast<std::size_t>(v % 7 + 1), 'b') + "\n");
      if (v == 0) file("c.txt", "c\n");
      if (v == 299) s << "reset refs/heads/side\nfrom refs/heads/main\n\n";
      if (v >= 300 && v < 360) {
        commit("refs/heads/side", v + 1, base + v * 60 + 30, "side " + std::to_string(v));
        file("c.txt", "c " + std::to_string(v) + "\n");
        if (v % 4 == 0) file("a.txt", "side " + std::to_string(v) + "\n");
      }
    }
    platform::ProcessOptions in;
    in.stdin_data = s.str();
    auto run = repo.run({"fast-import", "--quiet"}, in);
    if (!run.success()) throw std::runtime_error("fast-import failed: " + run.err);
    repo.git("reset", "-q", "--hard", "main");
  }
};

}  // namespace sarovel::test
