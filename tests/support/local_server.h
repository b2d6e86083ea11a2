#pragma once
// An HTTP server on 127.0.0.1 with a port of its own, listening on a thread for the object's
// life. Routes may be added before the first request is sent. RecordingServer is the frame of
// every provider fake: it keeps each request as it came and hands it to the fake's routes.
#include <httplib.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/fake_requests.h"

namespace sarovel::test {

class LocalServer {
 public:
  // On a free port, or on `port` when one is given.
  explicit LocalServer(int port = 0) {
    if (port == 0) {
      port_ = server_.bind_to_any_port("127.0.0.1");
    } else {
      port_ = port;
      server_.bind_to_port("127.0.0.1", port);
    }
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;
  ~LocalServer() {
    server_.stop();
    thread_.join();
  }
  httplib::Server& server() { return server_; }
  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return base() + path; }
  // Another origin: the same server under another loopback host name.
  std::string other_origin_url(const std::string& path) const {
    return "http://localhost:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// One request as a fake got it.
struct SeenRequest {
  std::string method;
  std::string target;  // raw, as sent: path and query, percent-escapes untouched
  std::string path;    // decoded
  std::multimap<std::string, std::string> params;  // the decoded query
  std::map<std::string, std::string> headers;      // names in lower case
  std::string body;
  bool has(const std::string& name) const { return headers.count(name) != 0; }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// `unrecorded` picks requests that are not kept (a test program's control routes);
// `identity_encoding` drops Accept-Encoding so that large replies go out uncompressed.
struct RecordingOptions {
  int port = 0;
  std::function<bool(const httplib::Request&)> unrecorded;
  bool identity_encoding = false;
};

// A LocalServer that records every request as it arrives, whether a route takes it or not. `answer_all` sends every method to one handler; a fake may add httplib routes instead.
class RecordingServer : public LocalServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  explicit RecordingServer(RecordingOptions options = {}) : LocalServer(options.port) {
    server().set_pre_routing_handler(
        [this, options = std::move(options)](const httplib::Request& req, httplib::Response&) {
          if (options.identity_encoding)
            const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
          if (!options.unrecorded || !options.unrecorded(req)) {
            SeenRequest s{req.method, req.target, req.path, {}, lower_case_headers(req), {}};
            for (const auto& [k, v] : req.params) s.params.emplace(k, v);
            std::lock_guard lock(mu_);
            seen_.push_back(std::move(s));
          }
          return httplib::Server::HandlerResponse::Unhandled;
        });
  }
  void answer_all(const Handler& h, std::vector<std::string> methods = {"GET", "POST", "PUT",
                                                                         "PATCH", "DELETE"}) {
    auto with_body = [this, h](const httplib::Request& req, httplib::Response& res) {
      note_body(req);
      h(req, res);
    };
    for (const auto& m : methods) {
      if (m == "GET") server().Get(".*", with_body);
      if (m == "POST") server().Post(".*", with_body);
      if (m == "PUT") server().Put(".*", with_body);
      if (m == "PATCH") server().Patch(".*", with_body);
      if (m == "DELETE") server().Delete(".*", with_body);
    }
  }
  // The body is read only once a route takes the request: a route of the fake's own calls this
  // first so that the body joins the record.
  void note_body(const httplib::Request& req) {
    std::lock_guard lock(mu_);
    for (auto it = seen_.rbegin(); it != seen_.rend(); ++it)
      if (it->target == req.target && it->method == req.method) {
        it->body = req.body;
        break;
      }
  }
  std::vector<SeenRequest> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  void forget() {
    std::lock_guard lock(mu_);
    seen_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<SeenRequest> seen_;
};

// A server where nothing should arrive: it answers every GET, POST and PUT with `reply` and
// keeps "METHOD target body" of each request it got.
class StrayServer : public LocalServer {
 public:
  explicit StrayServer(std::string reply) : reply_(std::move(reply)) {
    auto record = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      got_.push_back(req.method + " " + req.target + " " + req.body);
      res.set_content(reply_, "application/json");
    };
    server().Get(".*", record);
    server().Post(".*", record);
    server().Put(".*", record);
  }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mu_);
    return got_;
  }

 private:
  std::string reply_;
  mutable std::mutex mu_;
  std::vector<std::string> got_;
};

}  // namespace sarovel::test
