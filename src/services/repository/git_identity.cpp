/*
 * Settles which name and e-mail a commit carries. `adopt_identity` stores a complete profile on
 * the opened repository, and `commit_signature` reads it back from there, so the two share state
 * through the repository handle and the first must run before the second. Git's configuration is
 * consulted when nothing complete was stored.
 */
#include "services/repository/git_identity.h"

#include <git2/sys/errors.h>

#include <string_view>

namespace sarovel::services {

namespace {

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// user.name or user.email from every level of git's configuration; none when unset or blank.
std::optional<std::string> configured(git_config* snapshot, const char* key) {
  const char* value = nullptr;
  if (!snapshot || git_config_get_string(&value, snapshot, key) < 0 || !value || blank(value)) {
    git_error_clear();
    return std::nullopt;
  }
  // The text belongs to the snapshot, so it is copied before the caller frees that.
  return std::string(value);
}

std::string missing_sentence(bool name, bool email) {
  std::string what = name && email ? "a name and an e-mail" : name ? "a name" : "an e-mail";
  return "Commits need " + what +
         ". Use a profile that has a Git user name and e-mail, or set git's own with "
         "git config --global user.name \"Your Name\" and "
         "git config --global user.email \"you@example.com\".";
}

}  // namespace

bool is_complete(const GitIdentity& id) { return !blank(id.name) && !blank(id.email); }

void adopt_identity(git_repository* repo, const std::optional<GitIdentity>& profile) {
  if (profile && is_complete(*profile))
    git_repository_set_ident(repo, profile->name.c_str(), profile->email.c_str());
  else
    git_repository_set_ident(repo, nullptr, nullptr);
}

Result<Signature> commit_signature(git_repository* repo) {
  const char* name = nullptr;
  const char* email = nullptr;
  git_repository_ident(&name, &email, repo);
  GitIdentity who{name ? name : "", email ? email : ""};
  if (!is_complete(who)) {
    git_config* cfg = nullptr;
    if (git_repository_config_snapshot(&cfg, repo) < 0) {
      git_error_clear();
      // A null snapshot makes both lookups below come back empty, so the refusal names both
      // fields.
      cfg = nullptr;
    }
    Owned<git_config, git_config_free> snapshot(cfg);
    auto n = configured(cfg, "user.name");
    auto e = configured(cfg, "user.email");
    // With a name set and no e-mail, the flags are false and true, and the sentence starts
    // "Commits need an e-mail."
    if (!n || !e) return detail::other_err(missing_sentence(!n, !e));
    who = {*n, *e};
  }
  git_signature* sig = nullptr;
  int rc = git_signature_now(&sig, who.name.c_str(), who.email.c_str());
  if (rc < 0) return detail::git_err(rc);
  return Signature(sig);
}

}  // namespace sarovel::services
