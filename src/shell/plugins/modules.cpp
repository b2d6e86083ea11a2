#include "shell/native_windows.h"

namespace sarovel::shell {

const std::vector<PluginModule>& plugin_modules() {
  static const std::vector<PluginModule> modules{
      {"app", &plugins::app},         {"dialog", &plugins::dialog}, {"event", &plugins::event},
      {"opener", &plugins::opener},   {"path", &plugins::path},     {"updater", &plugins::updater},
      {"window", &plugins::window},
  };
  return modules;
}

}  // namespace sarovel::shell
