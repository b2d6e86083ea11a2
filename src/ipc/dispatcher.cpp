#include "ipc/dispatcher.h"

#include "ipc/shared_reads.h"
#include "ipc/joined_text.h"

namespace sarovel::ipc {

Dispatcher::Dispatcher(const Registry& registry, ManagedState& state, AppHandle& app, TaskRuntime& runtime)
    : registry_(registry), state_(state), app_(app), rt_(runtime), shared_reads_(std::make_unique<SharedReads>()) {}

Dispatcher::~Dispatcher() = default;

const json::Value* Call::lookup(std::string_view key, bool required) {
  if (key.empty()) {
    if (required)
      throw ArgError("command " + std::string(command_) + " has an argument with no name with a non-optional value");
    return nullptr;
  }
  if (bytes_)
    invalid(key, "command " + std::string(command_) + " expected a value for key " + std::string(key) +
                     " but the IPC call used a bytes payload");
  if (!payload_.is_object()) {
    if (required) invalid(key, "command " + std::string(command_) + " missing required key " + std::string(key));
    return nullptr;
  }
  auto it = payload_.find(key);
  if (it == payload_.end()) {
    if (required) invalid(key, "command " + std::string(command_) + " missing required key " + std::string(key));
    return nullptr;
  }
  return &*it;
}

void Call::invalid(std::string_view key, const std::string& message) const {
  throw ArgError("invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + message);
}

Result<json::Value> read_arguments(std::string_view command, std::string_view text) {
  json::ParsedText parsed = json::parse_text(text);
  if (!parsed.syntax_error.empty()) return err("invalid JSON arguments: " + parsed.syntax_error);
  if (!parsed.duplicates.empty()) {
    const auto& [path, key] = parsed.duplicates.front();
    const std::string* top = path.empty() ? &key : std::get_if<std::string>(&path.front());
    std::string arg = top ? *top : key;
    return err("invalid args `" + arg + "` for command `" + std::string(command) +
               "`: duplicate field `" + key + "`");
  }
  return std::move(parsed.value);
}

Registry::Registry() : bodies_(command_table().size()) {}

void Registry::add(std::string_view name, CommandKind kind, Body body) {
  int idx = find_command(name);
  if (idx < 0) throw std::logic_error("command not in the table: " + std::string(name));
  if (command_table()[static_cast<std::size_t>(idx)].kind != kind)
    throw std::logic_error("command registered with the wrong kind: " + std::string(name));
  if (bodies_[static_cast<std::size_t>(idx)]) throw std::logic_error("command registered twice: " + std::string(name));
  bodies_[static_cast<std::size_t>(idx)] = std::move(body);
}

void Registry::sync(std::string_view name, Body body) { add(name, CommandKind::Sync, std::move(body)); }
void Registry::async(std::string_view name, Body body) { add(name, CommandKind::Async, std::move(body)); }

const Body* Registry::find(int index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= bodies_.size()) return nullptr;
  const Body& b = bodies_[static_cast<std::size_t>(index)];
  return b ? &b : nullptr;
}

std::vector<std::string_view> Registry::registered() const {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < bodies_.size(); ++i)
    if (bodies_[i]) out.push_back(command_table()[i].name);
  return out;
}

Result<std::string> drain(ReplyStream& stream) { return join_chunks(stream); }

Reply Dispatcher::run(std::string_view name, const Body& body, const json::Value& payload, bool bytes_payload) {
  try {
    Call call(name, payload, bytes_payload, state_, app_, rt_);
    Outcome out = body(call);
    if (out.shared && !out.ok) {
      out.body = *out.shared;
      out.shared.reset();
    }
    if (out.stream && !out.ok) {
      auto whole = drain(*out.stream);
      out.body = whole.ok() ? std::move(whole).value() : whole.error();
      out.stream.reset();
    }
    Reply reply{out.ok, std::move(out.body), std::move(out.shared)};
    reply.stream = std::move(out.stream);
    return reply;
  } catch (const ArgError& e) {
    return Reply{false, e.what()};
  } catch (const std::exception& e) {
    return Reply{false, e.what()};
  } catch (...) {
    return Reply{false, "Task error: command failed"};
  }
}

namespace {

// The repository a request names, when its payload names one as text.
std::optional<std::string> repository_key(const json::Value& payload, bool bytes_payload) {
  if (bytes_payload || !payload.is_object()) return std::nullopt;
  auto it = payload.find(kRepositoryArgument);
  if (it == payload.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

ThreadPool* Dispatcher::pool_for(const CommandInfo& info) {
  if (info.talks_to_remote) return &rt_.network();
  if (info.long_read) return &rt_.long_reads();
  if (info.side_read) return &rt_.side_reads();
  return nullptr;
}

void Dispatcher::place_sync(const CommandInfo& info, const std::shared_ptr<ReplyGuard>& guard,
                            const json::Value& payload, bool bytes_payload,
                            std::function<void()> job) {
  // Here, on the command thread, every synchronous command sent before this one has finished
  // or is queued behind its repository, so the repository's queue order is the arrival order.
  auto key = repository_key(payload, bytes_payload);
  auto run_here = [&] {
    ThreadPool* pool = info.long_read ? &rt_.long_reads() : info.side_read ? &rt_.side_reads() : nullptr;
    if (pool == nullptr) return job();
    if (!pool->post(std::move(job))) guard->answer(Reply{false, "Task error: the runtime is shut down"});
  };
  if (!key) return run_here();
  SerialQueues& queues = rt_.repository_queues();
  if (info.repository_ordered) {
    if (!queues.post(*key, std::move(job), pool_for(info)))
      guard->answer(Reply{false, "Task error: the runtime is shut down"});
    return;
  }
  // A repository with long work queued: this command waits for it there.
  if (queues.post_if_busy(*key, job)) return;
  run_here();
}

bool Dispatcher::invoke_handler(Request& request) {
  int idx = find_command(request.name);
  if (idx < 0) return false;
  const Body* body = registry_.find(idx);
  // A name of the table whose body is not built yet is answered like an unknown one.
  if (body == nullptr) return false;
  const CommandInfo& info = command_table()[static_cast<std::size_t>(idx)];

  auto guard = std::make_shared<ReplyGuard>(std::move(request.respond), request.takes_shared,
                                            request.takes_stream);
  auto payload = std::make_shared<json::Value>(std::move(request.payload));
  bool bytes = request.bytes_payload;
  std::string_view name = info.name;  // static storage
  std::function<void()> job = [this, guard, payload, bytes, name, body] {
    Reply reply = run(name, *body, *payload, bytes);
    std::size_t size = reply.text().size();
    StreamedText stream = reply.stream;
    guard->answer(std::move(reply));
    // A stream has been sent, or taken whole, by now.
    if (stream) size = stream->given();
    if (reply_observer_) reply_observer_(size);
  };
  bool posted = false;
  if (info.kind == CommandKind::Async && info.repository_ordered &&
      repository_key(*payload, bytes)) {
    // Placed from the command thread, so that it takes its turn in arrival order among the
    // synchronous commands of its repository.
    posted = rt_.command_thread().post(
        [this, &info, guard, payload, bytes, job = std::move(job)]() mutable {
          auto key = repository_key(*payload, bytes);
          if (!rt_.repository_queues().post(*key, std::move(job), pool_for(info)))
            guard->answer(Reply{false, "Task error: the runtime is shut down"});
        });
  } else if (info.kind == CommandKind::Async && (info.long_read || info.shared_read) && !bytes) {
    auto key = std::make_shared<const std::string>(std::string(name) + '\n' + payload->dump());
    if (shared_reads_->enter(*key, guard)) return true;  // answered with the run under way
    const bool long_read = info.long_read;
    ThreadPool& pool = long_read ? rt_.long_reads() : rt_.workers();
    posted = pool.post([this, payload, name, body, key, long_read] {
      // Only a long read's answer is kept, while its fingerprint holds.
      std::optional<uint64_t> fingerprint;
      if (read_fingerprint_ && long_read) fingerprint = read_fingerprint_(name, *payload);
      std::optional<Reply> reply;
      if (fingerprint) reply = shared_reads_->kept(*key, *fingerprint);
      if (!reply) {
        reply = run(name, *body, *payload, false);
        // One run answers several callers: its text is taken whole.
        if (reply->stream) {
          auto whole = drain(*reply->stream);
          reply->stream.reset();
          reply->ok = reply->ok && whole.ok();
          reply->body = whole.ok() ? std::move(whole).value() : whole.error();
        }
        if (fingerprint) shared_reads_->keep(*key, *fingerprint, *reply);
      }
      std::size_t size = reply->text().size();
      shared_reads_->finish(*key, std::move(*reply));
      if (reply_observer_) reply_observer_(size);
    });
    if (!posted) shared_reads_->finish(*key, Reply{false, "Task error: the runtime is shut down"});
    return true;
  } else if (info.kind == CommandKind::Async) {
    ThreadPool* pool = pool_for(info);
    posted = (pool != nullptr ? *pool : rt_.workers()).post(std::move(job));
  } else {
    posted = rt_.command_thread().post(
        [this, &info, guard, payload, bytes, job = std::move(job)]() mutable {
          place_sync(info, guard, *payload, bytes, std::move(job));
        });
  }
  if (!posted) guard->answer(Reply{false, "Task error: the runtime is shut down"});
  return true;
}

void Dispatcher::invoke(Request request) {
  if (invoke_handler(request)) return;
  if (request.respond) request.respond(Reply{false, "Command " + request.name + " not found"});
}

}  // namespace sarovel::ipc
