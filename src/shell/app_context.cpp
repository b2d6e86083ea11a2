#include "shell/app_context.h"

#include "shell/assets.h"
#include "shell/csp.h"

namespace sarovel::shell {

AppContext generated_context() noexcept {
  return AppContext{app::kPackage,
                    app::kIdentifier,
                    app::window_configs(),
                    base_policy(),
                    all_assets(),
                    script_hash_sources(),
                    app::updater_config()};
}

}  // namespace sarovel::shell
