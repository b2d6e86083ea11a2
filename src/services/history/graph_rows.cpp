#include "services/history/graph_rows.h"

#include <git2.h>
#include <git2/sys/errors.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "services/history/graph_refs.h"
#include "services/history/pack_reader.h"
#include "services/history/worker_threads.h"
#include "services/repository/git_service.h"
#include "services/repository/git_service_internal.h"

namespace sarovel::services::graph_rows {

using namespace graph_refs;

namespace {

// A row's commit fields as read from the object's bytes.
void fill_fields(const CommitFields& f, const RawOid& id, std::string& summary, models::GraphNode& n) {
  put_hex(n.oid, id);
  n.short_oid.assign(n.oid, 0, 7);
  commit_summary(f.message, summary);
  if (is_valid_utf8(summary)) n.message.assign(summary);
  else n.message.clear();
  std::string_view body;
  if (commit_body(f.message, body) && is_valid_utf8(body)) {
    if (!n.body) n.body.emplace();
    n.body->assign(body);
  } else {
    n.body.reset();
  }
  if (is_valid_utf8(f.author_name)) n.author.assign(f.author_name);
  else n.author.clear();
  if (is_valid_utf8(f.author_email)) n.email.assign(f.author_email);
  else n.email.clear();
  n.timestamp = f.committer_time;
  n.parents.resize(f.parents.size());
  for (size_t i = 0; i < f.parents.size(); ++i) {
    n.parents[i].assign(f.parents[i]);
    for (char& c : n.parents[i])
      if (c >= 'A' && c <= 'F') c = char(c - 'A' + 'a');
  }
  n.is_merge = n.parents.size() >= 2;
  if (f.signed_header)
    n.signature = models::SignatureInfo{models::SignatureStatus::Unknown, std::nullopt, std::nullopt};
  else
    n.signature.reset();
}

// The row of a commit that libgit2 refuses but git shows, read by git's rules.
bool fill_as_git(git_repository* repo, const git_oid* id, models::GraphNode& n);

}  // namespace

bool fill_node(git_repository* repo, const git_oid* id, models::GraphNode& n) {
  git_commit* c = nullptr;
  if (git_commit_lookup(&c, repo, id) < 0) {
    git_error_clear();
    return fill_as_git(repo, id, n);
  }
  n.oid = oid_hex(id);
  n.short_oid = n.oid.substr(0, 7);
  n.message = utf8_or_empty(git_commit_summary(c));
  if (const char* body = git_commit_body(c); body && is_valid_utf8(body)) n.body = body;
  git_error_clear();
  if (const git_signature* a = git_commit_author(c)) {
    n.author = utf8_or_empty(a->name);
    n.email = utf8_or_empty(a->email);
  }
  n.timestamp = git_commit_time(c);
  unsigned count = git_commit_parentcount(c);
  n.parents.reserve(count);
  for (unsigned i = 0; i < count; ++i) n.parents.push_back(oid_hex(git_commit_parent_id(c, i)));
  n.is_merge = count >= 2;
  // The signature header is what extracting the signature finds; it is not verified here.
  git_buf sig = GIT_BUF_INIT;
  if (git_commit_header_field(&sig, c, "gpgsig") == 0)
    n.signature = models::SignatureInfo{models::SignatureStatus::Unknown, std::nullopt, std::nullopt};
  else
    git_error_clear();
  git_buf_dispose(&sig);
  git_commit_free(c);
  return true;
}

void fill_nodes(git_repository* repo, const std::vector<git_oid>& ids, models::GraphNode* nodes,
                std::vector<uint8_t>& ok) {
  ok.assign(ids.size(), 0);
  if (ids.size() < kParallelFrom) {
    for (size_t i = 0; i < ids.size(); ++i) ok[i] = fill_node(repo, &ids[i], nodes[i]);
    return;
  }
  unsigned hw = std::thread::hardware_concurrency();
  size_t workers = std::min<size_t>({hw ? hw : 1, 8, ids.size() / 1024});
  // Every worker, this thread included, reads through its own handle with the pack files in
  // front (libgit2's own pack reading serializes the threads on one lock). Each opens and
  // frees its handle itself: both cost milliseconds with a large configuration or cache.
  std::shared_ptr<const PackSet> packs = PackSet::cached(std::string(git_repository_commondir(repo)) + "objects/");
  std::string path = git_repository_path(repo);
  // Interleaved blocks, so that every worker gets recent and old commits alike.
  constexpr size_t kBlock = 256;
  std::atomic<size_t> next_block{0};
  auto work = [&](bool main_thread) {
    git_repository* own = nullptr;
    if (git_repository_open_ext(&own, path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0) {
      own = nullptr;
      git_error_clear();
      if (!main_thread) return;  // the others share out the blocks
    }
    std::unique_ptr<git_repository, RepoFree> guard(own);
    if (own) PackSet::attach(packs, own);
    git_repository* r = own ? own : repo;
    for (;;) {
      size_t start = next_block.fetch_add(kBlock);
      if (start >= ids.size()) break;
      size_t end = std::min(ids.size(), start + kBlock);
      for (size_t i = start; i < end; ++i) ok[i] = fill_node(r, &ids[i], nodes[i]);
    }
    git_error_clear();
  };
  // a block a failed worker left unread stays unreadable, and fails the graph with its name
  history::run_workers(workers, [&](size_t w) { work(w == 0); });
}

std::vector<StashEntry> read_stashes(git_repository* repo) {
  std::vector<StashEntry> out;
  git_reflog* reflog = nullptr;
  if (read_kept_reflog(&reflog, repo, "refs/stash") != 0 || !reflog) {
    git_error_clear();
    return out;
  }
  size_t count = git_reflog_entrycount(reflog);
  for (size_t i = 0; i < count; ++i) {
    const git_reflog_entry* e = git_reflog_entry_byindex(reflog, i);
    const git_oid* sid = git_reflog_entry_id_new(e);
    git_commit* c = nullptr;
    if (git_commit_lookup(&c, repo, sid) < 0) {
      git_error_clear();
      continue;
    }
    StashEntry s{i, *sid, {}, git_commit_time(c), std::nullopt};
    if (git_commit_parentcount(c) > 0) s.parent = *git_commit_parent_id(c, 0);
    const char* msg = git_reflog_entry_message(e);
    s.message = msg ? path_to_string(msg) : "stash";
    out.push_back(std::move(s));
    git_commit_free(c);
  }
  git_reflog_free(reflog);
  return out;
}

std::vector<models::StashNode> stash_nodes(std::vector<StashEntry>& entries,
                                           const std::unordered_map<RawOid, uint32_t, RawOidHash>& parent_rows) {
  std::vector<models::StashNode> out;
  out.reserve(entries.size());
  for (auto& e : entries) {
    models::StashNode s;
    s.index = e.index;
    s.oid = oid_hex(&e.id);
    s.short_oid = s.oid.substr(0, 7);
    if (e.parent) {
      s.parent_oid = oid_hex(&*e.parent);
      if (auto r = parent_rows.find(raw(&*e.parent)); r != parent_rows.end() && r->second != UINT32_MAX)
        s.parent_index = r->second;
    }
    s.message = std::move(e.message);
    s.timestamp = e.time;
    out.push_back(std::move(s));
  }
  return out;
}

constexpr char kHexDigits[] = "0123456789abcdef";

void put_hex(std::string& out, const RawOid& id) {
  out.resize(40);
  for (size_t i = 0; i < 20; ++i) {
    out[2 * i] = kHexDigits[id.b[i] >> 4];
    out[2 * i + 1] = kHexDigits[id.b[i] & 15];
  }
}

bool fill_plain(const PackSet& packs, const RawOid& id, RowScratch& s) {
  int type = 0;
  if (!packs.read(id, s.object, type) || type != 1) return false;
  if (!parse_plain_commit(s.object, s.fields)) return false;
  fill_fields(s.fields, id, s.summary, s.node);
  return true;
}

void show_as(models::GraphNode& n, const RawOid& id) {
  put_hex(n.oid, id);
  n.short_oid.assign(n.oid, 0, 7);
}

namespace {

// The largest commit object read by git's rules.
constexpr size_t kLooseCommitLimit = size_t(64) << 20;

bool fill_as_git(git_repository* repo, const git_oid* id, models::GraphNode& n) {
  git_odb* odb = nullptr;
  if (git_repository_odb(&odb, repo) < 0) {
    git_error_clear();
    return false;
  }
  std::unique_ptr<git_odb, void (*)(git_odb*)> odb_guard(odb, git_odb_free);
  size_t len = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  if (git_odb_read_header(&len, &type, odb, id) < 0 || type != GIT_OBJECT_COMMIT || len > kLooseCommitLimit) {
    git_error_clear();
    return false;
  }
  git_odb_object* obj = nullptr;
  if (git_odb_read(&obj, odb, id) < 0) {
    git_error_clear();
    return false;
  }
  std::unique_ptr<git_odb_object, void (*)(git_odb_object*)> obj_guard(obj, git_odb_object_free);
  std::string_view text(static_cast<const char*>(git_odb_object_data(obj)), git_odb_object_size(obj));
  CommitFields f;
  if (!parse_commit_as_git(text, f)) return false;
  std::string summary;
  n = models::GraphNode{};
  fill_fields(f, raw(id), summary, n);
  return true;
}

}  // namespace

}  // namespace sarovel::services::graph_rows
