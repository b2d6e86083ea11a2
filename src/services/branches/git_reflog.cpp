#include "services/branches/git_reflog.h"

#include <git2.h>

#include "services/branches/git_ops_internal.h"
#include "services/repository/git_service.h"

namespace sarovel::services {

Result<std::vector<models::ReflogEntry>> get_reflog(git_repository* repo,
                                                    const std::string& ref_name,
                                                    uint64_t max_entries) {
  // libgit2 takes the name as a path below the reflog folder, so only a valid reference name is
  // read; a valid one without a log (never kept, or no such reference) answers empty, and none
  // is made.
  int valid = 0;
  if (ref_name.find('\0') != std::string::npos ||
      git_reference_name_is_valid(&valid, ref_name.c_str()) < 0 || !valid)
    return err("Invalid reference name: " + path_to_string(ref_name));

  git_reflog* log = nullptr;
  int rc = read_kept_reflog(&log, repo, ref_name.c_str());
  if (rc < 0) return ops::local_error(rc, "read reflog");
  if (!log) return std::vector<models::ReflogEntry>{};
  Owned<git_reflog, git_reflog_free> owned(log);
  const size_t count = git_reflog_entrycount(log);
  const size_t n = max_entries < count ? static_cast<size_t>(max_entries) : count;
  std::vector<models::ReflogEntry> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const git_reflog_entry* e = git_reflog_entry_byindex(log, i);
    if (!e) break;
    models::ReflogEntry r;
    r.index = i;
    r.oid_new = oid_hex(git_reflog_entry_id_new(e));
    r.short_oid_new = r.oid_new.substr(0, 7);
    r.oid_old = oid_hex(git_reflog_entry_id_old(e));
    r.short_oid_old = r.oid_old.substr(0, 7);
    r.message = utf8_or_empty(git_reflog_entry_message(e));
    if (const git_signature* s = git_reflog_entry_committer(e)) {
      r.author = utf8_or_empty(s->name);
      r.email = utf8_or_empty(s->email);
      r.timestamp = s->when.time;
    }
    git_commit* c = nullptr;
    if (git_commit_lookup(&c, repo, git_reflog_entry_id_new(e)) == 0) {
      r.summary = utf8_or_empty(git_commit_summary(c));
      git_commit_free(c);
    }
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace sarovel::services
