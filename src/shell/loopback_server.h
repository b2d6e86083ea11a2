#pragma once
// The loopback serving mode: the embedded pages, the same policy and the same dispatcher over
// HTTP on 127.0.0.1 only, for machines without a display and for the browser tests.
//
//   GET  /?token=T     the launch address. It works once and is only exchanged: its answer is
//                      the page with a session secret made then in its body (a meta element
//                      the page takes out and keeps in its tab's session storage), and a
//                      SameSite=Strict cookie that opens the page's assets, and nothing else.
//                      A top-level load from another site (the launch file, launch_file_url(),
//                      is a file:// page) is answered with a page that loads the address again
//                      from our own origin, and spends nothing.
//   GET  <path>        an embedded asset, with the fallbacks of the page scheme
//   POST /ipc/<name>   a command with its JSON arguments; 200 with the JSON result, or 400
//                      with the error text as a JSON string
//   GET  /events       server-sent events: one `data:` message {"event":…,"payload":…} each
//
// Every request must name 127.0.0.1:<port> as its one Host; an Origin, when sent (and it must
// be sent for anything but GET and HEAD), must be http://127.0.0.1:<port>. Requests made by a
// frame, or on behalf of another site, are refused. Assets need the cookie; /ipc and /events
// need the session secret in the X-Sarovel-Session header, and no cookie opens them: browsers
// send cookies to every port of 127.0.0.1, so a page that another account serves there
// receives ours, and the launch address stays in the browser's history and may have stood on a
// command line. The header only our page can set (a cross-origin request with it would need a
// preflight, which is refused). Anything else gets 403 before any handler runs. The
// connections themselves are bounded before that (loopback_connections.h).
//
// Commands answer without holding a worker while they run, and event streams are written by
// the connections' reader: one per tab (X-Sarovel-Tab, with X-Sarovel-Load naming the page
// load that asks; 409 when another load of that tab is streaming), a few per session at most.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_ready.h"
#include "ipc/dispatcher.h"
#include "ipc/result.h"
#include "ipc/state.h"
#include "shell/loopback_connections.h"

namespace sarovel::shell {

// The open event streams of the session.
class EventHub {
 public:
  // A tab's new stream takes the place of its older one; past kMaxStreams the oldest ends.
  static constexpr std::size_t kMaxStreams = 8;

  enum class Opened { Yes, TabTaken, Failed };
  // Opens a stream for `tab` with `make` (called at most once). A tab names, besides, the load
  // of its page that asks (`load`, a fresh value each time a page starts): a tab that another
  // tab copied (a duplicated tab, a window the page opened) comes with the same name from
  // another load, and while the first one's stream is open it is told so (TabTaken) instead of
  // pushing that stream out; it takes a name of its own. Without a load, the newest stream of
  // a tab always wins.
  Opened open(std::string tab, std::string load,
              const std::function<std::shared_ptr<LoopbackConnections::Stream>()>& make);
  void broadcast(const std::string& frame);
  void close_all();
  std::size_t subscriber_count() const;

 private:
  struct Entry {
    std::string tab;
    std::string load;
    std::shared_ptr<LoopbackConnections::Stream> stream;
  };
  mutable std::mutex mu_;
  std::vector<Entry> streams_;  // oldest first
  bool closed_ = false;
};

// The server-sent-events frame that carries one event.
std::string sse_frame(std::string_view event, std::string_view payload_json);

// The application handle of the loopback mode: events go to every connected page; the two
// windows are stand-ins whose state the hand-over changes.
class LoopbackAppHandle : public ipc::AppHandle, public app::WindowHost {
 public:
  LoopbackAppHandle();
  void emit(std::string_view event, std::string payload) override;

  bool has_window(std::string_view label) override;
  void close_window(std::string_view label) override;
  void show_window(std::string_view label) override;
  void focus_window(std::string_view label) override;

  struct WindowState {
    bool visible = false;
    bool focused = false;
  };
  // Null when the window is closed (or never existed).
  std::optional<WindowState> window(std::string_view label) const;

  EventHub& events() { return hub_; }

 private:
  EventHub hub_;
  mutable std::mutex mu_;
  std::map<std::string, WindowState, std::less<>> windows_;
};

struct LoopbackOptions {
  int port = 0;       // 0: any free port
  std::string token;  // empty: a fresh random one
  LoopbackLimits limits;
};

class LoopbackServer {
 public:
  LoopbackServer(ipc::Dispatcher& dispatcher, std::shared_ptr<LoopbackAppHandle> app,
                 LoopbackOptions options);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Binds 127.0.0.1:<port> and listens; the port actually bound.
  Result<int> bind();
  // Serves until stop(); call after bind(). Returns once every request in progress has ended.
  void run();
  // May be called from any thread.
  void stop();

  int port() const { return port_; }
  // The launch token, which the printed address carries.
  const std::string& token() const { return token_; }
  // The cookie that opens the page's assets once the launch has been exchanged.
  std::string cookie_name() const;
  // The address to open first: it carries the token, and opens the page once.
  std::string url() const;
  // The launch as a file that only this account can read (0600, in the process's private
  // folder): a page that goes on to url() at once. Its file:// address is what a browser is
  // given, so that the token never stands on a command line, where every account can read it.
  // Written on the first call; after bind().
  Result<std::string> launch_file_url();

  class Routes;

 private:
  void install_routes();

  ipc::Dispatcher& dispatcher_;
  std::shared_ptr<LoopbackAppHandle> app_;
  std::unique_ptr<Routes> routes_;
  LoopbackConnections connections_;
  std::string token_;
  std::atomic<bool> launched_{false};
  // Both made when the launch is exchanged; empty before.
  mutable std::mutex secrets_mu_;
  std::string session_;
  std::string asset_key_;
  int requested_port_ = 0;
  int port_ = 0;
  std::mutex launch_file_mu_;
  std::string launch_file_url_;
};

// A fresh token: 32 random bytes as hex.
Result<std::string> new_token();

}  // namespace sarovel::shell
