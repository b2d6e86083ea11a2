#pragma once
// One repository whose history has what trips readers of it up: a merge whose side changed a
// file, a rename, a file deleted and added again, CRLF line endings, bytes that are not UTF-8,
// an author mapped by `.mailmap`, an e-mail written in two letter cases, and an uncommitted
// edit. The expected answers come from the git command line on the same repository.
#include <cstdint>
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

}  // namespace sarovel::test
