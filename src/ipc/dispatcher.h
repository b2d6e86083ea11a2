#pragma once
// The command dispatcher: finds a command by name in the fixed table, decodes its arguments,
// runs its body on the command thread (synchronous) or on a worker (asynchronous) and answers
// the request exactly once.
//
// Every synchronous request passes the command thread in arrival order. There a
// repository-ordered one (command_table.h) goes on to its repository's serial queue, and so
// does any other synchronous request of a repository whose queue is busy; the rest run there
// and then. So the synchronous commands of one repository run one at a time in arrival order
// wherever they run, a long one holds only the later commands of its own repository, and the
// commands of other repositories or of none go on answering. Asynchronous commands are not
// ordered against synchronous ones, as before: the page waits for an answer before it reads.
//
// Commands that talk to a remote (command_table.h) run on the network pool instead of the
// workers or the repositories' pool, in their repository's order where they have one, and wait
// there while it is full.
//
// Long reads (command_table.h) run on the long-read pool instead of the workers or the command
// thread (a synchronous one still passes the command thread and its repository's queue first).
// An asynchronous long read identical to one under way (same command, same arguments) joins it
// and gets its answer, and with a fingerprint for it the answer is given again while the
// fingerprint holds. A shared read (command_table.h) joins an identical one under way the same
// way, on the workers, and nothing of it is kept. Side reads (cheap synchronous reads, command_table.h) take the same way to
// a pool of their own, so a crowd of long reads never holds them.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/command_table.h"
#include "ipc/json.h"
#include "ipc/result.h"
#include "ipc/runtime.h"
#include "ipc/state.h"

namespace sarovel::ipc {

// Text that several holders read and none changes: a cached answer is handed to the
// transports as it is kept, without a copy.
using SharedText = std::shared_ptr<const std::string>;

// JSON text given out piece by piece while it is made (a whole history's graph), so that the
// whole text is never held. Only a transport that asked for such answers (Request::takes_stream)
// is given one; any other is given the whole text, or the error.
class ReplyStream {
 public:
  virtual ~ReplyStream() = default;
  // The next piece into `out`; false at the end, or once the text has failed (error() is then
  // set, and what was given out is no answer).
  virtual bool next(std::string& out) = 0;
  virtual std::string error() const = 0;
  // The bytes given out so far.
  virtual std::size_t given() const = 0;
};
using StreamedText = std::shared_ptr<ReplyStream>;

// The whole text of a stream, or its error.
Result<std::string> drain(ReplyStream& stream);

// ok: `body` is JSON text. Not ok: `body` is the error text itself; the transport sends it to
// the page as a JSON string. When `shared` is set it is the body instead, and `body` is empty;
// only a transport that asked for such answers (Request::takes_shared) is given one. The same
// for `stream` (Request::takes_stream).
struct Reply {
  bool ok = false;
  std::string body;
  SharedText shared;
  StreamedText stream;

  Reply() = default;
  Reply(bool ok_, std::string body_) : ok(ok_), body(std::move(body_)) {}
  Reply(bool ok_, std::string body_, SharedText shared_)
      : ok(ok_), body(std::move(body_)), shared(std::move(shared_)) {}

  const std::string& text() const { return shared ? *shared : body; }
};
using Responder = std::function<void(Reply)>;

struct Request {
  std::string name;
  json::Value payload = json::Value::object();
  bool bytes_payload = false;  // the page sent raw bytes instead of a JSON object
  // The responder reads Reply::text(), so a shared body may be handed to it as it is; any
  // other responder is given the body as its own text.
  bool takes_shared = false;
  // The responder takes a streamed body (Reply::stream) and sends it as it comes.
  bool takes_stream = false;
  Responder respond;
};

// The arguments of a request from the JSON text the page sent. A key given twice in one object, at
// any depth, is refused with the record reader's text: parsed into one value, only the last
// would be left, and the command would act on a value the reader never saw twice.
Result<json::Value> read_arguments(std::string_view command, std::string_view text);

// Makes sure a request is answered exactly once, even when its task is dropped.
class ReplyGuard {
 public:
  explicit ReplyGuard(Responder r, bool takes_shared = false, bool takes_stream = false)
      : respond_(std::move(r)), takes_shared_(takes_shared), takes_stream_(takes_stream) {}
  ReplyGuard(const ReplyGuard&) = delete;
  ReplyGuard& operator=(const ReplyGuard&) = delete;
  ~ReplyGuard() {
    if (!answered_.exchange(true) && respond_)
      respond_(Reply{false, "Task error: the command ended without an answer"});
  }
  void answer(Reply r) {
    if (answered_.exchange(true) || !respond_) return;
    if (r.stream && !takes_stream_) {
      auto whole = drain(*r.stream);
      r.stream.reset();
      r.ok = r.ok && whole.ok();
      r.body = whole.ok() ? std::move(whole).value() : whole.error();
    }
    if (r.shared && !takes_shared_) {
      r.body = *r.shared;
      r.shared.reset();
    }
    respond_(std::move(r));
  }
  bool answered() const { return answered_; }

 private:
  Responder respond_;
  bool takes_shared_;
  bool takes_stream_;
  std::atomic<bool> answered_{false};
};

// What a command body ends with.
struct Outcome {
  bool ok = false;
  std::string body;   // JSON text, or the error text
  SharedText shared;  // when set, the JSON text instead of `body`
  StreamedText stream;  // when set, the JSON text instead of `body`, given out as it is made

  Outcome() = default;
  Outcome(bool ok_, std::string body_) : ok(ok_), body(std::move(body_)) {}
  Outcome(bool ok_, std::string body_, SharedText shared_)
      : ok(ok_), body(std::move(body_)), shared(std::move(shared_)) {}
};

inline Outcome ok() { return {true, "null"}; }
template <class T>
Outcome ok(const T& v) {
  return {true, json::to_json(v)};
}
inline Outcome ok_raw_json(std::string json_text) { return {true, std::move(json_text)}; }
// JSON text that is kept elsewhere too (a cache): answered without a copy where the transport
// allows.
inline Outcome ok_shared_json(SharedText json_text) { return {true, {}, std::move(json_text)}; }
// JSON text made while it is sent, where the transport allows.
inline Outcome ok_streamed_json(StreamedText json_text) {
  Outcome o{true, {}};
  o.stream = std::move(json_text);
  return o;
}
inline Outcome fail(std::string text) { return {false, std::move(text)}; }
inline Outcome reply(const Status& s) { return s.ok() ? ok() : fail(s.error()); }
template <class T>
Outcome reply(const Result<T>& r) {
  return r.ok() ? ok(r.value()) : fail(r.error());
}

// Thrown inside a body while its arguments are decoded; the dispatcher answers with the text
// and the body does not go on.
class ArgError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Call {
 public:
  Call(std::string_view command, const json::Value& payload, bool bytes_payload, ManagedState& state,
       AppHandle& app, TaskRuntime& runtime)
      : command_(command), payload_(payload), bytes_(bytes_payload), state_(state), app_(app), rt_(runtime) {}

  std::string_view command() const { return command_; }
  AppHandle& app() { return app_; }
  TaskRuntime& runtime() { return rt_; }

  // A required argument.
  template <class T>
  T arg(std::string_view key) {
    const json::Value* v = lookup(key, /*required=*/true);
    return convert<T>(key, *v);
  }

  // An optional argument: absent when the key is missing or null.
  template <class T>
  std::optional<T> opt(std::string_view key) {
    const json::Value* v = lookup(key, /*required=*/false);
    if (v == nullptr || v->is_null()) return std::nullopt;
    return convert<T>(key, *v);
  }

  // Managed state under `key`.
  template <class T>
  T& state(std::string_view key) {
    auto p = state_.get<T>(key);
    if (!p)
      throw ArgError("state `" + std::string(key) + "` is not under management for command `" +
                     std::string(command_) + "`");
    return *p;
  }
  template <class T>
  std::shared_ptr<T> state_ptr(std::string_view key) {
    state<T>(key);
    return state_.get<T>(key);
  }

  // Runs blocking work on the blocking pool and waits for it ("Task error: {}" on failure).
  template <class F>
  auto blocking(F&& f) {
    return run_blocking(rt_, std::forward<F>(f));
  }
  // The same without waiting: the caller awaits the future.
  template <class F>
  auto start_blocking(F&& f) {
    return ::sarovel::ipc::start_blocking(rt_, std::forward<F>(f));
  }

 private:
  const json::Value* lookup(std::string_view key, bool required);
  [[noreturn]] void invalid(std::string_view key, const std::string& message) const;

  template <class T>
  T convert(std::string_view key, const json::Value& v) {
    auto r = json::from_value<T>(v);
    if (!r.ok()) invalid(key, r.error());
    return std::move(r).value();
  }

  std::string_view command_;
  const json::Value& payload_;
  bool bytes_;
  ManagedState& state_;
  AppHandle& app_;
  TaskRuntime& rt_;
};

using Body = std::function<Outcome(Call&)>;

// The bodies that exist, by table index. Registering a name that is not in the table, with the
// other kind, or twice, is a programming error and throws at start-up.
class Registry {
 public:
  Registry();
  void sync(std::string_view name, Body body);
  void async(std::string_view name, Body body);
  const Body* find(int index) const;
  std::vector<std::string_view> registered() const;

 private:
  void add(std::string_view name, CommandKind kind, Body body);
  std::vector<Body> bodies_;
};

class SharedReads;

class Dispatcher {
 public:
  Dispatcher(const Registry& registry, ManagedState& state, AppHandle& app, TaskRuntime& runtime);
  ~Dispatcher();

  // False when no command of that name exists (the request is left untouched and unanswered);
  // otherwise the request is taken and will be answered exactly once.
  bool invoke_handler(Request& request);

  // Dispatches, answering "Command {} not found" for a name that matches nothing.
  void invoke(Request request);

  // Runs a command's decoder and body on the calling thread (used by the pools).
  Reply run(std::string_view name, const Body& body, const json::Value& payload, bool bytes_payload);

  // Told the size of every reply of a command body once it is handed over (the process's
  // memory upkeep). Set before the first request.
  void set_reply_observer(std::function<void(std::size_t)> observer) {
    reply_observer_ = std::move(observer);
  }

  // What an asynchronous long read's answer depends on besides its arguments (the repository's
  // references), or none when its answer must not be given again. Asked on the long-read pool
  // before the read runs. Set before the first request.
  using ReadFingerprint = std::function<std::optional<uint64_t>(std::string_view command, const json::Value& payload)>;
  void set_read_fingerprint(ReadFingerprint fingerprint) { read_fingerprint_ = std::move(fingerprint); }

 private:
  // The pool of its own that a command runs on (the network pool, the long reads', the side
  // reads'), or null:
  // the workers, the command thread or the repositories' pool, by its kind.
  ThreadPool* pool_for(const CommandInfo& info);
  // On the command thread: runs a synchronous job there, or queues it on its repository.
  void place_sync(const CommandInfo& info, const std::shared_ptr<ReplyGuard>& guard,
                  const json::Value& payload, bool bytes_payload, std::function<void()> job);

  const Registry& registry_;
  ManagedState& state_;
  AppHandle& app_;
  TaskRuntime& rt_;
  std::function<void(std::size_t)> reply_observer_;
  ReadFingerprint read_fingerprint_;
  std::unique_ptr<SharedReads> shared_reads_;
};

}  // namespace sarovel::ipc
