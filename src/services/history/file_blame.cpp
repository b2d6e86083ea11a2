#include "services/history/file_blame.h"

#include <git2/sys/errors.h>

#include <charconv>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "services/history/history_git.h"
#include "services/repository/git_service.h"
#include "services/repository/git_service_internal.h"

namespace sarovel::services::history {

namespace {

using Commit = Owned<git_commit, git_commit_free>;
using Tree = Owned<git_tree, git_tree_free>;
using TreeEntry = Owned<git_tree_entry, git_tree_entry_free>;
using Blob = Owned<git_blob, git_blob_free>;
using Blame = Owned<git_blame, git_blame_free>;

struct LineOrigin {
  git_oid commit{};
  bool boundary = false;
  bool known = false;
};

// git's porcelain blame: one header per line ("<id> <orig> <final>[ <count>]"), the commit's
// details after its first header, the line's text after a tab.
bool parse_porcelain(std::string_view out, std::vector<LineOrigin>& lines) {
  std::unordered_set<std::string> boundaries;
  std::vector<std::pair<std::size_t, std::string>> finals;
  std::string current;
  for (auto line : split_lines(out)) {
    if (line.empty() || line.front() == '\t') continue;
    if (line.size() > 40 && line[40] == ' ' && is_hex_id(line.substr(0, 40))) {
      current = std::string(line.substr(0, 40));
      auto rest = line.substr(41);
      auto sp = rest.find(' ');
      if (sp == std::string_view::npos) return false;
      auto fin = rest.substr(sp + 1);
      fin = fin.substr(0, fin.find(' '));
      std::size_t n = 0;
      auto [p, ec] = std::from_chars(fin.data(), fin.data() + fin.size(), n);
      if (ec != std::errc() || p != fin.data() + fin.size() || n == 0) return false;
      finals.emplace_back(n, current);
    } else if (line == "boundary" && !current.empty()) {
      boundaries.insert(current);
    }
  }
  for (auto& [n, id] : finals) {
    if (n > lines.size()) return false;
    auto& l = lines[n - 1];
    if (git_oid_fromstrn(&l.commit, id.data(), id.size()) < 0) return false;
    l.boundary = boundaries.count(id) > 0;
    l.known = true;
  }
  return true;
}

bool blame_with_git(git_repository* repo, const std::string& git, const std::string& commit_hex,
                    const std::string& file_path, std::vector<LineOrigin>& lines) {
  // No ignored revisions and the diff of libgit2, whatever the user's settings say: the
  // answer must not depend on which of the two made it. Nor does libgit2 know textconv, whose
  // program the repository's own attributes and configuration would name.
  auto run = run_git_read(git, repo,
                          {"blame", "--porcelain", "--no-ignore-revs-file", "--no-textconv",
                           "--diff-algorithm=myers", commit_hex, "--", file_path});
  if (!run || !run->success() || run->truncated) return false;
  std::vector<LineOrigin> parsed(lines.size());
  if (!parse_porcelain(run->out, parsed)) return false;
  lines = std::move(parsed);
  return true;
}

Status blame_with_libgit2(git_repository* repo, const git_oid& commit, const std::string& file_path,
                          std::vector<LineOrigin>& lines) {
  git_blame_options opts;
  git_blame_options_init(&opts, GIT_BLAME_OPTIONS_VERSION);
  opts.newest_commit = commit;
  git_blame* raw = nullptr;
  if (int rc = git_blame_file(&raw, repo, file_path.c_str(), &opts); rc < 0)
    return detail::git_err(rc);
  Blame blame(raw);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const git_blame_hunk* h = git_blame_get_hunk_byline(blame.get(), i + 1);
    if (!h) continue;
    lines[i].commit = h->final_commit_id;
    lines[i].boundary = h->boundary == 1;
    lines[i].known = true;
  }
  return {};
}

}  // namespace

Result<models::FileBlame> blame_file(git_repository* repo, const std::string& file_path,
                                     const std::optional<std::string>& commit_oid,
                                     const std::optional<std::string>& git) {
  git_oid commit_id;
  if (commit_oid) {
    auto id = parse_commit_id(repo, *commit_oid);
    if (!id) return id.take_error();
    commit_id = *id;
  } else {
    git_reference* head = nullptr;
    if (int rc = git_repository_head(&head, repo); rc < 0) return detail::git_err(rc);
    git_object* peeled = nullptr;
    int rc = git_reference_peel(&peeled, head, GIT_OBJECT_COMMIT);
    git_reference_free(head);
    if (rc < 0) return detail::git_err(rc);
    git_oid_cpy(&commit_id, git_object_id(peeled));
    git_object_free(peeled);
  }
  git_commit* raw_commit = nullptr;
  if (int rc = git_commit_lookup(&raw_commit, repo, &commit_id); rc < 0) return detail::git_err(rc);
  Commit commit(raw_commit);
  git_tree* raw_tree = nullptr;
  if (int rc = git_commit_tree(&raw_tree, commit.get()); rc < 0) return detail::git_err(rc);
  Tree tree(raw_tree);
  git_tree_entry* raw_entry = nullptr;
  if (file_path.empty() || git_tree_entry_bypath(&raw_entry, tree.get(), file_path.c_str()) < 0) {
    git_error_clear();
    return detail::other_err("Archivo no encontrado: " + file_path);
  }
  TreeEntry entry(raw_entry);
  git_blob* raw_blob = nullptr;
  if (int rc = git_blob_lookup(&raw_blob, repo, git_tree_entry_id(entry.get())); rc < 0)
    return detail::git_err(rc);
  Blob blob(raw_blob);
  const std::string text =
      path_to_string(std::string_view(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                                      static_cast<std::size_t>(git_blob_rawsize(blob.get()))));
  const auto contents = split_lines(text);

  std::vector<LineOrigin> origins(contents.size());
  const std::string commit_hex = oid_hex(&commit_id);
  if (!contents.empty()) {
    bool done = git && blame_with_git(repo, *git, commit_hex, file_path, origins);
    if (!done) {
      if (auto s = blame_with_libgit2(repo, commit_id, file_path, origins); !s)
        return s.take_error();
    }
  }

  models::FileBlame out;
  out.path = file_path;
  out.filename = file_name_of(file_path);
  out.lines.reserve(contents.size());
  // Each distinct commit is read once, however many lines it holds.
  std::unordered_map<std::string, CommitFields> fields;
  for (std::size_t i = 0; i < contents.size(); ++i) {
    const auto& o = origins[i];
    if (!o.known) continue;
    models::BlameLine l;
    l.line_number = static_cast<uint32_t>(i + 1);
    l.content = std::string(contents[i]);
    l.commit_oid = oid_hex(&o.commit);
    l.short_oid = l.commit_oid.substr(0, 7);
    auto it = fields.find(l.commit_oid);
    if (it == fields.end())
      it = fields.emplace(l.commit_oid, read_commit_fields(repo, o.commit).value_or(CommitFields{}))
               .first;
    l.author = it->second.author;
    l.email = it->second.email;
    l.timestamp = it->second.author_time;
    l.summary = it->second.summary;
    l.is_boundary = o.boundary;
    out.lines.push_back(std::move(l));
  }
  out.total_lines = static_cast<uint32_t>(out.lines.size());
  out.unique_commits = static_cast<uint32_t>(fields.size());
  return out;
}

}  // namespace sarovel::services::history
