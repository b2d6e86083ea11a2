/*
 * Checks the wording that failures are turned into before they are shown. Errors come from
 * libgit2, from the operating system and from HTTP requests, and each is compared character by
 * character with the expected text. The same text is then read through the error types that wrap
 * it, so a changed word in a formatter fails here. URLs in HTTP texts must also lose their
 * credentials while keeping their harmless parts.
 */
#include "ipc/errors.h"

#include <git2.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "support/temp_dir.h"

namespace sarovel {
namespace {

TEST(ErrorTexts, GitLibraryTextCarriesClassAndCode) {
  git_libgit2_init();
  test::TempDir dir;
  git_repository* repo = nullptr;
  ASSERT_EQ(git_repository_init(&repo, dir.path().c_str(), 0), 0);
  git_reference* ref = nullptr;
  // The code alone holds neither the message nor the class; libgit2 keeps those as its last error,
  // so the text must be read before another library call can replace them. That is why the
  // repository is freed only after both checks.
  int code = git_reference_lookup(&ref, repo, "refs/heads/nope");
  ASSERT_EQ(code, GIT_ENOTFOUND);
  EXPECT_EQ(git_error_text(code), "reference 'refs/heads/nope' not found; class=Reference (4); code=NotFound (-3)");
  EXPECT_EQ(GitServiceError::git(code).text(), "reference 'refs/heads/nope' not found; class=Reference (4); code=NotFound (-3)");
  git_repository_free(repo);
  git_libgit2_shutdown();

  struct Case {
    int klass, code;
    std::string out;
  };
  // Class and code are dropped independently. Class 34 has a name and is written, while 35 has
  // none and leaves the bare message; code -16 adds a part, while -1 and -30 add nothing.
  const Case cases[] = {
      {0, -1, "msg"},
      {34, -1, "msg; class=Http (34)"},
      {35, -1, "msg"},
      {12, -16, "msg; class=Net (12); code=Auth (-16)"},
      {0, -30, "msg"},
      {2, -37, "msg; class=Os (2); code=Timeout (-37)"},
  };
  for (const auto& c : cases) EXPECT_EQ(git_error_text("msg", c.klass, c.code), c.out);
}

TEST(ErrorTexts, OperatingSystemText) {
  std::ifstream f("/definitely/not/here");
  EXPECT_EQ(io_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(GitServiceError::io(ENOENT).text(), "IO error: No such file or directory (os error 2)");
  // With an error_code argument file_size reports the missing file through ec instead of throwing,
  // and its value goes through the same formatter as a plain errno.
  std::error_code ec;
  (void)std::filesystem::file_size("/definitely/not/here", ec);
  EXPECT_EQ(io_error_text(ec.value()), "No such file or directory (os error 2)");
}

TEST(ErrorTexts, HttpTextsNeverShowCredentials) {
  // Only the sensitive parts go: the user information and the token parameter disappear, while
  // page=2 stays and moves up to follow the question mark.
  EXPECT_EQ(http_error_text(HttpFailure::Status, 404, "https://user:pw@api.example.test/repos?token=abc&page=2"),
            "HTTP status client error (404 Not Found) for url (https://api.example.test/repos?page=2)");
  EXPECT_EQ(http_error_text(HttpFailure::Status, 503), "HTTP status server error (503 Service Unavailable)");
  // 499 has no reason phrase here, so the number stands alone; the 4xx range still makes it a
  // client error.
  EXPECT_EQ(http_error_text(HttpFailure::Status, 499), "HTTP status client error (499)");
  EXPECT_EQ(http_error_text(HttpFailure::Request, 0, "http://127.0.0.1:9/x?access_token=s3cret"),
            "error sending request for url (http://127.0.0.1:9/x)");
  EXPECT_EQ(http_error_text(HttpFailure::Decode), "error decoding response body");
  const char* secrets[] = {"https://tok@h.test/a", "https://h.test/a?api_key=k", "https://h.test/a?key=k#frag",
                           "https://u:p@h.test/?private_token=t&x=1"};
  for (const char* u : secrets) {
    std::string t = redact_url(u);
    EXPECT_EQ(t.find("tok@"), std::string::npos) << t;
    EXPECT_EQ(t.find("=k"), std::string::npos) << t;
    EXPECT_EQ(t.find("u:p"), std::string::npos) << t;
    EXPECT_EQ(t.find("=t"), std::string::npos) << t;
  }
  // Once the only parameter is removed the question mark goes with it, but the fragment stays.
  EXPECT_EQ(redact_url("https://h.test/a?key=k#frag"), "https://h.test/a#frag");
}

TEST(ErrorTexts, ServiceErrorVariants) {
  EXPECT_EQ(GitServiceError::repo_not_found("/x").text(), "Repository not found: /x");
  EXPECT_EQ(GitServiceError::other("plain").text(), "plain");
  EXPECT_EQ((GpgError{GpgError::Kind::NotAvailable, "no gpg"}).text(), "GPG is not available: no gpg");
  EXPECT_EQ((GpgError{GpgError::Kind::KeyNotFound, "ABC"}).text(), "Key not found: ABC");
  EXPECT_EQ((JiraError{JiraError::Kind::TokenNotConfigured, ""}).text(), "Token not configured");
  EXPECT_EQ((JiraError{JiraError::Kind::Api, "400"}).text(), "Jira API error: 400");
}

}  // namespace
}  // namespace sarovel
