#include "shell/loopback_server.h"

#include <httplib.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <future>

#include "app/config.h"
#include "ipc/json.h"
#include "platform/private_temp.h"
#include "shell/permissions.h"
#include "shell/serving.h"
#include "shell/url_opener.h"

namespace sarovel::shell {

// ---- shell modules -----------------------------------------------------------------------

namespace {

// The shell module commands that need no window of their own answer here as in the desktop
// shell; every other "plugin:" name goes on to the dispatcher, which does not know it.
std::optional<ipc::Reply> loopback_plugin_call(std::string_view name, const json::Value& args) {
  if (name == "plugin:opener|open_url") return open_url_command(args, opener_scope());
  return std::nullopt;
}

}  // namespace

// ---- events -------------------------------------------------------------------------------

EventHub::Opened EventHub::open(
    std::string tab, std::string load,
    const std::function<std::shared_ptr<LoopbackConnections::Stream>()>& make) {
  std::vector<std::shared_ptr<LoopbackConnections::Stream>> ended;
  Opened result = Opened::Yes;
  {
    std::lock_guard lock(mu_);
    const bool taken =
        !load.empty() && std::any_of(streams_.begin(), streams_.end(), [&](const Entry& e) {
          return e.tab == tab && !e.load.empty() && e.load != load && e.stream->open();
        });
    auto stream = taken ? nullptr : make();
    if (taken) {
      result = Opened::TabTaken;
    } else if (!stream) {
      result = Opened::Failed;
    } else if (closed_) {
      ended.push_back(std::move(stream));
    } else {
      for (auto it = streams_.begin(); it != streams_.end();) {
        if (it->tab == tab || !it->stream->open()) {
          ended.push_back(std::move(it->stream));
          it = streams_.erase(it);
        } else {
          ++it;
        }
      }
      while (streams_.size() >= kMaxStreams) {
        ended.push_back(std::move(streams_.front().stream));
        streams_.erase(streams_.begin());
      }
      streams_.push_back(Entry{std::move(tab), std::move(load), std::move(stream)});
    }
  }
  for (auto& s : ended) s->end();
  return result;
}

void EventHub::broadcast(const std::string& frame) {
  std::lock_guard lock(mu_);
  streams_.erase(std::remove_if(streams_.begin(), streams_.end(),
                                [&](const Entry& e) { return !e.stream->send(frame); }),
                 streams_.end());
}

void EventHub::close_all() {
  std::vector<Entry> all;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    all.swap(streams_);
  }
  for (auto& e : all) e.stream->end();
}

std::size_t EventHub::subscriber_count() const {
  std::lock_guard lock(mu_);
  std::size_t n = 0;
  for (const auto& e : streams_) n += e.stream->open() ? 1 : 0;
  return n;
}

std::string sse_frame(std::string_view event, std::string_view payload_json) {
  std::string envelope = "{\"event\":" + json::to_json(std::string(event)) + ",\"payload\":";
  envelope += payload_json.empty() ? std::string_view("null") : payload_json;
  envelope += "}";
  // A line break would end the data line; each line goes out as a data line of its own, and the
  // browser joins them with line breaks again.
  std::string frame;
  std::size_t start = 0;
  while (true) {
    std::size_t nl = envelope.find('\n', start);
    std::string_view line = std::string_view(envelope).substr(
        start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    frame += "data: ";
    frame += line;
    frame += "\n";
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  frame += "\n";
  return frame;
}

// ---- application handle -------------------------------------------------------------------

LoopbackAppHandle::LoopbackAppHandle() {
  for (const auto& w : app::window_configs())
    windows_.emplace(std::string(w.label), WindowState{w.visible, w.visible && w.focused});
}

void LoopbackAppHandle::emit(std::string_view event, std::string payload) {
  hub_.broadcast(sse_frame(event, payload));
}

bool LoopbackAppHandle::has_window(std::string_view label) {
  std::lock_guard lock(mu_);
  return windows_.find(label) != windows_.end();
}

void LoopbackAppHandle::close_window(std::string_view label) {
  std::lock_guard lock(mu_);
  if (auto it = windows_.find(label); it != windows_.end()) windows_.erase(it);
}

void LoopbackAppHandle::show_window(std::string_view label) {
  std::lock_guard lock(mu_);
  if (auto it = windows_.find(label); it != windows_.end()) it->second.visible = true;
}

void LoopbackAppHandle::focus_window(std::string_view label) {
  std::lock_guard lock(mu_);
  for (auto& [name, state] : windows_) state.focused = false;
  if (auto it = windows_.find(label); it != windows_.end()) it->second.focused = true;
}

std::optional<LoopbackAppHandle::WindowState> LoopbackAppHandle::window(
    std::string_view label) const {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  return it->second;
}

// ---- server -------------------------------------------------------------------------------

Result<std::string> new_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return Err{"no random numbers for the access token"};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

namespace {

// The path as it was sent (still percent-encoded), without the query.
std::string raw_path(const httplib::Request& req) {
  std::string_view t = req.target;
  return std::string(t.substr(0, t.find('?')));
}

constexpr std::size_t kMaxRequestBody = 256u << 20;
constexpr const char* kSessionHeader = "X-Sarovel-Session";
constexpr const char* kTabHeader = "X-Sarovel-Tab";
constexpr const char* kLoadHeader = "X-Sarovel-Load";
constexpr std::string_view kCommonHeaders =
    "X-Content-Type-Options: nosniff\r\nX-Frame-Options: DENY\r\nReferrer-Policy: no-referrer\r\n";

bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string cookie_value(const httplib::Request& req, std::string_view name) {
  auto range = req.headers.equal_range("Cookie");
  for (auto it = range.first; it != range.second; ++it) {
    std::string_view rest = it->second;
    while (!rest.empty()) {
      std::size_t semi = rest.find(';');
      std::string_view part = rest.substr(0, semi);
      while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
      std::size_t eq = part.find('=');
      if (eq != std::string_view::npos && part.substr(0, eq) == name)
        return std::string(part.substr(eq + 1));
      if (semi == std::string_view::npos) break;
      rest.remove_prefix(semi + 1);
    }
  }
  return {};
}

// The session secret goes to the page in the launch answer's body, never in a header or an
// address: a meta element at the start of the head, which the page's client takes out at once.
std::string with_session(std::string html, std::string_view secret) {
  const std::string meta =
      "<meta name=\"sarovel-session\" content=\"" + std::string(secret) + "\">";
  std::size_t at = html.find("<head>");
  if (at != std::string::npos)
    html.insert(at + 6, meta);
  else
    html.insert(0, meta);
  return html;
}

// An answer written by the connections' reader: the head (without Connection) and the body.
std::string answer_head(int status, std::string_view reason, std::string_view type,
                        std::size_t length) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  head += kCommonHeaders;
  head += "Cache-Control: no-store\r\nContent-Type: ";
  head += type;
  head += "\r\nContent-Length: " + std::to_string(length) + "\r\n";
  return head;
}

// A command's answer sent while it is made, in chunks. An answer that fails part way ends its
// connection before the last chunk, so the client sees a broken answer rather than a short one.
class ChunkedBody final : public LoopbackConnections::Later::Body {
 public:
  explicit ChunkedBody(ipc::StreamedText text) : text_(std::move(text)) {}

  bool next(std::string& out) override {
    out.clear();
    if (!text_) return false;
    // A piece goes out as it was made, not copied: its size line first, with the end of the
    // chunk before it, then the piece itself.
    if (!piece_.empty()) {
      out.swap(piece_);
      return true;
    }
    if (text_->next(piece_)) {
      if (piece_.empty()) return true;
      char size[32];
      const int n =
          std::snprintf(size, sizeof size, "%s%zx\r\n", first_ ? "" : "\r\n", piece_.size());
      first_ = false;
      out.assign(size, static_cast<std::size_t>(n));
      return true;
    }
    whole_ = text_->error().empty();
    text_.reset();
    if (!whole_) return false;
    out = first_ ? "0\r\n\r\n" : "\r\n0\r\n\r\n";
    return true;
  }
  bool whole() const override { return whole_; }

 private:
  ipc::StreamedText text_;
  std::string piece_;
  bool first_ = true;
  bool whole_ = false;
};

void send_streamed(LoopbackConnections::Later& later, ipc::StreamedText text) {
  std::string head = "HTTP/1.1 200 OK\r\n";
  head += kCommonHeaders;
  head +=
      "Cache-Control: no-store\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n";
  later.stream(std::move(head), std::make_shared<ChunkedBody>(std::move(text)));
}

// A refused request's body is never read: its connection ends with the answer.
httplib::Server::HandlerResponse forbid(httplib::Response& res) {
  res.status = 403;
  res.set_header("Connection", "close");
  res.set_content("Forbidden", "text/plain; charset=utf-8");
  LoopbackConnections::close_current();
  return httplib::Server::HandlerResponse::Handled;
}

// What a second load of the launch address (or a wrong one) shows instead of the page.
constexpr std::string_view kLaunchRefused = R"(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Sarovel</title>
<style>
html, body { height: 100%; margin: 0; }
body { display: flex; align-items: center; justify-content: center; background: #1a1b26;
  color: #c0caf5; font: 14px/1.5 -apple-system, BlinkMacSystemFont, "Segoe UI", sans-serif; }
main { max-width: 440px; padding: 24px 28px; border: 1px solid #3b4261; border-radius: 12px;
  background: #24283b; }
h1 { margin: 0 0 8px; font-size: 18px; font-weight: 600; }
p { margin: 0; color: #9aa5ce; }
</style>
</head>
<body>
<main>
<h1>This address can no longer open Sarovel</h1>
<p>Each address that Sarovel prints opens it once, in one tab. Return to the open Sarovel tab, or start Sarovel again for a new address.</p>
</main>
</body>
</html>
)";

httplib::Server::HandlerResponse refuse_launch(httplib::Response& res) {
  res.status = 403;
  res.set_header("Connection", "close");
  res.set_header("Cache-Control", "no-store");
  res.set_header("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
  res.set_content(std::string(kLaunchRefused), "text/html; charset=utf-8");
  LoopbackConnections::close_current();
  return httplib::Server::HandlerResponse::Handled;
}

// The launch address loaded again, from a page of our own origin.
httplib::Server::HandlerResponse bounce_launch(httplib::Response& res, const std::string& target) {
  res.status = 200;
  res.set_header("Cache-Control", "no-store");
  res.set_header("Content-Security-Policy", "default-src 'none'");
  res.set_content(
      "<!doctype html>\n<meta charset=\"utf-8\">\n<title>Sarovel</title>\n"
      "<meta http-equiv=\"refresh\" content=\"0;url=" +
          target + "\">\n",
      "text/html; charset=utf-8");
  LoopbackConnections::close_current();
  return httplib::Server::HandlerResponse::Handled;
}

// A browser's speculative load (prefetch, prerender) of an address it has not opened yet.
bool speculative(const httplib::Request& req) {
  for (const char* name : {"Sec-Purpose", "Purpose"})
    if (req.get_header_value(name).find("prefetch") != std::string::npos) return true;
  return false;
}

void common_headers(httplib::Response& res) {
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("X-Frame-Options", "DENY");
  res.set_header("Referrer-Policy", "no-referrer");
}

}  // namespace

// The HTTP library's routing, fed one request at a time by the bounded connections.
class LoopbackServer::Routes : public httplib::Server {
 public:
  bool serve(httplib::Stream& stream, bool last, bool& client_closes) {
    return process_request(stream, last, client_closes, nullptr);
  }
  // The library reads a valid listening socket as "still serving": streamed answers (the event
  // stream) run while it is set. It is only a flag here; the library never touches the value.
  void set_serving(bool on) { svr_sock_ = on ? 0 : INVALID_SOCKET; }
};

LoopbackServer::LoopbackServer(ipc::Dispatcher& dispatcher, std::shared_ptr<LoopbackAppHandle> app,
                               LoopbackOptions options)
    : dispatcher_(dispatcher),
      app_(std::move(app)),
      routes_(std::make_unique<Routes>()),
      connections_(options.limits,
                   [this](httplib::Stream& stream, bool last, bool& client_closes) {
                     return routes_->serve(stream, last, client_closes);
                   }),
      token_(std::move(options.token)),
      requested_port_(options.port) {
  routes_->set_keep_alive_max_count(options.limits.max_requests_per_connection);
  routes_->set_keep_alive_timeout(
      std::chrono::duration_cast<std::chrono::seconds>(options.limits.idle_timeout).count());
}

LoopbackServer::~LoopbackServer() { stop(); }

std::string LoopbackServer::cookie_name() const {
  // Cookies are kept per host, not per port: two instances must not overwrite each other's.
  return "sarovel_page_" + std::to_string(port_);
}

std::string LoopbackServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_;
}

namespace {

// The page of the launch file. It leads to the launch address by a refresh, which needs no
// script; the link is there for a browser that does not follow it.
std::string launch_page(const std::string& address) {
  return "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'\">\n"
         "<meta name=\"referrer\" content=\"no-referrer\">\n"
         "<meta http-equiv=\"refresh\" content=\"0;url=" +
         address + "\">\n<title>Sarovel</title>\n</head>\n<body>\n<p><a href=\"" + address +
         "\">Open Sarovel</a></p>\n</body>\n</html>\n";
}

// A file's path as a file:// address: every byte but letters, digits, "/" and "-._~"
// percent-encoded.
std::string file_address(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

Result<std::string> LoopbackServer::launch_file_url() {
  std::lock_guard lock(launch_file_mu_);
  if (!launch_file_url_.empty()) return launch_file_url_;
  if (port_ == 0) return Err{"the loopback server is not listening yet"};
  auto folder = platform::private_temp_dir();
  if (!folder.ok()) return Err{"could not write the launch page: " + folder.error()};
  const auto path = *folder / ("launch-" + std::to_string(port_) + ".html");
  auto written = platform::write_new_private_file(path, launch_page(url()));
  if (!written.ok()) return Err{"could not write the launch page: " + written.error()};
  launch_file_url_ = file_address(path.string());
  return launch_file_url_;
}

Result<int> LoopbackServer::bind() {
  if (token_.empty()) {
    auto t = new_token();
    if (!t.ok()) return t.take_error();
    token_ = std::move(*t);
  }
  if (requested_port_ < 0 || requested_port_ > 65535)
    return Err{"invalid port " + std::to_string(requested_port_)};
  auto port = connections_.listen(requested_port_);
  if (!port.ok()) return port.take_error();
  port_ = *port;
  install_routes();
  routes_->set_serving(true);
  return port_;
}

void LoopbackServer::run() { connections_.run(); }

void LoopbackServer::stop() {
  app_->events().close_all();
  routes_->set_serving(false);
  connections_.stop();
}

void LoopbackServer::install_routes() {
  httplib::Server& s = *routes_;
  s.set_payload_max_length(kMaxRequestBody);

  const std::string host = "127.0.0.1:" + std::to_string(port_);
  const std::string origin = "http://" + host;

  s.set_pre_routing_handler(
      [this, host, origin](const httplib::Request& req, httplib::Response& res) {
        common_headers(res);
        // The HTTP library would compress every text reply at Brotli's highest quality (seconds
        // for a large diff or script) for a peer on the same machine: answer uncompressed. The
        // request object is the server's own, passed on as const.
        const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
        if (req.get_header_value_count("Host") != 1 || req.get_header_value("Host") != host)
          return forbid(res);
        const bool safe_method = req.method == "GET" || req.method == "HEAD";
        if (req.has_header("Origin") ? req.get_header_value("Origin") != origin : !safe_method)
          return forbid(res);
        // The launch file leads to the launch address from a file:// page, which the browser
        // calls another site. That load does not spend the token: it is answered with a page
        // that loads the address again from our own origin, so that the page (and its reloads,
        // and its cookie) is our own site's.
        if (req.method == "GET" && req.has_param("token") && !speculative(req) &&
            req.get_header_value("Sec-Fetch-Site") == "cross-site" &&
            req.get_header_value("Sec-Fetch-Mode") == "navigate" &&
            req.get_header_value("Sec-Fetch-Dest") == "document") {
          if (!same_secret(req.get_param_value("token"), token_) || launched_)
            return refuse_launch(res);
          std::string path = raw_path(req);
          if (path.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                     "0123456789/-._~%") != std::string::npos)
            path = "/";
          return bounce_launch(res, path + "?token=" + token_);
        }
        // Fetch metadata, when the browser sends it: nothing on behalf of another site, and no
        // page of ours inside a frame.
        if (req.has_header("Sec-Fetch-Site")) {
          const std::string site = req.get_header_value("Sec-Fetch-Site");
          if (site != "same-origin" && site != "none") return forbid(res);
        }
        if (req.has_header("Sec-Fetch-Dest")) {
          const std::string dest = req.get_header_value("Sec-Fetch-Dest");
          if (dest == "iframe" || dest == "frame" || dest == "embed" || dest == "object")
            return forbid(res);
        }
        // The launch: the token in the address is exchanged, once, for the page with the
        // session's secret in it. Only a load that shows the page spends it: not a HEAD request,
        // not a browser's speculative load.
        if (safe_method && req.has_param("token")) {
          if (req.method != "GET" || speculative(req)) return forbid(res);
          if (!same_secret(req.get_param_value("token"), token_) || launched_.exchange(true))
            return refuse_launch(res);
          auto secret = new_token();
          auto key = new_token();
          auto served = serve_asset(raw_path(req));
          if (!secret.ok() || !key.ok() || !served.ok()) {
            res.status = 500;
            res.set_content("Sarovel could not open its page", "text/plain; charset=utf-8");
            return httplib::Server::HandlerResponse::Handled;
          }
          {
            std::lock_guard lock(secrets_mu_);
            session_ = *secret;
            asset_key_ = *key;
          }
          if (!served->csp.empty()) res.set_header("Content-Security-Policy", served->csp);
          res.set_header("Set-Cookie",
                         cookie_name() + "=" + *key + "; Path=/; HttpOnly; SameSite=Strict");
          res.set_header("Cache-Control", "no-store");
          const bool page = served->mime.rfind("text/html", 0) == 0;
          res.set_content(
              page ? with_session(std::move(served->body), *secret) : std::move(served->body),
              served->mime);
          LoopbackConnections::trust_current();
          return httplib::Server::HandlerResponse::Handled;
        }
        std::string session, asset_key;
        {
          std::lock_guard lock(secrets_mu_);
          session = session_;
          asset_key = asset_key_;
        }
        // Commands and events open only with the secret that only the page holds; no cookie
        // opens them.
        if (req.path.rfind("/ipc/", 0) == 0 || req.path == "/events") {
          if (session.empty() || !same_secret(req.get_header_value(kSessionHeader), session))
            return forbid(res);
          LoopbackConnections::trust_current();
          return httplib::Server::HandlerResponse::Unhandled;
        }
        if (asset_key.empty() || !same_secret(cookie_value(req, cookie_name()), asset_key))
          return forbid(res);
        return httplib::Server::HandlerResponse::Unhandled;
      });

  s.Post(R"(/ipc/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
    res.set_header("Cache-Control", "no-store");
    ipc::Request call;
    call.name = req.matches[1];
    if (!req.body.empty()) {
      auto args = ipc::read_arguments(call.name, req.body);
      if (!args) {
        res.status = 400;
        res.set_content(json::to_json(args.error()), "application/json");
        return;
      }
      call.payload = std::move(args).value();
    }
    if (auto routed = loopback_plugin_call(call.name, call.payload)) {
      res.status = routed->ok ? 200 : 400;
      res.set_content(routed->ok ? routed->body : json::to_json(routed->body), "application/json");
      return;
    }
    // The worker is not held while the command runs: the answer is written when it comes.
    if (auto later = LoopbackConnections::defer_current()) {
      call.takes_shared = true;
      // Chunks are HTTP/1.1's.
      call.takes_stream = req.version == "HTTP/1.1";
      call.respond = [later](ipc::Reply r) {
        if (r.ok && r.stream) return send_streamed(*later, std::move(r.stream));
        if (r.ok && r.shared) {
          std::string head = answer_head(200, "OK", "application/json", r.shared->size());
          later->answer(std::move(head), std::move(r.shared));
          return;
        }
        std::string body = r.ok ? std::move(r.body) : json::to_json(r.text());
        std::string head = answer_head(r.ok ? 200 : 400, r.ok ? "OK" : "Bad Request",
                                       "application/json", body.size());
        later->answer(std::move(head), std::move(body));
      };
      dispatcher_.invoke(std::move(call));
      return;
    }
    auto promise = std::make_shared<std::promise<ipc::Reply>>();
    auto answer = promise->get_future();
    call.respond = [promise](ipc::Reply r) { promise->set_value(std::move(r)); };
    dispatcher_.invoke(std::move(call));
    ipc::Reply reply = answer.get();
    res.status = reply.ok ? 200 : 400;
    res.set_content(reply.ok ? reply.body : json::to_json(reply.body), "application/json");
  });

  s.Get("/events", [this](const httplib::Request& req, httplib::Response& res) {
    if (req.method != "GET") {
      res.status = 405;
      return;
    }
    // Written by the connections' reader from here on: the stream holds no worker. It ends with
    // its connection, so it needs no length and no chunks.
    std::string head = "HTTP/1.1 200 OK\r\n";
    head += kCommonHeaders;
    head +=
        "Cache-Control: no-store\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";
    head += "retry: 1000\n\n";
    const auto opened = app_->events().open(
        req.get_header_value(kTabHeader), req.get_header_value(kLoadHeader),
        [&] { return LoopbackConnections::stream_current(std::move(head), ": keep-alive\n\n"); });
    if (opened == EventHub::Opened::TabTaken) {
      // The page takes a name of its own for its tab and asks again.
      res.status = 409;
      res.set_content("This tab's name is in use by another tab", "text/plain; charset=utf-8");
    } else if (opened == EventHub::Opened::Failed) {
      res.status = 500;
    }
  });

  s.Get(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) {
    auto served = serve_asset(raw_path(req));
    if (!served.ok()) {
      res.status = 404;
      res.set_content("Not found", "text/plain; charset=utf-8");
      return;
    }
    if (!served->csp.empty()) {
      res.set_header("Content-Security-Policy", served->csp);
      res.set_header("Cache-Control", "no-store");
    }
    res.set_content(std::move(served->body), served->mime);
  });
}

}  // namespace sarovel::shell
