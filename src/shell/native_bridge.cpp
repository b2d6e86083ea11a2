#include "shell/native_bridge.h"

#include "ipc/ascii.h"
#include "ipc/json.h"

namespace sarovel::shell {

namespace {

}  // namespace

std::string app_url(std::string_view asset_path) {
  if (!asset_path.empty() && asset_path.front() == '/') asset_path.remove_prefix(1);
  return std::string(kAppOrigin) + "/" + std::string(asset_path);
}

bool is_app_origin(std::string_view uri) {
  auto sep = uri.find("://");
  if (sep == std::string_view::npos || !ipc::ascii_iequals(uri.substr(0, sep), kAppScheme)) return false;
  std::string_view rest = uri.substr(sep + 3);
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  return ipc::ascii_iequals(authority, kAppHost);
}

bool is_inheriting_document(std::string_view uri) {
  return uri == "about:blank" || uri == "about:srcdoc";
}

std::string bridge_script(std::string_view token) {
  std::string s;
  s += "(function () {\n";
  s += "  if (window.top !== window || location.protocol !== '";
  s += kAppScheme;
  s += ":' || location.host !== '";
  s += kAppHost;
  s += "') return;\n";
  s += "  var handlers = window.webkit && window.webkit.messageHandlers;\n";
  s += "  var handler = handlers && handlers.";
  s += kMessageHandlerName;
  s += ";\n";
  s += "  if (!handler) return;\n";
  s += "  var post = handler.postMessage.bind(handler);\n";
  s += "  var token = ";
  s += json::to_json(std::string(token));
  s += ";\n";
  s += R"JS(  Object.defineProperty(handler, 'postMessage', {
    value: function (message) {
      var m = message || {};
      return post({ token: token, cmd: m.cmd, args: m.args === undefined ? {} : m.args });
    },
    writable: false, configurable: false, enumerable: false
  });
  function call(cmd, args) { return handler.postMessage({ cmd: cmd, args: args }); }
  window.alert = function (message) {
    call('plugin:dialog|message', { message: String(message === undefined ? '' : message) });
  };
  window.confirm = function (message) {
    return call('plugin:dialog|confirm', { message: String(message === undefined ? '' : message) })
      .then(function (reply) { return reply.ok ? JSON.parse(reply.body) === true : false; });
  };
})();
)JS";
  return s;
}

std::string link_click_script() {
  return R"JS((function () {
  window.addEventListener('click', function (e) {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    var path = typeof e.composedPath === 'function' ? e.composedPath() : [];
    var a = null;
    for (var i = 0; i < path.length; i++) {
      var n = path[i];
      if (n && typeof n.nodeName === 'string' && n.nodeName.toUpperCase() === 'A') { a = n; break; }
    }
    if (!a || !a.href) return;
    if (!(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    var url;
    try { url = new URL(a.href); } catch (_) { return; }
    if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(url.protocol) < 0) return;
    e.preventDefault();
    var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.sarovel;
    if (h) h.postMessage({ cmd: 'plugin:opener|open_url', args: { url: url.href } });
  });
})();
)JS";
}

std::string dispatch_script(std::string_view event, std::string_view payload_json) {
  std::string s = "window.__sarovelDispatch && window.__sarovelDispatch(";
  s += json::to_json(std::string(event));
  s += ", JSON.parse(";
  s += json::to_json(std::string(payload_json));
  s += "));";
  return s;
}

}  // namespace sarovel::shell
