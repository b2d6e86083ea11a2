#include "services/history/tag_objects.h"

#include <git2.h>
#include <git2/sys/errors.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include "services/history/commit_files.h"
#include "services/history/graph_refs.h"
#include "services/history/pack_reader.h"
#include "services/history/worker_threads.h"

namespace sarovel::services::tag_objects {

namespace {

using graph_refs::to_git;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A tagger line as git writes it: "tagger NAME <MAIL> SECONDS +HHMM".
bool plain_tagger(std::string_view line) {
  if (!line.starts_with("tagger ")) return false;
  auto lt = line.find('<');
  auto gt = line.rfind('>');
  if (lt == std::string_view::npos || gt == std::string_view::npos || gt < lt) return false;
  if (line.find('>', lt) != gt || line.find('<', lt + 1) < gt) return false;
  std::string_view rest = line.substr(gt + 1);
  if (!rest.starts_with(' ')) return false;
  rest.remove_prefix(1);
  size_t digits = 0;
  while (digits < rest.size() && is_digit(rest[digits])) ++digits;
  if (digits == 0 || digits > 18) return false;
  rest.remove_prefix(digits);
  if (rest.size() != 6 || rest[0] != ' ' || (rest[1] != '+' && rest[1] != '-')) return false;
  for (size_t i = 2; i < 6; ++i)
    if (!is_digit(rest[i])) return false;
  return true;
}

// The calling process's worker count for a batch of `n` objects.
size_t workers_for(size_t n) {
  if (n < 64) return 1;
  size_t hw = std::max(1u, std::thread::hardware_concurrency());
  return std::min<size_t>({4, hw, n / 32});
}

class Memo {
 public:
  static Memo& shared() {
    static auto* memo = new Memo();  // never destroyed: pool threads may read at exit
    return *memo;
  }
  // Under the lock: fills the known ones, gives back the indexes of the others.
  std::vector<size_t> fill(const std::string& repo, const std::vector<RawOid>& ids, std::vector<Target>& out) {
    std::vector<size_t> missing;
    std::lock_guard lock(mu_);
    auto r = repos_.find(repo);
    for (size_t i = 0; i < ids.size(); ++i) {
      if (r != repos_.end()) {
        auto f = r->second.find(ids[i]);
        if (f != r->second.end()) {
          out[i] = f->second;
          continue;
        }
      }
      missing.push_back(i);
    }
    return missing;
  }
  void keep(const std::string& repo, const RawOid& id, const Target& t) {
    std::lock_guard lock(mu_);
    if (entries_ >= kBound) {
      repos_.clear();
      entries_ = 0;
    }
    if (repos_[repo].emplace(id, t).second) ++entries_;
  }

 private:
  static constexpr size_t kBound = 1u << 18;
  std::mutex mu_;
  std::unordered_map<std::string, std::unordered_map<RawOid, Target, RawOidHash>> repos_;
  size_t entries_ = 0;
};

}  // namespace

std::optional<RawOid> named_object(std::string_view text) {
  // "object <40 digits>\n" "type <kind>\n" "tag <name>\n", then a tagger, the end or a blank line.
  if (text.size() < 48 || !text.starts_with("object ") || text[47] != '\n') return std::nullopt;
  RawOid id;
  if (!commit_files::parse_hex_oid(text.substr(7, 40), id)) {
    git_error_clear();
    return std::nullopt;
  }
  std::string_view rest = text.substr(48);
  bool typed = false;
  for (std::string_view kind : {"type commit\n", "type tree\n", "type blob\n", "type tag\n"})
    if (rest.starts_with(kind)) {
      rest.remove_prefix(kind.size());
      typed = true;
      break;
    }
  if (!typed || !rest.starts_with("tag ")) return std::nullopt;
  size_t eol = rest.find('\n');
  if (eol == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(eol + 1);
  if (rest.empty() || rest[0] == '\n') return id;
  eol = rest.find('\n');
  // libgit2 refuses a tagger line without its line feed.
  if (eol == std::string_view::npos || !plain_tagger(rest.substr(0, eol))) return std::nullopt;
  rest.remove_prefix(eol + 1);
  if (rest.empty() || rest[0] == '\n') return id;
  // More header lines (a signature): libgit2 wants the blank line that ends them.
  if (rest.find("\n\n") == std::string_view::npos) return std::nullopt;
  return id;
}

void read_all(git_repository* repo, const std::vector<RawOid>& ids,
              const std::function<void(size_t, int, std::string_view)>& take) {
  if (ids.empty()) return;
  std::vector<uint8_t> done(ids.size(), 0);
  const char* common = git_repository_commondir(repo);
  if (common) {
    auto packs = PackSet::cached(std::string(common) + "objects/");
    if (packs && !packs->empty()) {
      // Each worker looks up and reads its own share: the first look-ups of a repository touch
      // its pack index's pages for the first time, which costs more than the inflating.
      const size_t workers = workers_for(ids.size());
      const size_t share = (ids.size() + workers - 1) / workers;
      history::run_workers(workers, [&](size_t w) {
        const size_t from = std::min(ids.size(), w * share), to = std::min(ids.size(), from + share);
        // Only tags and commits are inflated: a lightweight tag on a large blob costs its header.
        std::vector<RawOid> wanted;
        std::vector<size_t> where;
        wanted.reserve(to - from);
        where.reserve(to - from);
        for (size_t i = from; i < to; ++i) {
          uint64_t size = 0;
          int type = 0;
          if (!packs->header(ids[i], size, type)) continue;
          if (type == 2 || type == 3) {
            take(i, type, {});
            done[i] = 1;
            continue;
          }
          wanted.push_back(ids[i]);
          where.push_back(i);
        }
        auto read = packs->read_each(wanted, 1, [&](size_t, size_t k, std::string_view data, int type) {
          if (k < where.size()) take(where[k], type, data);
        });
        for (size_t k = 0; k < read.size() && k < where.size(); ++k)
          if (read[k]) done[where[k]] = 1;
      });
    }
  }
  git_odb* odb = nullptr;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (done[i]) continue;
    if (!odb && git_repository_odb(&odb, repo) < 0) {
      git_error_clear();
      return;
    }
    git_oid o = to_git(ids[i]);
    size_t len = 0;
    git_object_t type = GIT_OBJECT_INVALID;
    if (git_odb_read_header(&len, &type, odb, &o) < 0) {
      git_error_clear();
      continue;
    }
    if (type == GIT_OBJECT_TREE || type == GIT_OBJECT_BLOB) {
      take(i, int(type), {});
      continue;
    }
    git_odb_object* obj = nullptr;
    if (git_odb_read(&obj, odb, &o) < 0) {
      git_error_clear();
      continue;
    }
    take(i, int(git_odb_object_type(obj)),
         std::string_view(static_cast<const char*>(git_odb_object_data(obj)), git_odb_object_size(obj)));
    git_odb_object_free(obj);
  }
  git_odb_free(odb);
}

std::vector<Target> targets(git_repository* repo, const std::vector<RawOid>& ids) {
  std::vector<Target> out(ids.size());
  for (size_t i = 0; i < ids.size(); ++i) out[i].at = ids[i];
  const char* common = git_repository_commondir(repo);
  const std::string key = common ? common : "";
  auto& memo = Memo::shared();
  std::vector<size_t> missing = memo.fill(key, ids, out);
  if (missing.empty()) return out;
  std::vector<RawOid> wanted;
  wanted.reserve(missing.size());
  for (size_t i : missing) wanted.push_back(ids[i]);
  // 0 unread, 1 read and decided, 2 a tag object left to libgit2's parser
  std::vector<uint8_t> state(wanted.size(), 0);
  std::vector<Target> found(wanted.size());
  read_all(repo, wanted, [&](size_t k, int type, std::string_view data) {
    found[k].at = wanted[k];
    if (type != 4) {
      state[k] = 1;
      return;
    }
    if (auto named = named_object(data)) {
      found[k] = {*named, true};
      state[k] = 1;
    } else {
      state[k] = 2;
    }
  });
  for (size_t k = 0; k < wanted.size(); ++k) {
    if (state[k] == 2) {
      // A text the quick reading does not vouch for: libgit2's parse decides, as it always did.
      git_tag* tag = nullptr;
      git_oid o = to_git(wanted[k]);
      if (git_tag_lookup(&tag, repo, &o) == 0) {
        std::memcpy(found[k].at.b.data(), git_tag_target_id(tag)->id, 20);
        found[k].annotated = true;
        git_tag_free(tag);
      } else {
        git_error_clear();
        found[k] = {wanted[k], false};
      }
      state[k] = 1;
    }
    if (state[k] != 1) continue;
    out[missing[k]] = found[k];
    memo.keep(key, wanted[k], found[k]);
  }
  return out;
}

}  // namespace sarovel::services::tag_objects
