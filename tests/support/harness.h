#pragma once
// Invokes commands by name with JSON text, exactly as the page does, and waits for the answer.
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/command_families.h"
#include "commands/history/read_fingerprint.h"
#include "ipc/dispatcher.h"

namespace sarovel::test {

// Records events instead of sending them to a page.
class RecordingAppHandle : public ipc::AppHandle {
 public:
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mu_);
    events_.emplace_back(std::string(event), std::move(payload));
  }
  std::vector<std::pair<std::string, std::string>> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> events_;
};

class Harness {
 public:
  // With every registered command family, long reads kept as the program keeps them, or with a
  // registry of the test's own.
  Harness() {
    app::register_all_commands(registry_);
    commands::keep_long_reads(dispatcher_, state_);
  }
  explicit Harness(ipc::Registry registry) : registry_(std::move(registry)) {}

  ipc::ManagedState& state() { return state_; }
  ipc::Registry& registry() { return registry_; }
  RecordingAppHandle& app() { return app_; }
  ipc::TaskRuntime& runtime() { return runtime_; }
  ipc::Dispatcher& dispatcher() { return dispatcher_; }

  // Sends the request and returns a future for its answer.
  std::future<ipc::Reply> send(std::string name, const std::string& json_args = "{}") {
    auto promise = std::make_shared<std::promise<ipc::Reply>>();
    auto fut = promise->get_future();
    ipc::Request req;
    req.name = std::move(name);
    req.respond = [promise](ipc::Reply r) { promise->set_value(std::move(r)); };
    // The loopback server's door: the page's text read as it reads it.
    auto args = ipc::read_arguments(req.name, json_args);
    if (!args) {
      req.respond(ipc::Reply{false, args.error()});
      return fut;
    }
    req.payload = std::move(args).value();
    dispatcher_.invoke(std::move(req));
    return fut;
  }

  ipc::Reply invoke(std::string name, const std::string& json_args = "{}") {
    auto fut = send(std::move(name), json_args);
    if (fut.wait_for(std::chrono::seconds(120)) != std::future_status::ready)
      return ipc::Reply{false, "test harness: no answer within 120 s"};
    return fut.get();
  }

  // The answer's JSON body parsed; fails the calling test's expectations through the text.
  json::Value ok_json(std::string name, const std::string& json_args = "{}") {
    auto r = invoke(std::move(name), json_args);
    if (!r.ok) throw std::runtime_error("command failed: " + r.body);
    return json::Value::parse(r.body);
  }

 private:
  ipc::Registry registry_;
  ipc::ManagedState state_;
  RecordingAppHandle app_;
  ipc::Dispatcher dispatcher_{registry_, state_, app_, runtime_};
  // Last, so that it is stopped (and its threads joined) before anything they use goes away.
  ipc::TaskRuntime runtime_;
};

}  // namespace sarovel::test
