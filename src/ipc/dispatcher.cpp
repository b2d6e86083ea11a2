#include "ipc/dispatcher.h"

namespace sarovel::ipc {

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

Reply Dispatcher::run(std::string_view name, const Body& body, const json::Value& payload, bool bytes_payload) {
  try {
    Call call(name, payload, bytes_payload, state_, app_, rt_);
    Outcome out = body(call);
    return Reply{out.ok, std::move(out.body)};
  } catch (const ArgError& e) {
    return Reply{false, e.what()};
  } catch (const std::exception& e) {
    return Reply{false, e.what()};
  } catch (...) {
    return Reply{false, "Task error: command failed"};
  }
}

bool Dispatcher::invoke_handler(Request& request) {
  int idx = find_command(request.name);
  if (idx < 0) return false;
  const Body* body = registry_.find(idx);
  // A name of the table whose body is not built yet is answered like an unknown one.
  if (body == nullptr) return false;
  const CommandInfo& info = command_table()[static_cast<std::size_t>(idx)];

  auto guard = std::make_shared<ReplyGuard>(std::move(request.respond));
  auto payload = std::make_shared<json::Value>(std::move(request.payload));
  bool bytes = request.bytes_payload;
  std::string_view name = info.name;  // static storage
  ThreadPool& pool = info.kind == CommandKind::Sync ? rt_.command_thread() : rt_.workers();
  bool posted = pool.post([this, guard, payload, bytes, name, body] {
    Reply reply = run(name, *body, *payload, bytes);
    std::size_t size = reply.body.size();
    guard->answer(std::move(reply));
    if (reply_observer_) reply_observer_(size);
  });
  if (!posted) guard->answer(Reply{false, "Task error: the runtime is shut down"});
  return true;
}

void Dispatcher::invoke(Request request) {
  if (invoke_handler(request)) return;
  if (request.respond) request.respond(Reply{false, "Command " + request.name + " not found"});
}

}  // namespace sarovel::ipc
