// The history view's command: the commit graph of a repository, answered from the repository
// cache while no reference has moved; requests that miss together wait for one build. A long
// graph is sent while its rows are laid out, where the transport can take it so.
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/command_families.h"
#include "commands/git_command_support.h"
#include "db/database.h"
#include "ipc/dispatcher.h"
#include "ipc/json.h"
#include "services/history/graph_builder.h"
#include "services/history/graph_cache.h"
#include "services/repository/git_service.h"

namespace {

using sarovel::Result;
using sarovel::ipc::Call;
using sarovel::ipc::Outcome;
using sarovel::services::RepoCache;

constexpr uint32_t kDefaultMaxCommits = 500;
// Rows whose text tells how long a graph's whole text will be.
constexpr uint64_t kRowsToJudge = 1024;

// A graph's text as the reply's stream. It holds the repository handle its rows are read
// through, and keeps a copy of the text for the cache while the text may still be small enough
// to be kept.
class GraphReply final : public sarovel::ipc::ReplyStream {
 public:
  GraphReply(sarovel::services::GitService svc, std::unique_ptr<sarovel::services::CommitGraphText> text,
             std::shared_ptr<RepoCache> cache, std::string repo_id, uint32_t max_commits, uint64_t fingerprint)
      : svc_(std::move(svc)),
        text_(std::move(text)),
        cache_(std::move(cache)),
        repo_id_(std::move(repo_id)),
        max_commits_(max_commits),
        fingerprint_(fingerprint) {
    // Every row and edge takes a few hundred bytes at the least: past this many rows the text
    // cannot be kept, and no copy is made.
    keeping_ = text_->rows_expected() <= RepoCache::kLargestKept / 400;
  }

  bool next(std::string& out) override {
    if (!text_) return false;
    if (!text_->next(out)) {
      if (text_->error().empty()) {
        if (keeping_) cache_->store_graph(repo_id_, max_commits_, fingerprint_, std::make_shared<const std::string>(std::move(kept_)));
      } else {
        error_ = "Error building graph: " + text_->error();
      }
      // The handle and what the rows needed go as soon as the last piece is out.
      text_.reset();
      svc_.reset();
      std::string().swap(kept_);
      return false;
    }
    given_ += out.size();
    if (keeping_) {
      // The text so far tells how long the whole will be: a copy that will not be kept is
      // not made (the rows' text, with the edges' after it, a quarter more).
      const uint64_t rows = text_->rows_given();
      const uint64_t per_row = rows ? (kept_.size() + out.size()) / rows : 0;
      const bool too_long = rows >= kRowsToJudge && per_row * text_->rows_expected() / 4 * 5 > RepoCache::kLargestKept;
      if (too_long || kept_.size() + out.size() > RepoCache::kLargestKept) {
        keeping_ = false;
        std::string().swap(kept_);
      } else {
        kept_.append(out);
      }
    }
    return true;
  }
  std::string error() const override { return error_; }
  std::size_t given() const override { return given_; }

 private:
  std::optional<sarovel::services::GitService> svc_;
  std::unique_ptr<sarovel::services::CommitGraphText> text_;
  std::shared_ptr<RepoCache> cache_;
  std::string repo_id_;
  uint32_t max_commits_;
  uint64_t fingerprint_;
  bool keeping_ = false;
  std::string kept_;
  std::size_t given_ = 0;
  std::string error_;
};

using GraphAnswer = std::variant<RepoCache::GraphPtr, sarovel::ipc::StreamedText>;

void register_graph_commands(sarovel::ipc::Registry& r) {
  r.async("get_commit_graph", [](Call& c) -> Outcome {
    auto& db = c.state<sarovel::db::Database>("db");
    auto cache = c.state_ptr<RepoCache>("cache");
    auto repo_id = c.arg<std::string>("repoId");
    uint32_t max_commits = c.opt<uint32_t>("maxCommits").value_or(kDefaultMaxCommits);
    auto row = sarovel::commands::lookup_repository(db, repo_id);
    if (!row) return sarovel::ipc::fail(row.error());
    auto path = row->path;
    auto body = c.blocking([path, repo_id, cache, max_commits]() -> Result<GraphAnswer> {
      auto svc = sarovel::services::GitService::open(path);
      if (!svc) return sarovel::err("Error opening repository: " + svc.error());
      uint64_t fingerprint = sarovel::services::compute_history_fingerprint(svc->raw(), false);
      if (max_commits >= cache->limits().stream_from_rows) {
        if (auto kept = cache->lookup_graph(repo_id, max_commits, fingerprint)) return GraphAnswer{std::move(kept)};
        auto text = sarovel::services::start_commit_graph_json(svc->raw(), max_commits);
        if (!text) return sarovel::err("Error building graph: " + text.error());
        if ((*text)->rows_expected() >= cache->limits().stream_from_rows) {
          sarovel::ipc::StreamedText reply = std::make_shared<GraphReply>(
              std::move(*svc), std::move(text).value(), cache, repo_id, max_commits, fingerprint);
          return GraphAnswer{std::move(reply)};
        }
        // A short history after all: its text whole, kept as any other.
        std::string all, piece;
        while ((*text)->next(piece)) all.append(piece);
        if (!(*text)->error().empty()) return sarovel::err("Error building graph: " + (*text)->error());
        auto whole = std::make_shared<const std::string>(std::move(all));
        cache->store_graph(repo_id, max_commits, fingerprint, whole);
        return GraphAnswer{std::move(whole)};
      }
      auto graph = cache->graph(
          repo_id, max_commits, fingerprint, [&svc, max_commits]() -> Result<std::string> {
            return sarovel::services::build_commit_graph_json(svc->raw(), max_commits);
          });
      if (!graph) return sarovel::err("Error building graph: " + graph.error());
      return GraphAnswer{std::move(graph).value()};
    });
    if (!body) return sarovel::ipc::fail(body.error());
    if (auto* streamed = std::get_if<sarovel::ipc::StreamedText>(&*body))
      return sarovel::ipc::ok_streamed_json(std::move(*streamed));
    // The text the cache keeps is the reply: sent from there, never copied.
    return sarovel::ipc::ok_shared_json(std::get<RepoCache::GraphPtr>(std::move(*body)));
  });
}

}  // namespace

SAROVEL_COMMAND_FAMILY(register_graph_commands)
