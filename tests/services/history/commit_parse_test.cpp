// The plain commit reader gives what libgit2 gives for the same object written by git: the
// parents, the author, the committer's time, the signature header, and the summary and body of
// messages whose white space is laid out in every way the two rules treat differently. Forms
// that it does not claim to read are left to libgit2.
#include "services/history/commit_parse.h"

#include <git2.h>
#include <git2/sys/errors.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "services/repository/git_service.h"
#include "support/git_repo.h"
#include "support/temp_env.h"

namespace sarovel {
namespace {

const std::string kTree = "4b825dc642cb6eb9a060e54bf8d69288fbee4904";  // the empty tree
const std::string kP1 = "1111111111111111111111111111111111111111";
const std::string kP2 = "2222222222222222222222222222222222222222";

std::string commit_text(const std::string& headers, const std::string& message) {
  return "tree " + kTree + "\n" + headers + "\n" + message;
}

std::string plain_headers(const std::string& parents = "") {
  return parents + "author Ann Lee <ann@example.com> 1600000000 +0200\n" +
         "committer Cy <cy@example.com> 1600000500 -0130\n";
}

class CommitParse : public ::testing::Test {
 protected:
  void SetUp() override {
    services::ensure_libgit2();
    ASSERT_EQ(git_repository_open(&repo_, repo.path().c_str()), 0);
  }
  void TearDown() override { git_repository_free(repo_); }

  // The object as git writes it, without checking its form.
  std::string write(const std::string& text) {
    platform::ProcessOptions in;
    in.stdin_data = text;
    auto r = repo.run({"hash-object", "-t", "commit", "--literally", "-w", "--stdin"}, in);
    EXPECT_TRUE(r.success()) << r.err;
    std::string id = r.out.substr(0, 40);
    return id;
  }

  // Our reading of `text` against libgit2's reading of the same object.
  void same_as_libgit2(const std::string& text) {
    SCOPED_TRACE(text);
    std::string id = write(text);
    git_oid oid;
    ASSERT_EQ(git_oid_fromstr(&oid, id.c_str()), 0);
    git_commit* c = nullptr;
    ASSERT_EQ(git_commit_lookup(&c, repo_, &oid), 0);
    services::CommitFields f;
    ASSERT_TRUE(services::parse_plain_commit(text, f));
    ASSERT_EQ(f.parents.size(), git_commit_parentcount(c));
    for (unsigned i = 0; i < git_commit_parentcount(c); ++i) {
      char hex[41] = {};
      git_oid_fmt(hex, git_commit_parent_id(c, i));
      EXPECT_EQ(f.parents[i], std::string(hex));
    }
    EXPECT_EQ(f.author_name, git_commit_author(c)->name);
    EXPECT_EQ(f.author_email, git_commit_author(c)->email);
    EXPECT_EQ(f.committer_time, git_commit_time(c));
    EXPECT_EQ(f.message, git_commit_message(c));
    std::string summary;
    services::commit_summary(f.message, summary);
    EXPECT_EQ(summary, git_commit_summary(c));
    std::string_view body;
    const char* theirs = git_commit_body(c);
    ASSERT_EQ(services::commit_body(f.message, body), theirs != nullptr);
    if (theirs) EXPECT_EQ(body, theirs);
    git_buf sig = GIT_BUF_INIT;
    bool signed_header = git_commit_header_field(&sig, c, "gpgsig") == 0;
    git_buf_dispose(&sig);
    git_error_clear();
    EXPECT_EQ(f.signed_header, signed_header);
    git_commit_free(c);
  }

  test::TempEnv env;
  test::GitRepo repo;
  git_repository* repo_ = nullptr;
};

TEST_F(CommitParse, MessagesReadAsLibgit2ReadsThem) {
  const std::vector<std::string> messages = {
      "Subject\n",
      "Subject\n\nBody line one\nline two\n\nSecond paragraph.\n",
      "\n\nLeading blank lines\n\nbody\n",
      "Subject goes on\non the next line\n\nbody\n",
      "Subject\n \t \nafter a line of white space\n",
      "Subject\n\t\n",
      "Tabs\t\tand  spaces   inside\n",
      "   Leading spaces\n",
      "Trailing spaces   \n\n   body with spaces   \n\n\n",
      "Carriage\r\nreturns\r\n\r\nbody\r\n",
      "Subject\n\n   \n\t\n",
      "No line feed at the end",
      "Subject\n\nbody without a line feed",
      "",
      "\n",
      "Caf\xc3\xa9 \"quoted\" back\\slash\n",
      "Broken \xff\xfe bytes\n\nbody \xc3\n",
      "Subject\n\n\n\nbody after several blank lines\n",
  };
  for (const auto& m : messages) same_as_libgit2(commit_text(plain_headers("parent " + kP1 + "\n"), m));
}

TEST_F(CommitParse, HeadersReadAsLibgit2ReadsThem) {
  const std::string gpgsig =
      "gpgsig -----BEGIN PGP SIGNATURE-----\n \n iQEzBAABCAAdFiEE\n -----END PGP SIGNATURE-----\n";
  const std::vector<std::string> headers = {
      plain_headers(),                                                       // a root
      plain_headers("parent " + kP1 + "\nparent " + kP2 + "\n"),             // a merge
      plain_headers("parent " + kP1 + "\n") + gpgsig,                        // signed
      plain_headers() + "gpgsig-sha256 -----BEGIN-----\n -----END-----\n",   // not "gpgsig"
      plain_headers() + "mergetag object " + kP1 + "\n type commit\n tag v1\n",
      "author   Ann   Lee   <  ann@example.com  > 1600000000 +0000\ncommitter C <c@x> 7 +0000\n",
      "author <nobody@example.com> 1600000000 +0000\ncommitter <c@x> 7 +0000\n",
      "author Ann <> 1600000000 +0000\ncommitter C <c@x> 9999999999 +1400\n",
  };
  for (const auto& h : headers) same_as_libgit2(commit_text(h, "Subject\n\nbody\n"));
}

TEST_F(CommitParse, OtherFormsAreLeftToLibgit2) {
  const std::vector<std::string> texts = {
      commit_text(plain_headers() + "encoding ISO-8859-1\n", "Subject\n"),
      commit_text("author A <a@x> 1 +0000\nauthor B <b@x> 2 +0000\ncommitter C <c@x> 3 +0000\n", "S\n"),
      commit_text(plain_headers("parent " + std::string(40, 'A') + "\n"), "Subject\n"),
      commit_text("author A <a@x>\ncommitter C <c@x> 3 +0000\n", "S\n"),
      commit_text("author A <a@x> 1 +0000\ncommitter C <<c@x> 3 +0000\n", "S\n"),
      commit_text(plain_headers(), std::string("Sub\0ject\n", 9)),
      "tree " + kTree + "\n" + plain_headers(),  // no blank line before a message
  };
  for (const auto& t : texts) {
    services::CommitFields f;
    EXPECT_FALSE(services::parse_plain_commit(t, f)) << t;
  }
}

// Objects that libgit2 refuses and git still shows, read as git reads them: its parents (only
// the lines right after the tree), the time its walk orders by (none unless a committer line
// follows the author line; the largest there is past 64 bits), the author and the subject.
TEST_F(CommitParse, FormsLibgit2RefusesReadAsGitReadsThem) {
  const std::string base = repo.commit_empty("base");
  const std::string upper = [&] {
    std::string u = base;
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
  }();
  const std::string author = "author Ann Lee <ann@example.com> 1600000000 +0200\n";
  const std::string committer = "committer Cy <cy@example.com> 1600000500 -0130\n";
  const std::vector<std::string> texts = {
      "tree " + kTree + "\nparent " + base + "\n" + committer + "\nno author\n",
      "tree " + kTree + "\ntree " + kTree + "\nparent " + base + "\n" + author + committer + "\ntwo trees\n",
      "tree " + kTree + "\nparent " + base + "\nauthor A <a@x> 99999999999999999999999 +0000\n"
          "committer C <c@x> 99999999999999999999999 +0000\n\nfar future\n",
      "tree " + kTree + "\nparent " + base + "\n" + author + committer + "the message as a header\n",
      "tree " + kTree + "\nparent " + base + "\n" + committer + author + "\ncommitter first\n",
      "tree " + kTree + "\n" + author + "parent " + base + "\n" + committer + "\nparent after the author\n",
      "tree " + kTree + "\nparent " + upper + "\n" + author + committer + "\nupper-case parent\n",
      "tree " + kTree + "\nparent " + base + "\nauthor Nobody\n" + committer + "\nno brackets\n",
  };
  for (const auto& t : texts) {
    SCOPED_TRACE(t);
    const std::string id = write(t);
    services::CommitFields f;
    ASSERT_TRUE(services::parse_commit_as_git(t, f));
    // "<id> <parents...>" as git's walk parses the object
    std::string parents;
    for (auto p : f.parents) {
      std::string lower(p);
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      parents += " " + lower;
    }
    EXPECT_EQ(repo.git("rev-list", "--no-walk", "--parents", id), id + parents + "\n");
    // the walk's time: git's own is unsigned, ours stops at the largest signed value
    std::string stamp = repo.git("rev-list", "--no-walk", "--timestamp", id);
    std::string seconds = stamp.substr(0, stamp.find(' '));
    const std::string largest = "9223372036854775807";
    const bool past = seconds.size() > largest.size() || (seconds.size() == largest.size() && seconds > largest);
    int64_t expected = past ? INT64_MAX : std::stoll(seconds);
    EXPECT_EQ(f.walk_time, expected);
    EXPECT_EQ(repo.git("show", "-s", "--format=%an%x01%ae%x01%s", id),
              std::string(f.author_name) + "\x01" + std::string(f.author_email) + "\x01" + [&] {
                std::string summary;
                services::commit_summary(f.message, summary);
                return summary;
              }() + "\n");
  }
  // git refuses these as well
  for (const std::string& t : {std::string("parent ") + base + "\ntree " + kTree + "\n\nno tree first\n",
                               "tree " + kTree + "\nparent nothex\n" + author + committer + "\nbad parent\n"}) {
    services::CommitFields f;
    EXPECT_FALSE(services::parse_commit_as_git(t, f)) << t;
  }
}

}  // namespace
}  // namespace sarovel
