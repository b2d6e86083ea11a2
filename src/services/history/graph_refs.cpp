#include "services/history/graph_refs.h"

#include <git2/sys/errors.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string_view>

#include "ipc/errors.h"
#include "services/history/ref_listing.h"
#include "services/history/tag_objects.h"

namespace sarovel::services::graph_refs {

namespace {

// The same listing from the watched references, without a system call when nothing moved.
void list_watched_refs(const RefList& watched, RefListing& out) {
  for (const auto& r : watched) {
    std::string_view name = r.name;
    bool local = name.starts_with("refs/heads/");
    if (local || name.starts_with("refs/remotes/")) {
      RefListing::Branch b;
      b.name = utf8_or_empty(std::string(name.substr(local ? 11 : 13)).c_str());
      b.is_remote = !local;
      if (!r.symbolic) b.target = r.target;
      out.branches.push_back(std::move(b));
    } else if (name.size() >= 10 && name.starts_with("refs/tags/") && is_valid_utf8(name)) {
      RefListing::Tag t;
      t.name = std::string(name.substr(10));
      if (!r.symbolic) {
        t.direct = r.target;
        t.peel_known = r.peel_known;
        if (r.peel_known && r.has_peel) t.peeled = r.peeled;
      }
      out.tags.push_back(std::move(t));
    }
  }
}

// Whether libgit2's resolving of refs/tags/<name> succeeds, for a reference the listing gave
// with its target: it refuses names its rules refuse, and a name whose loose file's path the
// system refuses as too long fails its look-up even when packed-refs holds the name. The
// libgit2 build passes over such tags, and so does this one. Only long names are looked up.
bool name_resolves(git_repository* repo, std::string_view common, const std::string& tag_name) {
  std::string full = "refs/tags/" + tag_name;
  int valid = 0;
  if (git_reference_name_is_valid(&valid, full.c_str()) < 0 || !valid) {
    git_error_clear();
    return false;
  }
  size_t longest = 0;
  for (size_t from = 0; from <= full.size();) {
    size_t slash = full.find('/', from);
    if (slash == std::string::npos) slash = full.size();
    longest = std::max(longest, slash - from);
    from = slash + 1;
  }
  if (common.size() + full.size() < 1024 && longest < 200) return true;
  git_reference* ref = nullptr;
  git_reference* resolved = nullptr;
  bool ok = git_reference_lookup(&ref, repo, full.c_str()) == 0 && git_reference_resolve(&resolved, ref) == 0;
  git_reference_free(resolved);
  git_reference_free(ref);
  git_error_clear();
  return ok;
}

void tag_labels_of(git_repository* repo, const RefListing& refs, const CommitIndex* index, Labels& labels,
                   const std::vector<uint32_t>* only, const DeferredTags* deferred);

}  // namespace

struct DeferredTags {
  struct Entry {
    uint32_t seq;  // the tag's position in the listing
    std::string name;
    RawOid direct;  // the tag object
  };
  std::unordered_map<RawOid, std::vector<Entry>, RawOidHash> at;  // by the commit the peel line names
  std::vector<uint32_t> others;  // the listing positions of the tags labelled at once
};

// Branch tips that name commits, in listing order; failures pass over the branch.
std::vector<RawOid> starting_points(git_repository* repo) {
  std::vector<RawOid> tips;
  git_branch_iterator* it = nullptr;
  if (git_branch_iterator_new(&it, repo, GIT_BRANCH_ALL) < 0) {
    git_error_clear();
    return tips;
  }
  git_odb* odb = nullptr;
  if (git_repository_odb(&odb, repo) < 0) odb = nullptr;
  for (;;) {
    git_reference* ref = nullptr;
    git_branch_t type;
    int rc = git_branch_next(&ref, &type, it);
    if (rc == GIT_ITEROVER) break;
    if (rc < 0) {
      git_error_clear();
      continue;
    }
    const git_oid* target = git_reference_target(ref);
    if (target && odb) {
      size_t len;
      git_object_t otype;
      if (git_odb_read_header(&len, &otype, odb, target) == 0 && otype == GIT_OBJECT_COMMIT)
        tips.push_back(raw(target));
      else
        git_error_clear();
    }
    git_reference_free(ref);
  }
  git_odb_free(odb);
  git_branch_iterator_free(it);
  return tips;
}

// A detached HEAD whose commit no branch reaches: the extra starting point that gives the
// current commit a row.
std::optional<RawOid> detached_head(git_repository* repo) {
  if (git_repository_head_detached(repo) != 1) {
    git_error_clear();
    return std::nullopt;
  }
  git_reference* head = nullptr;
  if (git_repository_head(&head, repo) < 0) {
    git_error_clear();
    return std::nullopt;
  }
  std::optional<RawOid> out;
  git_object* obj = nullptr;
  if (const git_oid* t = git_reference_target(head)) {
    if (git_object_lookup(&obj, repo, t, GIT_OBJECT_COMMIT) == 0) out = raw(t);
    else git_error_clear();
  }
  git_object_free(obj);
  git_reference_free(head);
  return out;
}

Status read_labels(git_repository* repo, Labels& labels) {
  auto branches = std::make_shared<BranchLabels>();
  std::optional<git_oid> head_id;
  std::string head_short;
  git_reference* head = nullptr;
  if (git_repository_head(&head, repo) == 0) {
    if (const git_oid* t = git_reference_target(head)) head_id = *t;
    if (const char* s = git_reference_shorthand(head)) head_short = s;
    git_reference_free(head);
  } else {
    git_error_clear();
  }

  git_branch_iterator* it = nullptr;
  int rc = git_branch_iterator_new(&it, repo, GIT_BRANCH_ALL);
  if (rc < 0) return Err{git_error_text(rc)};
  for (;;) {
    git_reference* ref = nullptr;
    git_branch_t type;
    rc = git_branch_next(&ref, &type, it);
    if (rc == GIT_ITEROVER) break;
    if (rc < 0) {
      git_branch_iterator_free(it);
      return Err{git_error_text(rc)};
    }
    const char* name = nullptr;
    rc = git_branch_name(&name, ref);
    if (rc < 0) {
      git_reference_free(ref);
      git_branch_iterator_free(it);
      return Err{git_error_text(rc)};
    }
    const git_oid* target = git_reference_target(ref);
    if (target) {
      models::BranchRef b;
      b.name = utf8_or_empty(name);
      b.is_remote = type == GIT_BRANCH_REMOTE;
      b.is_head = !b.is_remote && head_id && git_oid_equal(&*head_id, target) && head_short == b.name;
      (*branches)[raw(target)].push_back(std::move(b));
    }
    git_reference_free(ref);
  }
  git_branch_iterator_free(it);
  labels.branches = std::move(branches);

  // The tags' targets first, then one batch of reads for those that are tag objects.
  std::vector<std::string> names;
  std::vector<RawOid> ids;
  git_reference_iterator* rit = nullptr;
  rc = git_reference_iterator_new(&rit, repo);
  if (rc < 0) return Err{git_error_text(rc)};
  for (;;) {
    git_reference* ref = nullptr;
    rc = git_reference_next(&ref, rit);
    if (rc == GIT_ITEROVER) break;
    if (rc < 0) {
      git_reference_iterator_free(rit);
      return Err{git_error_text(rc)};
    }
    std::string_view name = git_reference_name(ref);
    if (name.size() >= 10 && name.starts_with("refs/tags/") && is_valid_utf8(name)) {
      git_reference* resolved = nullptr;
      if (git_reference_resolve(&resolved, ref) == 0) {
        if (const git_oid* target = git_reference_target(resolved)) {
          names.emplace_back(name.substr(10));
          ids.push_back(raw(target));
        }
        git_reference_free(resolved);
      } else {
        git_error_clear();
      }
    }
    git_reference_free(ref);
  }
  git_reference_iterator_free(rit);
  auto targets = tag_objects::targets(repo, ids);
  for (size_t i = 0; i < names.size(); ++i) {
    models::TagRef t;
    t.name = std::move(names[i]);
    t.is_annotated = targets[i].annotated;
    labels.tags[targets[i].at].push_back(std::move(t));
  }
  return {};
}

Status list_refs(git_repository* repo, RefListing& out, bool read_tag_objects) {
  if (auto watched = watched_refs(repo)) {
    list_watched_refs(*watched, out);
    out.source = watched;
    if (!read_tag_objects) return {};
    // The tags that packed-refs' peel lines mark as tag objects are read now: the labels need
    // what each names whatever the commits turn out to be, and a first build lists the
    // references while another thread reads the commit index, so these reads cost it nothing.
    std::vector<RawOid> tag_objects_named;
    for (const auto& t : out.tags)
      if (t.direct && t.peel_known && t.peeled) tag_objects_named.push_back(*t.direct);
    tag_objects::targets(repo, tag_objects_named);
    return {};
  }
  git_reference_iterator* it = nullptr;
  int rc = git_reference_iterator_new(&it, repo);
  if (rc < 0) return Err{git_error_text(rc)};
  std::unique_ptr<git_reference_iterator, void (*)(git_reference_iterator*)> guard(it, git_reference_iterator_free);
  for (;;) {
    git_reference* ref = nullptr;
    rc = git_reference_next(&ref, it);
    if (rc == GIT_ITEROVER) break;
    if (rc < 0) return Err{git_error_text(rc)};
    std::string_view name = git_reference_name(ref);
    bool local = name.starts_with("refs/heads/");
    if (local || name.starts_with("refs/remotes/")) {
      const char* short_name = nullptr;
      rc = git_branch_name(&short_name, ref);
      if (rc < 0) {
        git_reference_free(ref);
        return Err{git_error_text(rc)};
      }
      RefListing::Branch b;
      b.name = utf8_or_empty(short_name);
      b.is_remote = !local;
      if (const git_oid* t = git_reference_target(ref)) b.target = raw(t);
      out.branches.push_back(std::move(b));
      git_reference_free(ref);
    } else if (name.size() >= 10 && name.starts_with("refs/tags/") && is_valid_utf8(name)) {
      RefListing::Tag t;
      t.name = std::string(name.substr(10));
      if (const git_oid* target = git_reference_target(ref)) {
        t.direct = raw(target);
        git_reference_free(ref);
      } else {
        t.ref = ref;
      }
      out.tags.push_back(std::move(t));
    } else {
      git_reference_free(ref);
    }
  }
  return {};
}

namespace {

// What the deferred tags of one listing are, kept per repository until the listing changes.
std::shared_ptr<const DeferredTags> deferred_for(git_repository* repo, const RefListing& refs,
                                                 std::string_view common) {
  struct Kept {
    std::shared_ptr<const void> source;
    std::shared_ptr<const DeferredTags> deferred;
  };
  static std::mutex mu;
  static auto* kept = new std::unordered_map<std::string, Kept>();  // never destroyed: pool threads
  const std::string key(common);
  {
    std::lock_guard lock(mu);
    if (auto k = kept->find(key); k != kept->end() && k->second.source == refs.source) return k->second.deferred;
  }
  auto d = std::make_shared<DeferredTags>();
  for (uint32_t i = 0; i < refs.tags.size(); ++i) {
    const auto& t = refs.tags[i];
    // A packed tag whose peel line is to be trusted to exist, whose name libgit2 resolves.
    if (t.direct && t.peel_known && t.peeled && name_resolves(repo, common, t.name))
      d->at[*t.peeled].push_back({i, t.name, *t.direct});
    else
      d->others.push_back(i);
  }
  std::lock_guard lock(mu);
  if (kept->size() > 64) kept->clear();
  (*kept)[key] = Kept{refs.source, d};
  return d;
}

}  // namespace

Status shared_refs(git_repository* repo, std::shared_ptr<const RefListing>& out) {
  struct Kept {
    std::shared_ptr<const void> source;
    std::shared_ptr<const RefListing> listing;
  };
  static std::mutex mu;
  static auto* kept = new std::unordered_map<std::string, Kept>();  // never destroyed: pool threads
  const char* common_c = git_repository_commondir(repo);
  const std::string common = common_c ? common_c : "";
  if (auto watched = watched_refs(repo)) {
    {
      std::lock_guard lock(mu);
      if (auto k = kept->find(common); k != kept->end() && k->second.source == watched) {
        out = k->second.listing;
        return {};
      }
    }
    auto listing = std::make_shared<RefListing>();
    list_watched_refs(*watched, *listing);
    listing->source = watched;
    deferred_for(repo, *listing, common);
    std::lock_guard lock(mu);
    if (kept->size() > 64) kept->clear();
    (*kept)[common] = Kept{watched, listing};
    out = std::move(listing);
    return {};
  }
  auto listing = std::make_shared<RefListing>();
  Status listed = list_refs(repo, *listing, false);
  if (!listed.ok()) return listed;
  out = std::move(listing);
  return {};
}

std::shared_ptr<const BranchLabels> branch_labels(git_repository* repo, const std::shared_ptr<const RefListing>& refs) {
  std::optional<RawOid> head_id;
  std::string head_short;
  git_reference* head_ref = nullptr;
  if (git_repository_head(&head_ref, repo) == 0) {
    if (const git_oid* t = git_reference_target(head_ref)) head_id = raw(t);
    if (const char* s = git_reference_shorthand(head_ref)) head_short = s;
    git_reference_free(head_ref);
  } else {
    git_error_clear();
  }
  struct Kept {
    std::shared_ptr<const RefListing> listing;
    std::optional<RawOid> head_id;
    std::string head_short;
    std::shared_ptr<const BranchLabels> labels;
  };
  static std::mutex mu;
  static auto* kept = new std::unordered_map<std::string, Kept>();  // never destroyed: pool threads
  const char* common_c = git_repository_commondir(repo);
  const std::string common = common_c ? common_c : "";
  const bool keep = refs->source != nullptr;  // a listing that is shared while the refs stay
  if (keep) {
    std::lock_guard lock(mu);
    if (auto k = kept->find(common); k != kept->end() && k->second.listing == refs && k->second.head_id == head_id &&
                                     k->second.head_short == head_short)
      return k->second.labels;
  }
  auto labels = std::make_shared<BranchLabels>();
  for (const auto& b : refs->branches) {
    if (!b.target) continue;
    models::BranchRef label;
    label.name = b.name;
    label.is_remote = b.is_remote;
    label.is_head = !b.is_remote && head_id && *head_id == *b.target && head_short == b.name;
    (*labels)[*b.target].push_back(std::move(label));
  }
  if (keep) {
    std::lock_guard lock(mu);
    if (kept->size() > 64) kept->clear();
    (*kept)[common] = Kept{refs, head_id, head_short, labels};
  }
  return labels;
}

void tag_labels(git_repository* repo, const std::shared_ptr<const RefListing>& refs, const CommitIndex* index,
                Labels& labels, bool defer) {
  labels.deferred.reset();
  labels.listing.reset();
  labels.beside.clear();
  labels.settled.clear();
  labels.index = index;
  if (!defer || !index || !refs->source) {
    tag_labels(repo, *refs, index, labels);
    return;
  }
  const char* common_c = git_repository_commondir(repo);
  const std::string_view common = common_c ? common_c : "";
  labels.deferred = deferred_for(repo, *refs, common);
  labels.listing = refs;
  // A peel line that names no commit of the index names no row: its tag is read at once, so
  // that one that lies still labels the commit its tag object names.
  std::vector<uint32_t> now;
  for (const auto& [at, entries] : labels.deferred->at)
    if (index->find(at) == CommitIndex::npos)
      for (const auto& e : entries) now.push_back(e.seq);
  if (now.empty()) {
    tag_labels_of(repo, *refs, index, labels, &labels.deferred->others, labels.deferred.get());
    return;
  }
  now.insert(now.end(), labels.deferred->others.begin(), labels.deferred->others.end());
  std::sort(now.begin(), now.end());
  tag_labels_of(repo, *refs, index, labels, &now, labels.deferred.get());
}

void tag_labels(git_repository* repo, const RefListing& refs, const CommitIndex* index, Labels& labels) {
  tag_labels_of(repo, refs, index, labels, nullptr, nullptr);
}

void settle_rows(git_repository* repo, Labels& labels, const RawOid* rows, size_t n) {
  if (!labels.deferred) return;
  struct Read {
    RawOid row;
    const DeferredTags::Entry* e;
  };
  std::vector<Read> reads;
  std::vector<RawOid> ids;
  std::vector<RawOid> touched;
  for (size_t r = 0; r < n; ++r) {
    auto d = labels.deferred->at.find(rows[r]);
    if (d == labels.deferred->at.end() || !labels.settled.insert(rows[r]).second) continue;
    touched.push_back(rows[r]);
    for (const auto& e : d->second) {
      reads.push_back({rows[r], &e});
      ids.push_back(e.direct);
    }
  }
  if (touched.empty()) return;
  auto targets = tag_objects::targets(repo, ids);
  std::unordered_map<RawOid, std::vector<std::pair<uint32_t, models::TagRef>>, RawOidHash> found;
  for (size_t k = 0; k < reads.size(); ++k) {
    const auto& t = targets[k];
    if (t.annotated && t.at == reads[k].row) {
      models::TagRef tag;
      tag.name = reads[k].e->name;
      tag.is_annotated = true;
      found[reads[k].row].emplace_back(reads[k].e->seq, std::move(tag));
    } else if (labels.index && labels.index->find(t.at) != CommitIndex::npos) {
      // The tag labels another commit than its peel line says: the lines are not to be gone
      // by, so every tag is read, as without them.
      auto listing = labels.listing;
      const CommitIndex* index = labels.index;
      labels.tags.clear();
      tag_labels(repo, listing, index, labels, false);
      return;
    }
    // Otherwise it labels a tag object (a tag of a tag), a tree or a blob: no row.
  }
  for (const auto& row : touched) {
    auto& mine = found[row];
    if (auto b = labels.beside.find(row); b != labels.beside.end()) {
      for (auto& x : b->second) mine.push_back(std::move(x));
      labels.beside.erase(b);
    }
    if (mine.empty()) continue;
    std::sort(mine.begin(), mine.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    auto& out = labels.tags[row];
    out.clear();
    for (auto& x : mine) out.push_back(std::move(x.second));
  }
}

namespace {

void tag_labels_of(git_repository* repo, const RefListing& refs, const CommitIndex* index, Labels& labels,
                   const std::vector<uint32_t>* only, const DeferredTags* deferred) {
  struct Pending {
    const std::string* name;
    RawOid at;
    uint32_t seq = 0;
    bool annotated = false;
    bool read = false;  // to be decided by reading the object
  };
  std::vector<Pending> pending;
  pending.reserve(refs.tags.size());
  std::vector<RawOid> to_read;
  const char* common_c = git_repository_commondir(repo);
  const std::string_view common = common_c ? common_c : "";
  const size_t count = only ? only->size() : refs.tags.size();
  for (size_t i = 0; i < count; ++i) {
    const uint32_t seq = only ? (*only)[i] : uint32_t(i);
    const auto& t = refs.tags[seq];
    std::optional<RawOid> target = t.direct;
    if (!target) {
      git_reference* looked = nullptr;
      git_reference* base = t.ref;
      if (!base && git_reference_lookup(&looked, repo, ("refs/tags/" + t.name).c_str()) == 0) base = looked;
      git_reference* resolved = nullptr;
      if (base && git_reference_resolve(&resolved, base) == 0) {
        if (const git_oid* id = git_reference_target(resolved)) target = raw(id);
      }
      git_error_clear();
      git_reference_free(resolved);
      git_reference_free(looked);
      if (!target) continue;
    }
    // A tag whose name libgit2's resolving refuses is passed over, as the libgit2 build does.
    if (t.direct && !name_resolves(repo, common, t.name)) continue;
    Pending p{&t.name, *target, seq};
    // A commit of the index, or a packed reference that packed-refs says names no tag object,
    // is a lightweight tag's target as it stands. A peel line only tells that the reference
    // names a tag object, not which object that tag names (a tag of a tag peels past it), so
    // annotated tags are read, once per repository.
    bool lightweight = (t.peel_known && !t.peeled) || (index && index->find(p.at) != CommitIndex::npos);
    if (!lightweight) {
      p.read = true;
      to_read.push_back(p.at);
    }
    pending.push_back(p);
  }
  auto targets = tag_objects::targets(repo, to_read);
  size_t k = 0;
  for (auto& p : pending) {
    if (p.read && k < targets.size()) {
      p.at = targets[k].at;
      p.annotated = targets[k].annotated;
      ++k;
    }
    models::TagRef tag;
    tag.name = *p.name;
    tag.is_annotated = p.annotated;
    // On a commit that deferred tags may label too: in listing order with them once settled.
    if (deferred && deferred->at.count(p.at)) labels.beside[p.at].emplace_back(p.seq, std::move(tag));
    else labels.tags[p.at].push_back(std::move(tag));
  }
}

}  // namespace

}  // namespace sarovel::services::graph_refs
